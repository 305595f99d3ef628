// Running programs as children in tests: one driver for the tool under test,
// the probes and the peers, with a clean environment, pipes on the standard
// streams and its own process group.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/temp.h"

namespace vel::support {

struct RunResult {
  int status = 0;  // exit status; 128+N after signal N
  std::string out;
  std::string err;
  bool timedOut = false;  // killed after the timeout
};

struct ChildOptions {
  std::string cwd;            // empty: the test's working folder
  bool closedStdout = false;  // standard output is a pipe nobody reads: the first write fails (EPIPE)
  bool shareStderr = false;   // standard error is the test's own, not collected
  // Standard input is a pseudo-terminal (output and error stay pipes): the
  // input is typed ahead, "\x04" at the start of a line ending it.
  bool terminal = false;
};

// `path` (not looked up on PATH) with only the variables in `env`. Standard
// input is a pipe from the test; output and error are collected into out and
// err as Pump and Finish read them. The destructor kills what still runs.
class Child {
 public:
  Child(const std::string& path, const std::vector<std::string>& args, const EnvMap& env, ChildOptions opts = {});
  ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  bool Started() const { return pid_ > 0; }
  const std::string& StartError() const { return startError_; }
  pid_t Pid() const { return pid_; }

  // Writes to standard input while reading the outputs; false when the child
  // no longer takes input.
  bool Send(std::string_view bytes);
  void CloseInput();
  // Reads the outputs until done(out) holds, both have ended, or the timeout;
  // gives done(out).
  bool Pump(const std::function<bool(const std::string&)>& done, std::chrono::milliseconds timeout);
  // Sends `input`, closes standard input, reads both outputs to their end and
  // reaps; at the timeout the whole group is killed.
  RunResult Finish(std::string_view input, std::chrono::milliseconds timeout);
  // The exit status (128+N after signal N), or -1 when the child still runs
  // at the timeout (its group is then killed).
  int Wait(std::chrono::milliseconds timeout);

  std::string out, err;

  // Windows: the process, its job and the pipes' readers (process_windows.cpp).
  struct Pipes;

 private:
  // One round of reading (and writing *pending); false when nothing is left to watch.
  bool Step(int timeoutMs, std::string_view* pending);
  void KillGroup();

  pid_t pid_ = -1;
  int status_ = -1;
  int in_ = -1, out_ = -1, err_ = -1;
  int tty_ = -1;  // the terminal's master side: typed on, its echo drained
  std::string startError_;
  std::shared_ptr<Pipes> pipes_;
};

// Child(...).Finish(input, timeout) in one call.
RunResult RunBinary(const std::string& path, const std::vector<std::string>& args, const EnvMap& env,
                    const std::string& input = {}, std::chrono::milliseconds timeout = std::chrono::seconds(60),
                    const std::string& cwd = {});

// RunBinary with a pseudo-terminal as standard input (ChildOptions::terminal):
// `typed` is what the user types.
RunResult RunOnTerminal(const std::string& path, const std::vector<std::string>& args, const EnvMap& env,
                        const std::string& typed, std::chrono::milliseconds timeout = std::chrono::seconds(60),
                        const std::string& cwd = {});

// The test process's own environment.
EnvMap ProcessEnv();

// Sets a variable of the test process's own environment (nullopt removes it);
// gives the value it had.
std::optional<std::string> SetProcessEnv(const std::string& name, const std::optional<std::string>& value);

// The tool under test: $VEL_BINARY, set by CTest; empty when unset.
std::string VelBinary();

// RunBinary on the tool with the home's environment plus `extraEnv` (which wins).
RunResult RunVel(const std::vector<std::string>& args, const TempHome& home, const EnvMap& extraEnv = {},
                 const std::string& input = {}, std::chrono::milliseconds timeout = std::chrono::seconds(60),
                 const std::string& cwd = {});

}  // namespace vel::support
