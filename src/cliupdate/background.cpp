#include <thread>

#include "cliupdate/cliupdate.h"
#include "core/context.h"
#include "core/fsutil.h"
#include "httpclient/transport.h"
#include "output/output.h"
#include "timeutil/timeutil.h"

namespace vel::cliupdate {

Result<std::string> StateFilePath(const core::DirEnv& dirs) {
  auto cache = core::UserCacheDirFor(dirs);
  if (!cache) return Fail(cache.error());
  return core::JoinPath(core::JoinPath(*cache, "vel"), "update-check.state");
}

std::optional<std::chrono::system_clock::time_point> ReadLastCheck(const core::DirEnv& dirs) {
  auto path = StateFilePath(dirs);
  if (!path) return std::nullopt;
  auto text = core::ReadRegularFile(*path);
  if (!text) return std::nullopt;
  auto stamp = timeutil::ParseRFC3339(*text);
  if (!stamp) return std::nullopt;
  return *stamp;
}

namespace {

// Stamped before the fetch, so that a failed or interrupted check also counts.
void StampLastCheck(const core::DirEnv& dirs, std::chrono::system_clock::time_point now) {
  auto path = StateFilePath(dirs);
  if (!path) return;
  if (!core::MkdirAll(core::DirName(*path), 0755)) return;
  (void)core::WriteFileAtomic(*path, timeutil::FormatRFC3339Local(now), 0644);
}

}  // namespace

void RunBackgroundCheck(const core::Context& ctx, const httpclient::Transport& transport, const std::string& version,
                        const std::string& build) {
  const auto now = ctx.Now();
  const core::DirEnv dirs = core::DirEnvOf(ctx);
  if (auto last = ReadLastCheck(dirs); last && now - *last < kCheckInterval) return;
  StampLastCheck(dirs, now);
  auto checked = Check(version, build, ctx.Getenv("VEL_CLI_VERSION_URL"), transport);
  if (!checked || !checked->newer) return;
  output::Info(ctx.Err(), "A new vel CLI release is available (%s, current %s). Run: vel cli-update update-now",
               checked->manifest.Label(), CurrentVersion{version, build}.Label());
}

void MaybeScheduleBackgroundCheck(BackgroundCheck& check, const std::string& version, const std::string& build) {
  if (check.ctx.Getenv("VEL_CLI_DISABLE_AUTO_UPDATE") == "1") return;
  if (check.started.exchange(true)) return;
  core::NoteDetachedThread();
  // The task holds the context and the transport, never the check: the process's context outlives it.
  std::thread([&ctx = check.ctx, transport = check.transport, version, build] {
    // Only the command decides how the process ends: whatever goes wrong here
    // (an exit request included) ends the checks, never the process.
    try {
      auto next = std::chrono::steady_clock::now();
      for (;;) {
        RunBackgroundCheck(ctx, *transport, version, build);
        next += kCheckInterval;
        std::this_thread::sleep_until(next);
      }
    } catch (...) {
    }
  }).detach();
}

}  // namespace vel::cliupdate
