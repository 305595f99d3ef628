// Running git for the repository tools, the shared pre-commit hook that all
// of a developer's repositories point at, and the one-step commit and push.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace vel::core {
struct Context;
struct DirEnv;
}

namespace vel::executil {
class Runner;
}
namespace vel::repo {
struct Context;
}

namespace vel::git {

// git with the arguments in dir (empty: the current folder), standard output
// and error collected together and trimmed of white space at both ends. A
// failing run gives the process error (a failing status keeps
// executil::kExitError and its Status), then ": " and the text when there is
// any; the text is also the error's Detail. extraEnv (NAME=value) goes to this
// one child only.
Result<std::string> Run(executil::Runner& runner, std::string_view dir, const std::vector<std::string>& args,
                        const std::vector<std::string>& extraEnv = {});

// Tracked files differ from HEAD or the index; untracked files do not count.
Result<bool> HasLocalChanges(executil::Runner& runner, std::string_view dir);

// The hook every repository shares, byte for byte.
inline constexpr std::string_view kPreCommitHook =
    "#!/bin/sh\n"
    "set -e\n"
    "if ! command -v vel >/dev/null 2>&1; then\n"
    "  echo \"vel CLI is not installed.\" >&2\n"
    "  exit 1\n"
    "fi\n"
    "exec vel git pre-commit check\n";

// <home>/.config/velmora/git-hooks, the home folder of dirs.
Result<std::string> PlatformGitHooksDir(const core::DirEnv& dirs);
// Writes the pre-commit file there afresh (mode 0755), creating the folder.
Result<void> InstallPreCommitHook(const core::DirEnv& dirs);
// InstallPreCommitHook, then core.hooksPath of the repository in dir set to the folder.
Result<void> ConfigureRepoHooksPath(executil::Runner& runner, std::string_view dir, const core::DirEnv& dirs);

// Identity of the error that lists the files a merge left in conflict.
inline constexpr const char* kMergeConflict = "git.merge_conflict";

struct AutoCommitDeps {
  const core::Context& ctx;  // standard error for the progress, clock for the default message
  executil::Runner& runner;
  // The pre-commit gate on the repository: 0 lets the commit go ahead.
  std::function<Result<int>(const repo::Context&)> check;
};

// Stages everything in the repository of folder (empty: the current folder),
// passes the gate, commits with message (blank: one made from the staged
// files and the current UTC time) and pushes, merging the remote branch once
// when the first push is rejected. Status lines go to standard error.
Result<void> AutoCommit(const AutoCommitDeps& deps, std::string_view folder, std::string_view message);

// "chore: update <path> (<time>)" for one file; otherwise "chore: auto-commit
// (<time>)", an empty line and "- <path>" per file. time: "2026-03-05 09:07 UTC".
std::string defaultCommitMessage(const std::vector<std::string>& staged, std::chrono::system_clock::time_point now);

}  // namespace vel::git
