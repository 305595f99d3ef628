// Drives code in this process with captured streams, a fixed environment, a
// settable clock; core::Exit ends the run, not the test. Code that takes
// Context() as a parameter may run in several InProcess at once, on threads
// of their own.
#pragma once

#include <chrono>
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
  mutable std::mutex clockMu_;
  std::optional<core::Clock::time_point> now_;
};

}  // namespace vel::support
