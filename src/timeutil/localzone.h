// The local time zone's offset, from the system (localzone_posix.cpp, localzone_windows.cpp).
#pragma once

#include <cstdint>

namespace vel::timeutil::internal {

// Seconds east of UTC at the instant `secs` (seconds since 1970); 0 when the system cannot tell.
long LocalOffsetSeconds(std::int64_t secs);

}  // namespace vel::timeutil::internal
