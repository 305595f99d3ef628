/*
 * Host wraps another runner. Prepare resolves bare names on the host's own PATH and puts its
 * environment changes ahead of a command's extraEnv. Run and Start prepare a copy of the command
 * and hand that copy on to the wrapped runner.
 */
#include "executil/host.h"

#include "core/context.h"
#include "core/fileview.h"
#include "platform/platform.h"

namespace vel::executil {

Host::Host(Runner& runner, Environment env, const core::FileView& files, std::string_view os,
           const core::Context& ctx)
    : runner_(&runner),
      env_(std::move(env)),
      files_(&files),
      console_(&ctx.Err()),
      input_(&ctx.In()),
      ctx_(&ctx),
      windows_(os == "win32"),
      macOS_(os == "darwin"),
      stdinInteractive_(StdinIsTerminal) {}

Result<std::string> Host::Find(std::string_view name) const { return LookPathIn(env_, name, Style(), *files_); }

core::DirEnv Host::Dirs() const {
  return core::DirEnvOf([this](std::string_view name) { return env_.LookupEnv(name); }, platform::IsWindows());
}

Result<void> Host::Prepare(Command& cmd) const {
  // On Windows, a colon or either slash makes a name a path, so "C:tool" is used as given.
  bool bare = cmd.name.find_first_of(windows_ ? ":\\/" : "/") == std::string::npos;
  if (bare) {
    auto path = Find(cmd.name);
    if (!path) return Fail(path.error());
    cmd.name = *path;
  }
  std::vector<std::string> env = env_.Changes();
  // The command's own entries come after the changes, so under a last-entry-wins merge such as
  // MergeEnv they override the host's values.
  env.insert(env.end(), cmd.extraEnv.begin(), cmd.extraEnv.end());
  cmd.extraEnv = std::move(env);
  return {};
}

Result<Finished> Host::Run(const Command& cmd) {
  // The command is copied so that the caller's keeps its bare name and original extraEnv.
  Command c = cmd;
  if (auto r = Prepare(c); !r) return Fail(r.error());
  return runner_->Run(c);
}

Result<std::unique_ptr<Process>> Host::Start(const Command& cmd) {
  Command c = cmd;
  if (auto r = Prepare(c); !r) return Fail(r.error());
  return runner_->Start(c);
}

}  // namespace vel::executil
