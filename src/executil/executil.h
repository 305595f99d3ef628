// Starting programs. Code that starts programs takes a Runner: the system
// runner starts real children, tests answer with scripted results
// (support::RunnerStub). Programs are never run through a shell, and bare
// names are resolved on PATH by us so that only absolute folders count.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace vel::core {
struct Context;
}

namespace vel::executil {

// Code of the error for a child that ended with a failing status. Its
// Status() is the exit status, or 128+N for a child killed by signal N.
inline constexpr const char* kExitError = "executil.exit";
// Code of the lookup error when no executable was found.
inline constexpr const char* kNotFound = "executil.not_found";
// Code of Interactive's error for a child that failed on its own (not killed
// on request): the tool passes the child's status on as its own.
inline constexpr const char* kChildFailed = "executil.child_failed";

// Where one standard stream of a child goes.
enum class Stream {
  Null,       // the null device
  Inherit,    // the tool's own stream (the console)
  Capture,    // collected into Finished
  Tee,        // Run only: collected and also written to the runner's context's stream as it comes
  SameAsOut,  // standard error only: wherever standard output goes (one collection, in order)
  File,       // standard error only: the file errFile, created or emptied (mode 0600), held by no pipe of ours
};

struct Command {
  std::string name;  // a bare name is looked up on PATH; one with a separator is used as given
  std::vector<std::string> args;
  std::string dir;                    // empty: the current folder
  std::vector<std::string> extraEnv;  // NAME=value, added to (and overriding) the inherited environment
  Stream in = Stream::Null;           // Null or Inherit; ignored when input is set
  std::optional<std::string> input;   // written to standard input, which is then closed
  Stream out = Stream::Capture;
  Stream err = Stream::Capture;
  // While the child runs, an interrupt, terminate or hang-up request kills
  // the child instead of ending the tool.
  bool killOnInterrupt = false;
  std::stop_token cancel;  // a stop request kills the child
  std::string errFile;     // for err == Stream::File
  // The child leads a process group of its own: an interrupt at the console
  // reaches the tool, not the child, and the child outlives the tool.
  bool ownProcessGroup = false;

  // The name and the arguments joined by single spaces.
  std::string Line() const;
};

// The end of a child.
struct Finished {
  std::string out;  // collected standard output (with standard error for SameAsOut)
  std::string err;  // collected standard error
  int status = 0;   // the exit status, 128+N after signal N; 0 on success
  std::string exitText;  // "exit status 3", "signal: killed"; empty on success
  bool stopped = false;  // killed on a cancellation or an interrupt/terminate request

  bool Ok() const { return exitText.empty(); }
  // The kExitError error with Status() = status and exitText as its message.
  Error ExitError() const;
};

// A child started without waiting for it. Dropping the handle leaves a child
// that still runs alone; its end is collected in the background.
class Process {
 public:
  virtual ~Process() = default;
  // The child's end when it comes within `timeout`; nullopt while it still runs.
  virtual std::optional<Result<Finished>> WaitFor(std::chrono::milliseconds timeout) = 0;
  virtual Result<Finished> Wait() = 0;
  virtual void Kill() = 0;
};

class Runner {
 public:
  virtual ~Runner() = default;

  // Runs the command to its end. The error is for a program that could not
  // be found, started or waited for; a failing status is in Finished.
  virtual Result<Finished> Run(const Command& cmd) = 0;
  // Starts the command and returns at once; streams Null, Inherit or Capture
  // (collected in the background), SameAsOut and input as for Run.
  virtual Result<std::unique_ptr<Process>> Start(const Command& cmd) = 0;
  // The executable's full path, from the runner's PATH for a bare name (on
  // Windows also with PATHEXT); a name with a separator is checked as it stands.
  virtual Result<std::string> LookPath(std::string_view name) = 0;

  bool CommandExists(std::string_view name);

