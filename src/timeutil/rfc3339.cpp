/*
 * Formats instants as RFC 3339 stamps in UTC or the local zone, and parses such stamps back.
 * Formatting drops sub-second parts and shifts the second count by the offset. It then writes that
 * count's UTC civil fields with the offset as a suffix. Parsing checks the fixed-width date and
 * time, reads an optional fraction and a Z or ±hh:mm offset, then converts to seconds and refuses
 * counts the nanosecond TimePoint cannot hold.
 */
#include <cstdint>
#include <cstdio>
#include <limits>

#include "core/format.h"
#include "timeutil/localzone.h"
#include "timeutil/timeutil.h"

namespace vel::timeutil {
namespace {

using std::chrono::floor;
using std::chrono::seconds;
using std::chrono::sys_days;

// Civil fields of a second count already shifted into the wanted zone.
std::string FormatCivil(std::int64_t secs, long offset) {
  const internal::CivilTime c = internal::CivilFromSeconds(secs);
  char buf[48];
  int n = std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02u:%02u:%02u", c.year, c.month, c.day, c.hour, c.minute,
                        c.second);
  std::string out(buf, static_cast<std::size_t>(n));
  if (offset == 0) return out + "Z";
  // Seconds of an offset are not written; they are truncated toward zero.
  long minutes = offset / 60;
  char sign = '+';
  if (minutes < 0) {
    sign = '-';
    minutes = -minutes;
  }
  // For example, offset -19800 gives minutes -330, flipped to 330 with sign '-', written -05:30.
  std::snprintf(buf, sizeof buf, "%c%02ld:%02ld", sign, minutes / 60, minutes % 60);
  return out + buf;
}

// floor, so an instant half a second before 1970 is second -1, not 0.
std::int64_t WholeSeconds(TimePoint t) { return floor<seconds>(t.time_since_epoch()).count(); }

std::unexpected<Error> Bad(std::string_view text) {
  return Fail(Sprintf("parsing time %q: not an RFC 3339 time", text));
}

// Fixed-width decimal field; false when any character is not a digit.
bool Digits(std::string_view s, std::size_t pos, std::size_t len, int& out) {
  out = 0;
  // The caller must keep pos + len within s; ParseRFC3339 checks the length before each use.
  for (std::size_t i = pos; i < pos + len; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    out = out * 10 + (s[i] - '0');
  }
  return true;
}

}  // namespace

std::string FormatRFC3339Local(TimePoint t) {
  std::int64_t secs = WholeSeconds(t);
  long offset = internal::LocalOffsetSeconds(secs);
  return FormatCivil(secs + offset, offset);
}

std::string FormatRFC3339UTC(TimePoint t) { return FormatCivil(WholeSeconds(t), 0); }

Result<TimePoint> ParseRFC3339(std::string_view text) {
  std::string_view s = text;
  constexpr std::size_t kBase = 19;  // "2006-01-02T15:04:05"
  if (s.size() < kBase) return Bad(text);
  int year, month, day, hour, minute, second;
  if (!Digits(s, 0, 4, year) || !Digits(s, 5, 2, month) || !Digits(s, 8, 2, day) || !Digits(s, 11, 2, hour) ||
      !Digits(s, 14, 2, minute) || !Digits(s, 17, 2, second)) {
    return Bad(text);
  }
  if (s[4] != '-' || s[7] != '-' || s[10] != 'T' || s[13] != ':' || s[16] != ':') return Bad(text);
  std::chrono::year_month_day ymd{std::chrono::year(year), std::chrono::month(static_cast<unsigned>(month)),
                                  std::chrono::day(static_cast<unsigned>(day))};
  // ok() rejects dates such as February 30. The time fields are range-checked by hand, so a leap
  // second 60 is refused.
  if (!ymd.ok() || hour > 23 || minute > 59 || second > 59) return Bad(text);
  s.remove_prefix(kBase);

  std::int64_t nanos = 0;
  // A lone '.' with no digit stays in s and then fails the offset check. Only the first nine
  // fraction digits count: scale reaches 0 after the ninth, so later digits are skipped. For
  // example, ".5" gives 500000000.
  if (s.size() >= 2 && s[0] == '.' && s[1] >= '0' && s[1] <= '9') {
    std::size_t n = 1;
    std::int64_t scale = 100000000;
    for (; n < s.size() && s[n] >= '0' && s[n] <= '9'; ++n) {
      if (scale > 0) {
        nanos += (s[n] - '0') * scale;
        scale /= 10;
      }
    }
    s.remove_prefix(n);
  }

  std::int64_t offset = 0;
  if (s != "Z") {
    int oh, om;
    if (s.size() != 6 || (s[0] != '+' && s[0] != '-') || s[3] != ':' || !Digits(s, 1, 2, oh) ||
        !Digits(s, 4, 2, om) || oh > 23 || om > 59) {
      return Bad(text);
    }
    // For example, "-05:30" gives -19800, and subtracting it turns local 00:00 there into 05:30
    // UTC.
    offset = (oh * 60 + om) * 60;
    if (s[0] == '-') offset = -offset;
  }

  std::int64_t secs = sys_days(ymd).time_since_epoch().count() * std::int64_t{86400} + hour * 3600 + minute * 60 +
                      second - offset;
  // TimePoint counts nanoseconds in 64 bits: about the years 1678 to 2262.
  using Rep = TimePoint::duration::rep;
  constexpr std::int64_t kPerSecond = TimePoint::period::den / TimePoint::period::num;
  // One second of margin on each side keeps the seconds plus up to 999999999 nanoseconds inside
  // the 64-bit count.
  if (secs > std::numeric_limits<Rep>::max() / kPerSecond - 1 || secs < std::numeric_limits<Rep>::min() / kPerSecond + 1) {
    return Fail(Sprintf("parsing time %q: out of range", text));
  }
  auto since = std::chrono::duration_cast<TimePoint::duration>(seconds(secs) + std::chrono::nanoseconds(nanos));
  return TimePoint(since);
}

}  // namespace vel::timeutil
