// Starting programs: one attached to the console, one whose output is
// collected, and the search-path lookups. Programs are never run through a
// shell, and bare names are resolved on PATH by us so that only absolute
// folders count.
#pragma once

#include <functional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace vel::executil {

// Code of the error for a child that ended with a failing status. Its
// Status() is the exit status, or 128+N for a child killed by signal N.
inline constexpr const char* kExitError = "executil.exit";
// Code of the lookup error when no executable was found.
inline constexpr const char* kNotFound = "executil.not_found";

// Runs the program with the console streams attached. An unstoppable token
// (the default) never cancels; a stop request kills the child. extraEnv holds
// NAME=value entries added to (and overriding) the inherited environment.
// While the child runs, an interrupt or terminate request kills the child and
// the call returns the child's exit error. A child that fails on its own ends
// the tool with its exit status (128+N after signal N).
Result<void> RunInteractive(std::stop_token cancel, std::string_view name, const std::vector<std::string>& args,
                            std::string_view dir, const std::vector<std::string>& extraEnv);

// Runs the program with stdin from the null device and returns its standard
// output unchanged. A failing child gives "<exit description>: <stderr>".
Result<std::string> RunCapture(std::string_view dir, std::string_view name, const std::vector<std::string>& args);

// The executable's full path, from PATH of the current context for a bare
// name; a name with a separator is checked as it stands.
Result<std::string> LookPath(std::string_view name);
bool CommandExists(std::string_view name);

// The searches as pure computation, so both platforms' rules are testable
// everywhere. checkExec returns why a path is not a usable executable.
Result<std::string> LookPathUnix(std::string_view name, std::string_view pathEnv,
                                 const std::function<Result<void>(const std::string&)>& checkExec);
// isFile: the path exists and is not a folder.
Result<std::string> LookPathWindows(std::string_view name, std::string_view pathEnv, std::string_view pathExt,
                                    const std::function<bool(const std::string&)>& isFile);

// Go's exec error texts: "exit status 3", "signal: killed" (a POSIX wait
// status; the exit code on Windows).
std::string ExitDescription(int waitStatus);
// The exit error for a wait status that is not success (kExitError, Status set).
Error ExitErrorFor(int waitStatus);

// base followed by extra, keeping for each name only its last entry (in that
// entry's place); names compare ignoring case when caseInsensitive.
std::vector<std::string> MergeEnv(const std::vector<std::string>& base, const std::vector<std::string>& extra,
                                  bool caseInsensitive);

// The environment children inherit: the process environment unless a
// ScopedEnviron replaced it (tests).
std::vector<std::string> Environ();

class ScopedEnviron {
 public:
  explicit ScopedEnviron(std::vector<std::string> env);
  ~ScopedEnviron();
  ScopedEnviron(const ScopedEnviron&) = delete;
  ScopedEnviron& operator=(const ScopedEnviron&) = delete;

 private:
  std::vector<std::string> env_;
  const std::vector<std::string>* previous_;
};

}  // namespace vel::executil
