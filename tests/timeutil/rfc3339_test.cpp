/*
 * Tests the formatting and parsing of RFC 3339 time stamps. ScopedTZ sets the process TZ variable
 * for one scope and restores it afterwards, so that FormatRFC3339Local can be checked against
 * POSIX zone rules. At builds the expected instants from UTC fields. Parsing is checked on
 * accepted and refused texts, and on non-Windows systems local text is parsed back to check that
 * it names the same whole second. On Windows the test checks instead that TZ has no effect on the
 * local zone.
 */
#include <gtest/gtest.h>
#include <time.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "timeutil/timeutil.h"

namespace vel::timeutil {
namespace {

using namespace std::chrono;

// Sets the process time zone for one test; POSIX rules need no zone database.
class ScopedTZ {
 public:
  // Keeps a TZ that is already set so the destructor can restore it. If TZ is absent, old_ stays
  // empty and the destructor unsets the variable.
  explicit ScopedTZ(const char* tz) {
    if (const char* old = std::getenv("TZ")) old_ = old;
    Set(tz);
  }
  ~ScopedTZ() { Set(old_ ? old_->c_str() : nullptr); }

 private:
  static void Set(const char* tz) {
#ifdef _WIN32
    _putenv_s("TZ", tz != nullptr ? tz : "");
    _tzset();
#else
    if (tz != nullptr) {
      setenv("TZ", tz, 1);
    } else {
      unsetenv("TZ");
    }
    // tzset makes the C library reread TZ. Without it, local conversion could keep using the zone
    // it read earlier.
    tzset();
#endif
  }

