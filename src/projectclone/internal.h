// Shared by the files of package projectclone.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "core/error.h"
#include "projectclone/projectclone.h"

namespace vel::executil {
class Runner;
}

namespace vel::projectclone::internal {

// The machine's host name (hostname_posix.cpp, hostname_windows.cpp).
::vel::Result<std::string> Hostname();

// git in the folder with its standard output and error together, trimmed. A
// failure is the exit text, ": " and that output. Every secret is cut out of
// the output before anyone sees it; extraEnv reaches only this run.
struct GitRun {
  executil::Runner& runner;
  std::vector<std::string> secrets;
  ::vel::Result<std::string> operator()(const std::string& dir, const std::vector<std::string>& args,
                                        const std::vector<std::string>& extraEnv = {}) const;
  std::string Scrub(std::string text) const;
};

// git's top level of the folder is the folder itself, so that a folder
// inside an enclosing repository is never taken for a clone.
bool IsRepositoryRoot(executil::Runner& runner, const std::string& folder);

}  // namespace vel::projectclone::internal