  // The console attached, killed on an interrupt or terminate request or a
  // stop of `cancel`, which returns the child's exit error (kExitError). A
  // child that fails on its own gives kChildFailed with its status: the
  // caller passes it on (FailedChildStatus). A start failure is "start %s: %w".
  Result<void> Interactive(std::stop_token cancel, std::string_view name, const std::vector<std::string>& args,
                           std::string_view dir, const std::vector<std::string>& extraEnv);

  // Standard input from the null device; standard output returned unchanged.
  // A failing child gives "<exit description>: <stderr>" (kExitError with the
  // status); a start failure is returned unchanged.
  Result<std::string> Capture(std::string_view dir, std::string_view name, const std::vector<std::string>& args);
};

// The runner on real processes (posix_spawn, CreateProcess) for code running
// in ctx: a bare name is found on ctx's PATH (on Windows also with its
// PATHEXT), Tee copies to ctx's streams, and those are flushed before a child
// shares the console. ctx outlives the runner and what it starts.
std::unique_ptr<Runner> NewSystemRunner(const core::Context& ctx);
// The process's own: the system runner over the process context.
Runner& SystemRunner();

// Makes the tool the parent of what its children leave behind when their own
// parent ends first (on Linux a child subreaper; Windows' job objects already
// hold such processes), so that a stop still finds and ends them and the tool
// reaps them. The entry point calls it once, before any child starts; the
// process must then start its children through the runners alone, which
// never reap a child they did not start.
void AdoptOrphans();

// The status to end the tool with when `err` holds an interactive child's
// own failure (kChildFailed); nullopt for every other error.
std::optional<int> FailedChildStatus(const Error& err);

// The system's executable search on the process's PATH (what SystemRunner().LookPath does).
Result<std::string> LookPath(std::string_view name);
// Why the path is not a program the user may run (on Windows: not an
// existing file); nothing when it is one. The check behind LookPath.
Result<void> CheckRunnable(const std::string& path);

// The searches as pure computation, so both platforms' rules are testable
// everywhere. checkExec returns why a path is not a usable executable.
Result<std::string> LookPathUnix(std::string_view name, std::string_view pathEnv,
                                 const std::function<Result<void>(const std::string&)>& checkExec);
// isFile: the path exists and is not a folder.
Result<std::string> LookPathWindows(std::string_view name, std::string_view pathEnv, std::string_view pathExt,
                                    const std::function<bool(const std::string&)>& isFile);

// base followed by extra, keeping for each name only its last entry (in that
// entry's place); names compare ignoring case when caseInsensitive.
std::vector<std::string> MergeEnv(const std::vector<std::string>& base, const std::vector<std::string>& extra,
                                  bool caseInsensitive);

// The environment children inherit: the process environment unless a
// ScopedEnviron replaced it (tests).
std::vector<std::string> Environ();

// While one is alive, an interrupt, terminate or hang-up request (Ctrl-C,
// SIGINT, SIGTERM, SIGHUP unless it is ignored; the console's break and close
// events on Windows) no longer ends the tool at once: it is noted here, so
// that the work in progress can stop and clean up before the command ends
// with InterruptStatus.
class InterruptWatch {
 public:
  InterruptWatch();
  ~InterruptWatch();
  InterruptWatch(const InterruptWatch&) = delete;
  InterruptWatch& operator=(const InterruptWatch&) = delete;
  // The request's signal number (SIGINT's 2, SIGTERM's 15, SIGHUP's 1; 2 on Windows), or 0.
  int Requested();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Identity codes of the error a command returns when it stopped on such a
// request; its exit status is then 128 + the signal's number.
inline constexpr const char* kInterrupted = "executil.interrupted";  // signal 2
inline constexpr const char* kTerminated = "executil.terminated";    // signal 15
inline constexpr const char* kHungUp = "executil.hung_up";           // signal 1
// "<what>: interrupted", "<what>: terminated" or "<what>: hung up" with the matching code.
Error InterruptError(std::string_view what, int signal);
int InterruptStatus(const Error& e);  // 130, 143, 129, or 0 for another error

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
