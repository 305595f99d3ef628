// Drives code in this process with captured streams, a fixed environment, a
// settable clock; core::Exit ends the run, not the test. Code that takes
// Context() as a parameter may run in several InProcess at once, on threads
// of their own.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>

#include "core/context.h"
#include "support/process.h"
#include "support/temp.h"

namespace vel::support {

class InProcess {
 public:
  InProcess();
  explicit InProcess(EnvMap environment);
  InProcess(const InProcess&) = delete;
  InProcess& operator=(const InProcess&) = delete;

  EnvMap env;         // the whole environment the code sees
  std::string input;  // standard input of the next Run
  std::string dir;    // the working folder the code sees; empty: the process's

  // Until set, the clock is the real one. Once set, it moves only when told
  // to here or when the code waits on it (the context's wait), which takes no time.
  void SetNow(core::Clock::time_point t);
  void Advance(core::Clock::duration d);
  // With the clock set: a wait no longer moves it but lasts until Advance
  // reaches its end or its caller gives up, so a test can act while code waits.
  void HoldClock();
  // Whether, within timeout (real time), exactly n waits are under way.
  bool WaitForWaiters(std::size_t n, std::chrono::milliseconds timeout = std::chrono::seconds(10));

  // Runs `body`, which reaches this context through Context(), and reports:
  // status 0 when it returns, the exit status (and its report on standard
  // error) when it ends through core::Exit or output::Die. Output of earlier
  // runs is discarded.
  RunResult Run(const std::function<void()>& body);

  const core::Context& Context() const { return ctx_; }

 private:
  core::Context ctx_;
  std::ostringstream out_, err_;
  std::istringstream in_;
  bool heldWait(core::Clock::duration d, const std::function<bool(core::Clock::duration)>& wake);

  mutable std::mutex clockMu_;
  std::condition_variable clockCv_;
  std::optional<core::Clock::time_point> now_;
  bool held_ = false;
  std::size_t waiters_ = 0;
};

}  // namespace vel::support
