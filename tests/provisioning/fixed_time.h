// A context whose clock stands still, so that generated time stamps can be compared.
#pragma once

#include <chrono>

#include "core/context.h"

namespace vel::provisioning::testing {

// 2026-03-04T05:06:07.5Z: the half second must not show.
inline core::Clock::time_point FixedNow() {
  using namespace std::chrono;
  return sys_days(year(2026) / 3 / 4) + hours(5) + minutes(6) + seconds(7) + milliseconds(500);
}
inline constexpr const char* kFixedNowText = "2026-03-04T05:06:07Z";

// The process context with that clock; passed to what stamps a status, never installed.
class FixedTime {
 public:
  FixedTime() : ctx_(core::ProcessContext()) {
    ctx_.now = [] { return FixedNow(); };
  }
  const core::Context& Context() const { return ctx_; }

 private:
  core::Context ctx_;
};

}  // namespace vel::provisioning::testing
