#include "core/format.h"
#include "core/fsutil.h"
#include "git/git.h"

namespace vel::git {

Result<std::string> PlatformGitHooksDir(const core::DirEnv& dirs) {
  auto home = core::UserHomeDirFor(dirs);
  if (!home) return std::unexpected(home.error());
  return core::JoinPath(core::JoinPath(core::JoinPath(*home, ".config"), "velmora"), "git-hooks");
}

Result<void> InstallPreCommitHook(const core::DirEnv& dirs) {
  auto dir = PlatformGitHooksDir(dirs);
  if (!dir) return std::unexpected(dir.error());
  if (auto made = core::MkdirAll(*dir, 0755); !made) return Fail(Errorf("create hooks directory: %w", made.error()));
  // Replaced whole with its exact mode, so a hook someone made non-executable
  // (git would skip it without a word) is repaired and git never sees half a file.
  auto written = core::WriteFileAtomic(core::JoinPath(*dir, "pre-commit"), kPreCommitHook, 0755);
  if (!written) return Fail(Errorf("write pre-commit hook: %w", written.error()));
  return {};
}

Result<void> ConfigureRepoHooksPath(executil::Runner& runner, std::string_view dir, const core::DirEnv& dirs) {
  if (auto installed = InstallPreCommitHook(dirs); !installed) return installed;
  auto hooks = PlatformGitHooksDir(dirs);
  if (!hooks) return std::unexpected(hooks.error());
  auto set = Run(runner, dir, {"config", "core.hooksPath", *hooks});
  if (!set) return Fail(Errorf("set core.hooksPath: %w", set.error()));
  return {};
}

}  // namespace vel::git
