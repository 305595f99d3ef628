// The civil-time arithmetic the system's zone is read through: an offset is
// the local civil time read as UTC minus the instant, also where the two lie
// on different days, months or years.
#include "timeutil/localzone.h"

#include <gtest/gtest.h>

#include <chrono>

namespace vel::timeutil::internal {
namespace {

std::int64_t Secs(int y, unsigned mo, unsigned d, unsigned h, unsigned mi, unsigned s) {
  using namespace std::chrono;
  const sys_days day{year(y) / month(mo) / std::chrono::day(d)};
  return duration_cast<seconds>(day.time_since_epoch()).count() + h * 3600 + mi * 60 + s;
}

TEST(LocalZone, OffsetOfTheLocalCivilTime) {
  struct Case {
    const char* what;
    std::int64_t utc;
    CivilTime local;  // as the system gives it (weekday not read)
    long offset;
  };
  const Case cases[] = {
      {"India, same day", Secs(2026, 7, 15, 12, 0, 0), {2026, 7, 15, 3, 17, 30, 0}, 19800},
      {"New York in summer", Secs(2026, 7, 15, 12, 0, 0), {2026, 7, 15, 3, 8, 0, 0}, -14400},
      {"into the next year", Secs(2026, 12, 31, 20, 0, 0), {2027, 1, 1, 5, 1, 45, 0}, 20700},
      {"back into the last year", Secs(2027, 1, 1, 2, 0, 0), {2026, 12, 31, 4, 21, 0, 0}, -18000},
      {"onto a leap day", Secs(2028, 2, 28, 22, 0, 0), {2028, 2, 29, 2, 1, 0, 0}, 10800},
      {"past a month end, seconds kept", Secs(2026, 4, 30, 23, 59, 59), {2026, 5, 1, 5, 9, 59, 59}, 36000},
      {"before 1970", Secs(1969, 12, 31, 23, 0, 0), {1970, 1, 1, 4, 0, 30, 0}, 5400},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(OffsetOfCivil(c.local, c.utc), c.offset);
  }
}

TEST(LocalZone, CivilTimeOfAnInstant) {
  struct Case {
    std::int64_t secs;
    CivilTime want;
  };
  const Case cases[] = {
      {0, {1970, 1, 1, 4, 0, 0, 0}},
      {-1, {1969, 12, 31, 3, 23, 59, 59}},
      {Secs(2028, 2, 29, 13, 14, 15), {2028, 2, 29, 2, 13, 14, 15}},
      {Secs(2026, 7, 12, 0, 0, 0), {2026, 7, 12, 0, 0, 0, 0}},  // a Sunday
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.secs);
    const CivilTime got = CivilFromSeconds(c.secs);
    EXPECT_TRUE(got == c.want) << got.year << "-" << got.month << "-" << got.day << " (weekday " << got.weekday
                               << ") " << got.hour << ":" << got.minute << ":" << got.second;
  }
}

}  // namespace
}  // namespace vel::timeutil::internal
