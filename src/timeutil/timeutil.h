// Durations as texts ("1m30s") and RFC 3339 time stamps.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "core/error.h"

namespace vel::timeutil {

using TimePoint = std::chrono::system_clock::time_point;

// A duration: an optional sign, then one or more decimal numbers (fraction
// allowed) each followed by a unit: ns, us, µs, ms, s, m, h.
// "0" needs no unit. Errors quote the whole text, e.g.
// `invalid duration "x"`, `missing unit in duration "5"`,
// `unknown unit "d" in duration "1d"`.
Result<std::chrono::nanoseconds> ParseDuration(std::string_view text);

// The shortest text that ParseDuration reads back: "1h0m0s", "1m30s", "1.5s", "300ms", "2µs", "0s".
std::string FormatDuration(std::chrono::nanoseconds d);

// "2026-12-15T04:05:06+01:00" in the local zone, whole seconds; "Z" when the
// local offset is zero.
std::string FormatRFC3339Local(TimePoint t);
// "2026-12-15T03:05:06Z", whole seconds.
std::string FormatRFC3339UTC(TimePoint t);

// "YYYY-MM-DDTHH:MM:SS[.fraction](Z|±hh:mm)"; digits past nanoseconds are
// dropped. Times outside what TimePoint can hold are refused.
Result<TimePoint> ParseRFC3339(std::string_view text);

}  // namespace vel::timeutil
