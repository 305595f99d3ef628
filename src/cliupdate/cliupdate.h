// Self-update: the release manifest, version comparison, the download address
// of this platform's executable, its installation in place of the running one,
// and the background check that announces newer releases.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"
#include "json/record.h"

namespace vel::core {
struct Context;
struct DirEnv;
}
namespace vel::httpclient {
class Transport;
}

namespace vel::cliupdate {

inline constexpr std::size_t kManifestLimit = 1048576;      // bytes of the manifest answer read
inline constexpr std::size_t kDownloadLimit = 268435456;    // bytes of a release file taken
inline constexpr std::chrono::seconds kManifestTimeout{30};
inline constexpr std::chrono::seconds kDownloadTimeout{300};
inline constexpr std::chrono::hours kCheckInterval{1};

struct CurrentVersion {
  std::string version;
  std::string build;

  // "0.10.1-72"; the version alone when the build is empty or "0"; empty without a version.
  std::string Label() const;
};

// downloads: platform key -> address; sha256: platform key -> hex digest of
// the release file (a release may publish none).
#define VEL_CLIUPDATE_MANIFEST_MEMBERS(X)                  \
  X(std::string, version, Always)                          \
  X(std::int64_t, build, SkipEmpty)                        \
  X(std::string, versionLabel, SkipEmpty, "version_label") \
  X(std::string, updatedAt, SkipEmpty, "updated_at")       \
  X(json::Map<std::string>, downloads, SkipEmpty)          \
  X(json::Map<std::string>, sha256, SkipEmpty)
struct Manifest {
  VEL_JSON_MEMBERS(VEL_CLIUPDATE_MANIFEST_MEMBERS)

  std::string Label() const;
};

// "linux_amd64", "darwin_arm64", "windows_amd64", ... of this build.
std::string PlatformKey();
// The release host's file name for a platform key.
Result<std::string> ReleaseFileName(std::string_view platformKey);

// The requests of the update go through transport (the invocation's).
Result<Manifest> FetchManifest(std::string_view url, const httpclient::Transport& transport);
Result<bool> Compare(const std::string& version, const std::string& build, const Manifest& manifest);

struct CheckResult {
  Manifest manifest;
  bool newer = false;
};
// Fetches the manifest (the built-in address when `url` is blank) and compares.
Result<CheckResult> Check(const std::string& version, const std::string& build, std::string_view url,
                          const httpclient::Transport& transport);

// The download address for this platform, taking VEL_CLI_RELEASE_BASE_URL of env into account.
Result<std::string> DownloadURL(const Manifest& manifest, const core::Context& env);
// The same rules for a given platform key and release base (blank: use `downloads`).
Result<std::string> DownloadURLFor(const Manifest& manifest, std::string_view platformKey, std::string_view releaseBase);

// Checks and, when a newer release exists, downloads it and installs it over
// the running executable: when the manifest publishes a checksum for this
// platform the file must match it; without one, the https download (or
// plain http to a loopback host) is all there is. env: the release base's
// variable; messages go to its standard error, and so does the download's
// progress when `terminal` says standard error is the user's terminal.
Result<void> UpdateNow(const std::string& version, const std::string& build, std::string_view url,
                       const core::Context& env, const httpclient::Transport& transport, bool terminal = false);

// The path of the running executable as the operating system reports it, links resolved.
Result<std::string> ExecutablePath();

// How the running executable is replaced by `newFile`, with the backup
// `exePath + ".old"` in between (removed at the end):
// - Swap (Windows, which cannot rename over a running program): the
//   executable is moved to the backup, then the new file into its place; the
//   backup is put back when that fails.
// - Over (elsewhere): the backup is a second name of the current file, and the
//   new file is renamed over the executable in one step, so a working
//   executable is in place at every moment, whenever the tool is killed.
enum class ReplaceOrder { Swap, Over };
ReplaceOrder HostReplaceOrder();
using RenameFunc = std::function<Result<void>(const std::string& from, const std::string& to)>;
struct FileMoves {
  RenameFunc rename;  // replaces an existing target; default: the file system's
  RenameFunc link;    // a second name of an existing file; default: a hard link, else a copy
};
Result<void> ReplaceExecutable(const std::string& newFile, const std::string& exePath,
                               ReplaceOrder order = HostReplaceOrder(), const FileMoves& moves = {});

// The update-check state file: <user cache folder of dirs>/vel/update-check.state.
Result<std::string> StateFilePath(const core::DirEnv& dirs);
// The recorded time, or nullopt when there is no readable record.
std::optional<std::chrono::system_clock::time_point> ReadLastCheck(const core::DirEnv& dirs);

// One background check, run on the calling thread: gated by the state file,
// which is stamped before the manifest is fetched; prints the notice when a
// newer release exists and nothing otherwise.
// ctx: the environment, the clock and the stream of the notice; the
// manifest is asked for through transport.
void RunBackgroundCheck(const core::Context& ctx, const httpclient::Transport& transport, const std::string& version,
                        const std::string& build);

// The hourly checks of one process, run in a detached task over a context
// that lives as long as the process (its own) and the process's transport:
// main makes one.
struct BackgroundCheck {
  BackgroundCheck(const core::Context& processContext, std::shared_ptr<const httpclient::Transport> processTransport)
      : ctx(processContext), transport(std::move(processTransport)) {}
  BackgroundCheck(const BackgroundCheck&) = delete;
  BackgroundCheck& operator=(const BackgroundCheck&) = delete;

  const core::Context& ctx;
  std::shared_ptr<const httpclient::Transport> transport;
  std::atomic<bool> started{false};
};

// Starts the task of `check` the first time it is called, unless
// VEL_CLI_DISABLE_AUTO_UPDATE is exactly "1". Returns at once.
void MaybeScheduleBackgroundCheck(BackgroundCheck& check, const std::string& version, const std::string& build);

}  // namespace vel::cliupdate
