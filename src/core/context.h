// The small context through which handlers reach their streams, environment,
// working folder, files and clock, so that tests can drive commands in-process.
#pragma once

#include <chrono>
#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace vel::core {

class FileView;

using Clock = std::chrono::system_clock;

struct Context {
  std::ostream* out = nullptr;
  std::ostream* err = nullptr;
  std::istream* in = nullptr;
  // Environment lookup; nullopt when the variable is not set.
  std::function<std::optional<std::string>(std::string_view)> lookupEnv;
  // The working folder of the invocation; its error reads
  // "cannot read the working folder: <cause>".
  std::function<Result<std::string>()> workDir;
  const FileView* files = nullptr;
  std::function<Clock::time_point()> now;
  // The same clock for deadlines: it moves with `now` but never back.
  std::function<std::chrono::steady_clock::time_point()> steady;
  // Waits for d on this context's clock; true when the caller has given up.
  // `wake`, when given, is the caller's own wait, which ends early (true) once
  // it gives up; without one the wait is a plain pause. A fake clock moves on
  // by d at once and asks `wake` only whether the caller has given up.
  std::function<bool(Clock::duration d, const std::function<bool(Clock::duration)>& wake)> wait;

  std::optional<std::string> LookupEnv(std::string_view name) const { return lookupEnv(name); }
  std::string Getenv(std::string_view name) const { return lookupEnv(name).value_or(""); }
  Result<std::string> Getwd() const { return workDir(); }
  const FileView& Files() const { return *files; }
  Clock::time_point Now() const { return now(); }
  std::chrono::steady_clock::time_point Steady() const { return steady(); }
  void Sleep(Clock::duration d) const { wait(d, {}); }
  bool Wait(Clock::duration d, const std::function<bool(Clock::duration)>& wake) const { return wait(d, wake); }
  std::ostream& Out() const { return *out; }
  std::ostream& Err() const { return *err; }
  std::istream& In() const { return *in; }
};

// The one exit value: thrown by Exit (and output::Die) and caught by the entry
// point (or an in-process driver), so every destructor on the way runs. The
// catcher writes report, an error line or nothing, to its context's standard error.
struct ExitRequest {
  int status;
  std::string report;
};

// The process context: the real streams, environment, working folder, files and clock.
const Context& ProcessContext();

// A variable of the process environment in UTF-8, nullopt when unset. On Windows
// it is read through the wide API: getenv's ANSI code page form loses what it cannot spell.
std::optional<std::string> SystemGetenv(std::string_view name);

// The process's arguments after the program name, in UTF-8: argv on POSIX; on Windows the
// wide command line split by the C runtime's rules, since argv is in the ANSI code page.
std::vector<std::string> ProcessArgs(int argc, char** argv);

// Ends the command: throws ExitRequest{status}. The frame that catches it (the
// entry point, an in-process driver) flushes the streams of its own context.
[[noreturn]] void Exit(int status);

// Flushes the context's standard output. A write that failed, now or
// earlier, gives "write /dev/stdout: <cause>" with the system's reason.
Result<void> FlushOutput(const Context& ctx);

// Called before a thread is detached that may outlive the command (the
// update check, a tool call left to finish).
void NoteDetachedThread();
bool DetachedThreadsStarted();
// Flushes the process's streams and ends it without static destructors,
// which a detached thread could still be using.
[[noreturn]] void EndWithoutDestructors(int status);

}  // namespace vel::core