  std::optional<std::string> old_;
};

// The fields are taken as UTC. Hours, minutes, seconds and nanoseconds are added as durations to
// the day, so they may go past their usual ranges.
TimePoint At(int y, unsigned mo, unsigned d, int h, int mi, int s, std::int64_t ns = 0) {
  sys_days date{year(y) / month(mo) / day(d)};
  return TimePoint(duration_cast<TimePoint::duration>(date.time_since_epoch() + hours(h) + minutes(mi) + seconds(s) +
                                                      nanoseconds(ns)));
}

// Under this rule the expected texts read +01:00 in December and +02:00 in July.
constexpr const char* kBerlin = "CET-1CEST,M3.5.0,M10.5.0/3";

#ifndef _WIN32
// POSIX zone rules (transition dates, <+hhmm> names): the Linux C library's.
TEST(FormatRFC3339, LocalWithOffset) {
  struct Case {
    const char* tz;
    TimePoint t;
    std::string want;
  };
  // "<-0330>3:30" puts the clock 3:30 behind UTC, so 02:00 UTC on 2026-01-01 reads as 22:30 on the
  // day before.
  const Case cases[] = {
      {kBerlin, At(2026, 12, 15, 3, 5, 6), "2026-12-15T04:05:06+01:00"},
      {kBerlin, At(2026, 7, 1, 12, 0, 0), "2026-07-01T14:00:00+02:00"},
      {"UTC0", At(2026, 12, 15, 3, 5, 6), "2026-12-15T03:05:06Z"},
      {"<-0330>3:30", At(2026, 1, 1, 2, 0, 0), "2025-12-31T22:30:00-03:30"},
      {"<+0545>-5:45", At(2026, 12, 31, 20, 0, 0), "2027-01-01T01:45:00+05:45"},
      // Whole seconds: the fraction is cut, also before 1970.
      {"UTC0", At(2026, 3, 4, 5, 6, 7, 999999999), "2026-03-04T05:06:07Z"},
      {"UTC0", TimePoint(milliseconds(-500)), "1969-12-31T23:59:59Z"},
  };
  // Each case gets its own ScopedTZ, whose destructor restores TZ before the next case sets its
  // own.
  for (const auto& c : cases) {
    ScopedTZ tz(c.tz);
    EXPECT_EQ(FormatRFC3339Local(c.t), c.want) << c.tz;
  }
}

#else
// The zone is Windows's own: TZ, in the C runtime's form or as a zone name
// (as Git Bash and CI runners set it), changes nothing.
TEST(FormatRFC3339, LocalWithOffset) {
  // The points are first formatted with TZ unset, and every TZ value below must reproduce exactly
  // those texts.
  const TimePoint points[] = {At(2026, 12, 15, 3, 5, 6), At(2026, 7, 15, 12, 0, 0), At(2026, 12, 31, 20, 0, 0)};
  std::vector<std::string> windows;
  {
    ScopedTZ unset(nullptr);
    for (TimePoint t : points) windows.push_back(FormatRFC3339Local(t));
  }
  for (const char* zone : {"UTC0", "EST5", "XYZ-5:45", "ABC3:30", "Asia/Kolkata", "America/New_York"}) {
    ScopedTZ tz(zone);
    for (std::size_t i = 0; i < std::size(points); ++i) EXPECT_EQ(FormatRFC3339Local(points[i]), windows[i]) << zone;
  }
}
#endif

TEST(FormatRFC3339, UTCIgnoresLocalZone) {
  ScopedTZ tz(kBerlin);
  // The half second is dropped, as in local formatting.
  EXPECT_EQ(FormatRFC3339UTC(At(2026, 12, 15, 3, 5, 6, 500000000)), "2026-12-15T03:05:06Z");
  EXPECT_EQ(FormatRFC3339UTC(At(2024, 2, 29, 23, 59, 59)), "2024-02-29T23:59:59Z");
}

TEST(ParseRFC3339, Accepted) {
  struct Case {
    std::string in;
    TimePoint want;
  };
  // "1969-12-31T23:59:59.25Z" is one second before the epoch plus a quarter second: -1000 + 250 =
  // -750 ms. Digits beyond the ninth are dropped rather than rounded.
  const Case cases[] = {
      {"2026-12-15T03:05:06Z", At(2026, 12, 15, 3, 5, 6)},
      {"2026-12-15T04:05:06+01:00", At(2026, 12, 15, 3, 5, 6)},
      {"2025-12-31T22:30:00-03:30", At(2026, 1, 1, 2, 0, 0)},
      {"2026-12-15T03:05:06.5Z", At(2026, 12, 15, 3, 5, 6, 500000000)},
      {"2026-12-15T03:05:06.123456789+00:00", At(2026, 12, 15, 3, 5, 6, 123456789)},
      {"2026-12-15T03:05:06.1234567899Z", At(2026, 12, 15, 3, 5, 6, 123456789)},
      {"2024-02-29T00:00:00Z", At(2024, 2, 29, 0, 0, 0)},
      {"1969-12-31T23:59:59.25Z", TimePoint(milliseconds(-750))},
  };
  for (const auto& c : cases) {
    auto r = ParseRFC3339(c.in);
    ASSERT_TRUE(r.has_value()) << c.in << ": " << r.error().Message();
    EXPECT_EQ(*r, c.want) << c.in;
  }
}

TEST(ParseRFC3339, Refused) {
  // Only the full form is accepted: uppercase T and Z, a colon in the offset, two-digit fields and
  // a four-digit year. Dates are checked against the calendar.
  const char* cases[] = {
      "",
      "2026-12-15",
      "2026-12-15T04:05:06",         // no zone
      "2026-12-15 04:05:06Z",
      "2026-12-15t04:05:06Z",
      "2026-12-15T04:05:06z",
      "2026-12-15T04:05:06+0100",
      "2026-12-15T04:05:06+01",
      "2026-12-15T04:05:06+24:00",
      "2026-12-15T04:05:06.Z",
      "2026-12-15T04:05:06Z\n",      // the whole text must be the time stamp
      "2026-12-15T04:05:06+01:00 ",
      "2026-13-15T04:05:06Z",
      "2026-02-29T04:05:06Z",        // not a leap year
      "2026-12-15T24:00:00Z",
      "2026-12-15T04:60:00Z",
      "2026-12-15T04:05:60Z",        // no leap seconds
      "2026-1-15T04:05:06Z",
      "+026-12-15T04:05:06Z",
      "9999-12-31T23:59:59Z",        // beyond what the clock type holds
  };
  for (const char* c : cases) {
    auto r = ParseRFC3339(c);
    EXPECT_FALSE(r.has_value()) << c;
  }
}

#ifndef _WIN32
TEST(RFC3339, LocalTextParsesBackToSameSecond) {
  // The points straddle the 2026 changes in kBerlin. 00:59:59 and 01:00 UTC on March 29 are the
  // last second of +01:00 and the first of +02:00. 00:30 and 01:30 UTC on October 25 both read
  // 02:30 locally and are told apart only by their offset. The 1 ns in the last point is dropped
  // from the text, hence the floor in the check.
  const TimePoint points[] = {At(2026, 3, 29, 0, 59, 59), At(2026, 3, 29, 1, 0, 0), At(2026, 10, 25, 0, 30, 0),
                              At(2026, 10, 25, 1, 30, 0), At(2000, 1, 1, 0, 0, 0, 1)};
  for (const char* zone : {kBerlin, "UTC0", "<-0330>3:30", "EST5EDT,M3.2.0,M11.1.0"}) {
    ScopedTZ tz(zone);
    for (TimePoint t : points) {
      std::string text = FormatRFC3339Local(t);
      auto back = ParseRFC3339(text);
      ASSERT_TRUE(back.has_value()) << text;
      EXPECT_EQ(*back, floor<seconds>(t)) << zone << " " << text;
    }
  }
}

#endif

}  // namespace
}  // namespace vel::timeutil
