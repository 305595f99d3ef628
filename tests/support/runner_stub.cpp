/*
 * Implements RunnerStub. Register appends Expectations, each owned through a unique_ptr so the
 * returned reference stays valid as the vector grows. Run and Start both pass the command to Take,
 * which records it and claims the first unused matching expectation. They then run its Inspect
 * check, give its start error if any, and otherwise build its output with Answer. Start wraps the
 * outcome in a StubProcess, which either is already finished or waits for Kill. The destructor
 * reports every expectation nothing claimed.
 */
#include "support/runner_stub.h"

#include <gtest/gtest.h>
#include <re2/re2.h>

#include <condition_variable>
#include <fstream>
#include <ostream>

#include "core/context.h"
#include "core/format.h"

namespace vel::support {
namespace {

using executil::Finished;
using executil::Stream;

// A started stub command: finished at once, or running until killed.
class StubProcess : public executil::Process {
 public:
  StubProcess(Finished end, bool running) : end_(std::move(end)), running_(running) {}

  std::optional<Result<Finished>> WaitFor(std::chrono::milliseconds) override {
    std::lock_guard lock(mu_);
    // The timeout is ignored: a running stub reports "not yet" at once rather than waiting.
    if (running_) return std::nullopt;
    return Result<Finished>(end_);
  }
  Result<Finished> Wait() override {
    std::unique_lock lock(mu_);
    // Blocks until Kill is called from another thread; a finished stub returns at once.
    cv_.wait(lock, [this] { return !running_; });
    return end_;
  }
  void Kill() override {
    std::lock_guard lock(mu_);
    // Killing a process that already ended keeps its original result.
    if (!running_) return;
    running_ = false;
    end_.status = 137;
    end_.exitText = "signal: killed";
    end_.stopped = true;
    cv_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  Finished end_;
  bool running_;
};

// What a real child's stream would show: collected, written to the console
// (the context's streams stand for it), or nothing.
void Deliver(Stream s, const std::string& text, std::string& collected, std::ostream& console) {
  // Capture only collects, Tee collects and writes to the console, Inherit only writes, and any
  // other mode drops the text.
  if (s == Stream::Capture || s == Stream::Tee) collected += text;
  if (s == Stream::Tee || s == Stream::Inherit) console << text << std::flush;
}

}  // namespace

RunnerStub::Expectation& RunnerStub::Expectation::Prints(std::string out) {
  out_ = std::move(out);
  return *this;
}
RunnerStub::Expectation& RunnerStub::Expectation::PrintsErr(std::string err) {
  err_ = std::move(err);
  return *this;
}
RunnerStub::Expectation& RunnerStub::Expectation::Exits(int status, std::string exitText) {
  status_ = status;
  exitText_ = std::move(exitText);
  return *this;
}
RunnerStub::Expectation& RunnerStub::Expectation::FailsToStart(std::string message) {
  startError_ = std::move(message);
  return *this;
}
RunnerStub::Expectation& RunnerStub::Expectation::KeepsRunning() {
  keepsRunning_ = true;
  return *this;
}
RunnerStub::Expectation& RunnerStub::Expectation::Inspect(std::function<void(const executil::Command&)> check) {
  check_ = std::move(check);
  return *this;
}

RunnerStub::RunnerStub() : RunnerStub(core::ProcessContext()) {}
RunnerStub::RunnerStub(const core::Context& console) : console_(&console) {}

RunnerStub::~RunnerStub() {
  for (const auto& e : expectations_) {
    if (!e->used_) ADD_FAILURE() << "expected command never ran: " << e->pattern_;
  }
}

RunnerStub::Expectation& RunnerStub::Register(std::string pattern) {
  std::lock_guard lock(mu_);
  auto e = std::make_unique<Expectation>();
  e->pattern_ = std::move(pattern);
  // The pattern is compiled here only to report a bad one; the expectation stays registered, Take
  // never matches it, and the destructor also reports it as unused.
  RE2 re(e->pattern_, RE2::Quiet);
  if (!re.ok()) ADD_FAILURE() << "bad command pattern " << e->pattern_ << ": " << re.error();
  expectations_.push_back(std::move(e));
  return *expectations_.back();
}

void RunnerStub::Program(std::string name, std::string path) {
  std::lock_guard lock(mu_);
  programs_[std::move(name)] = std::move(path);
}

std::vector<executil::Command> RunnerStub::Calls() const {
  std::lock_guard lock(mu_);
  return calls_;
}

RunnerStub::Expectation* RunnerStub::Take(const executil::Command& cmd) {
  std::lock_guard lock(mu_);
  calls_.push_back(cmd);
  const std::string line = cmd.Line();
  for (const auto& e : expectations_) {
    if (e->used_) continue;
    // The pattern is recompiled on every call; PartialMatch searches anywhere in the line, so
    // among overlapping patterns the earliest registered wins.
    RE2 re(e->pattern_, RE2::Quiet);
    if (re.ok() && RE2::PartialMatch(line, re)) {
      e->used_ = true;
      return e.get();
    }
  }
  // The call is still recorded in calls_ before this failure.
  ADD_FAILURE() << "unexpected command: " << line;
  return nullptr;
}

Finished RunnerStub::Answer(const Expectation& e, const executil::Command& cmd) const {
  Finished end;
  const core::Context& ctx = *console_;
  Deliver(cmd.out, e.out_, end.out, ctx.Out());
  // SameAsOut routes stderr through stdout's mode, after stdout. For example, out "a", err "b"
  // under Capture give end.out "ab".
  if (cmd.err == Stream::SameAsOut) {
    Deliver(cmd.out, e.err_, end.out, ctx.Out());
  } else if (cmd.err == Stream::File) {
    // The error text truncates and fills errFile; end.err stays empty.
    std::ofstream(cmd.errFile, std::ios::binary | std::ios::trunc) << e.err_;
  } else {
    Deliver(cmd.err, e.err_, end.err, ctx.Err());
  }
  end.status = e.status_;
  // Status 0 leaves exitText empty; status 2 with no given text gives "exit status 2".
  if (e.status_ != 0) end.exitText = e.exitText_.empty() ? Sprintf("exit status %d", e.status_) : e.exitText_;
  return end;
}

Result<Finished> RunnerStub::Run(const executil::Command& cmd) {
  Expectation* e = Take(cmd);
  if (e == nullptr) return Fail("unexpected command: " + cmd.Line());
  // The check runs before the start error, so Inspect also sees commands that fail to start.
  if (e->check_) e->check_(cmd);
  if (e->startError_) return Fail(*e->startError_);
  // Cancellation is checked after Take, so a cancelled call still uses up its expectation, but it
  // delivers no output.
  if (cmd.cancel.stop_requested()) {
    // A real child is killed at once.
    Finished end;
    end.status = 137;
    end.exitText = "signal: killed";
    end.stopped = true;
    return end;
  }
  return Answer(*e, cmd);
}

Result<std::unique_ptr<executil::Process>> RunnerStub::Start(const executil::Command& cmd) {
  Expectation* e = Take(cmd);
  if (e == nullptr) return Fail("unexpected command: " + cmd.Line());
  if (e->check_) e->check_(cmd);
  if (e->startError_) return Fail(*e->startError_);
  // A KeepsRunning command delivers no output at start; its result comes only from Kill. Start
  // does not look at cancellation.
  Finished end = e->keepsRunning_ ? Finished{} : Answer(*e, cmd);
  return std::unique_ptr<executil::Process>(std::make_unique<StubProcess>(std::move(end), e->keepsRunning_));
}

Result<std::string> RunnerStub::LookPath(std::string_view name) {
  std::lock_guard lock(mu_);
  // The std::less<> comparator finds a string_view without building a std::string.
  if (auto it = programs_.find(name); it != programs_.end()) return it->second;
  return Fail(Error(Sprintf("exec: %q: executable file not found in $PATH", std::string(name)), executil::kNotFound));
}

}  // namespace vel::support
