/*
 * The platform-neutral half of the runner: a display line for a command, errors and shell-style
 * statuses for exits and interrupts, checks on stream choices before any start, and the
 * Interactive and Capture helpers, which fill a Command and pass it to Run. SystemRunner builds
 * one runner from the process context on first use. LookPath and CommandExists both go through
 * SystemLookPath.
 */
#include <cstdio>
#include <iostream>

#include "core/context.h"
#include "core/format.h"
#include "executil/executil.h"
#include "executil/internal.h"

namespace vel::executil {

// Arguments are joined with single spaces and no quoting, so an argument holding a space reads as
// two.
std::string Command::Line() const {
  std::string line = name;
  for (const auto& a : args) {
    line.push_back(' ');
    line += a;
  }
  return line;
}

Error Finished::ExitError() const { return Error(exitText, kExitError).WithStatus(status); }

Error InterruptError(std::string_view what, int signal) {
  if (signal == 15) return Error(std::string(what) + ": terminated", kTerminated);
  if (signal == 1) return Error(std::string(what) + ": hung up", kHungUp);
  return Error(std::string(what) + ": interrupted", kInterrupted);
}

// Shell-style status from 128 plus the signal number; an interrupt gives 130, and any other error
// gives 0.
int InterruptStatus(const Error& e) {
  if (e.Is(kInterrupted)) return 128 + 2;
  if (e.Is(kTerminated)) return 128 + 15;
  if (e.Is(kHungUp)) return 128 + 1;
  return 0;
}

Result<void> CheckStreams(const Command& cmd, bool background) {
  // Input fed from a string travels in cmd.input, not through cmd.in.
  if (cmd.in != Stream::Null && cmd.in != Stream::Inherit) return Fail("executil: standard input is Null or Inherit");
  if (cmd.out == Stream::SameAsOut) return Fail("executil: SameAsOut is for standard error only");
  if (cmd.out == Stream::File) return Fail("executil: File is for standard error only");
  if (cmd.err == Stream::File && cmd.errFile.empty()) return Fail("executil: File needs errFile");
  if (background && (cmd.out == Stream::Tee || cmd.err == Stream::Tee)) return Fail("executil: Tee is for Run only");
  return {};
}

void FlushConsole(const core::Context& ctx) {
  // What the tool wrote must come before what the child writes to the same console.
  ctx.Out().flush();
  ctx.Err().flush();
  std::cout.flush();
  std::cerr.flush();
  std::fflush(nullptr);
}

Result<std::string> LookPath(std::string_view name) { return SystemLookPath(name, core::ProcessContext()); }

Runner& SystemRunner() {
  // Never destroyed: background threads may use it.
  static Runner* runner = NewSystemRunner(core::ProcessContext()).release();
  return *runner;
}

bool Runner::CommandExists(std::string_view name) { return LookPath(name).has_value(); }

Result<void> Runner::Interactive(std::stop_token cancel, std::string_view name, const std::vector<std::string>& args,
                                 std::string_view dir, const std::vector<std::string>& extraEnv) {
  Command cmd;
  cmd.name = std::string(name);
  cmd.args = args;
  cmd.dir = std::string(dir);
  cmd.extraEnv = extraEnv;
  cmd.in = cmd.out = cmd.err = Stream::Inherit;
  cmd.killOnInterrupt = true;
  cmd.cancel = std::move(cancel);
  auto end = Run(cmd);
  // A start failure is wrapped with the command's name; exit failures are handled below.
  if (!end) return Fail(Errorf("start %s: %w", std::string(name), end.error()));
  if (end->Ok()) return {};
  Error exitErr = end->ExitError();
  // A stop keeps the plain exit error; only a child that failed on its own gets kChildFailed,
  // which FailedChildStatus looks for.
  if (end->stopped) return Fail(exitErr);
  return Fail(Error(exitErr.Message(), kChildFailed).WithStatus(exitErr.Status()).WithCause(exitErr));
}

Result<std::string> Runner::Capture(std::string_view dir, std::string_view name,
                                    const std::vector<std::string>& args) {
  Command cmd;
  cmd.name = std::string(name);
  cmd.args = args;
  cmd.dir = std::string(dir);
  auto end = Run(cmd);
  if (!end) return std::unexpected(end.error());
  if (end->Ok()) return std::move(end->out);
  // The message joins the exit text with the captured standard error, for example "exit status 2:
  // " followed by what the child wrote there.
  return Fail(Error(Sprintf("%s: %s", end->exitText, end->err), kExitError).WithStatus(end->status));
}

std::optional<int> FailedChildStatus(const Error& err) {
  if (const Error* e = err.Find(kChildFailed)) return e->Status();
  return std::nullopt;
}

}  // namespace vel::executil
