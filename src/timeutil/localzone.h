// The local time zone's offset, from the system (localzone_posix.cpp,
// localzone_windows.cpp), and the civil-time arithmetic around it (localzone.cpp).
#pragma once

#include <cstdint>

namespace vel::timeutil::internal {

// Seconds east of UTC at the instant `secs` (seconds since 1970); 0 when the system cannot tell.
long LocalOffsetSeconds(std::int64_t secs);

// A date and time of day as the systems' calls take and give them.
struct CivilTime {
  int year = 1970;
  unsigned month = 1, day = 1;  // from 1
  unsigned weekday = 4;         // 0 for Sunday
  unsigned hour = 0, minute = 0, second = 0;

  bool operator==(const CivilTime&) const = default;
};
// The civil time in UTC of the instant `secs`.
CivilTime CivilFromSeconds(std::int64_t secs);
// The offset east of UTC under which `local` is the civil time of the instant `secs`.
long OffsetOfCivil(const CivilTime& local, std::int64_t secs);

}  // namespace vel::timeutil::internal
