/*
 * Converts second counts since 1970 to UTC civil fields with the standard calendar types, and
 * recovers a zone offset from local civil fields. The system-specific code gets the instant's
 * local fields and reads the offset as their distance from the instant.
 */
#include <chrono>

#include "timeutil/localzone.h"

namespace vel::timeutil::internal {

using std::chrono::days;
using std::chrono::floor;
using std::chrono::seconds;
using std::chrono::sys_days;
using std::chrono::sys_seconds;

CivilTime CivilFromSeconds(std::int64_t secs) {
  const sys_seconds s{seconds(secs)};
  // floor, not truncation, so negative counts land on the previous day: -1 gives 1969-12-31
  // 23:59:59.
  const sys_days day = floor<days>(s);
  const std::chrono::year_month_day ymd{day};
  const std::chrono::hh_mm_ss hms{s - day};
  return {static_cast<int>(ymd.year()),
          static_cast<unsigned>(ymd.month()),
          static_cast<unsigned>(ymd.day()),
          std::chrono::weekday(day).c_encoding(),
          static_cast<unsigned>(hms.hours().count()),
          static_cast<unsigned>(hms.minutes().count()),
          static_cast<unsigned>(hms.seconds().count())};
}

long OffsetOfCivil(const CivilTime& local, std::int64_t secs) {
  const sys_days day{std::chrono::year(local.year) / std::chrono::month(local.month) / std::chrono::day(local.day)};
  // Reading the local fields as if they were UTC and subtracting the true instant leaves the
  // offset. For example, local 01:00 on 1970-01-01 at instant 0 gives 3600.
  const std::int64_t asUTC = std::chrono::duration_cast<seconds>(day.time_since_epoch()).count() +
                             std::int64_t{local.hour} * 3600 + std::int64_t{local.minute} * 60 + local.second;
  return static_cast<long>(asUTC - secs);
}

}  // namespace vel::timeutil::internal
