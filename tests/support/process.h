// Running a program as a child with a clean environment and captured output.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "support/temp.h"

namespace vel::support {

struct RunResult {
  int status = 0;  // exit status; 128+N after signal N
  std::string out;
  std::string err;
  bool timedOut = false;  // killed after the timeout
};

// Starts `path` (not looked up on PATH) with only the variables in `env`,
// feeds it `input` on standard input and collects both output streams. The
// child gets its own process group, all of which is killed at the timeout.
// An empty `cwd` keeps the test's working folder.
RunResult RunBinary(const std::string& path, const std::vector<std::string>& args, const EnvMap& env,
                    const std::string& input = {}, std::chrono::milliseconds timeout = std::chrono::seconds(60),
                    const std::string& cwd = {});

// RunBinary with a pseudo-terminal as standard input (standard output and
// error stay pipes): `typed` is what the user types, "\x04" at the start of
// a line ending the input.
RunResult RunOnTerminal(const std::string& path, const std::vector<std::string>& args, const EnvMap& env,
                        const std::string& typed, std::chrono::milliseconds timeout = std::chrono::seconds(60),
                        const std::string& cwd = {});

// The tool under test: $VEL_BINARY, set by CTest; empty when unset.
std::string VelBinary();

// RunBinary on the tool with the home's environment plus `extraEnv` (which wins).
RunResult RunVel(const std::vector<std::string>& args, const TempHome& home, const EnvMap& extraEnv = {},
                 const std::string& input = {}, std::chrono::milliseconds timeout = std::chrono::seconds(60),
                 const std::string& cwd = {});

}  // namespace vel::support
