/*
 * Takes the offset from localtime_r's tm_gmtoff; a failed conversion gives 0.
 */
#include <time.h>

#include "timeutil/localzone.h"

namespace vel::timeutil::internal {

long LocalOffsetSeconds(std::int64_t secs) {
  time_t tt = static_cast<time_t>(secs);
  struct tm local {};
  if (localtime_r(&tt, &local) == nullptr) return 0;
  return local.tm_gmtoff;
}

}  // namespace vel::timeutil::internal
