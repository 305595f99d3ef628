#include <time.h>

#include "timeutil/localzone.h"

namespace vel::timeutil::internal {

// The C runtime has no tm_gmtoff: the local civil time read back as UTC, minus the instant.
long LocalOffsetSeconds(std::int64_t secs) {
  __time64_t tt = static_cast<__time64_t>(secs);
  struct tm local {};
  if (_localtime64_s(&local, &tt) != 0) return 0;
  __time64_t asUtc = _mkgmtime64(&local);
  if (asUtc == -1) return 0;
  return static_cast<long>(asUtc - tt);
}

}  // namespace vel::timeutil::internal
