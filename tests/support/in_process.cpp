/*
 * Builds a core::Context whose streams, environment, working folder and clock all point into one
 * InProcess, then runs test bodies against it and turns core::ExitRequest into an exit status. The
 * clock is real until SetNow. After that, waits move it at once; once HoldClock is called, they
 * block in heldWait until Advance passes their end. waiters_ counts the blocked waits, so
 * WaitForWaiters can tell the test when code is parked.
 */
#include "support/in_process.h"

#include <thread>

#include "core/fileview.h"
#include "core/fsutil.h"

namespace vel::support {

InProcess::InProcess() : InProcess(EnvMap{}) {}

InProcess::InProcess(EnvMap environment) : env(std::move(environment)) {
  ctx_.out = &out_;
  ctx_.err = &err_;
  ctx_.in = &in_;
  // Names are looked up in env at call time, so changes to env between runs are seen.
  ctx_.lookupEnv = [this](std::string_view name) -> std::optional<std::string> {
    auto it = env.find(std::string(name));
    if (it == env.end()) return std::nullopt;
    return it->second;
  };
  ctx_.workDir = [this]() -> Result<std::string> {
    if (dir.empty()) return core::Getwd();
    return dir;
  };
  ctx_.files = &core::RealFiles();
  ctx_.now = [this] {
    std::lock_guard<std::mutex> lock(clockMu_);
    return now_ ? *now_ : core::Clock::now();
  };
  ctx_.steady = [this] {
    std::lock_guard<std::mutex> lock(clockMu_);
    if (!now_) return std::chrono::steady_clock::now();
    using Steady = std::chrono::steady_clock;
    // With a fake clock, the steady time is the fake time's distance from its epoch, so Advance
    // moves both clocks together.
    return Steady::time_point(std::chrono::duration_cast<Steady::duration>(now_->time_since_epoch()));
  };
  ctx_.wait = [this](core::Clock::duration d, const std::function<bool(core::Clock::duration)>& wake) {
    bool fake = false, held = false;
    {
      std::lock_guard<std::mutex> lock(clockMu_);
      fake = now_.has_value();
      held = held_;
    }
    if (held && fake) return heldWait(d, wake);
    if (!fake) {
      if (wake) return wake(d);
      std::this_thread::sleep_for(d);
      return false;
    }
    // For a fake clock that is not held, wake is asked once without waiting, the clock jumps by d,
    // and wake is asked again, so a 30-second wait takes no real time.
    if (wake && wake(core::Clock::duration::zero())) return true;
    Advance(d);
    return wake && wake(core::Clock::duration::zero());
  };
}

void InProcess::SetNow(core::Clock::time_point t) {
  std::lock_guard<std::mutex> lock(clockMu_);
  now_ = t;
}

void InProcess::Advance(core::Clock::duration d) {
  {
    std::lock_guard<std::mutex> lock(clockMu_);
    now_ = (now_ ? *now_ : core::Clock::now()) + d;
  }
  clockCv_.notify_all();
}

void InProcess::HoldClock() {
  std::lock_guard<std::mutex> lock(clockMu_);
  held_ = true;
}

bool InProcess::WaitForWaiters(std::size_t n, std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(clockMu_);
  return clockCv_.wait_for(lock, timeout, [&] { return waiters_ == n; });
}

bool InProcess::heldWait(core::Clock::duration d, const std::function<bool(core::Clock::duration)>& wake) {
  // The caller's own wait is asked in short real slices, so it can end this one.
  constexpr auto kSlice = std::chrono::milliseconds(5);
  core::Clock::time_point end;
  {
    std::lock_guard<std::mutex> lock(clockMu_);
    const auto room = core::Clock::time_point::max() - *now_;
    // Clamped so that a huge d, such as duration::max(), cannot overflow past time_point::max().
    end = d >= room ? core::Clock::time_point::max() : *now_ + d;
    ++waiters_;
  }
  clockCv_.notify_all();
  auto leave = [this](bool gaveUp) {
    {
      std::lock_guard<std::mutex> lock(clockMu_);
      --waiters_;
    }
    clockCv_.notify_all();
    return gaveUp;
  };
  for (;;) {
    {
      std::unique_lock<std::mutex> lock(clockMu_);
      if (*now_ >= end) break;
      if (!wake) {
        clockCv_.wait_for(lock, kSlice);
        continue;
      }
    }
    // With a wake function, the lock is released while wake blocks for up to 5 ms, so Advance can
    // run in the meantime.
    if (wake(kSlice)) return leave(true);
  }
  return leave(wake && wake(core::Clock::duration::zero()));
}

RunResult InProcess::Run(const std::function<void()>& body) {
  out_.str("");
  out_.clear();
  err_.str("");
  err_.clear();
  in_.str(input);
  in_.clear();
  RunResult result;
  try {
    body();
  } catch (const core::ExitRequest& e) {
    result.status = e.status;
    err_ << e.report;
  }
  result.out = out_.str();
  result.err = err_.str();
  return result;
}

}  // namespace vel::support
