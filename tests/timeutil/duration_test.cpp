/*
 * Tests the parsing and formatting of signed nanosecond durations. Accepted inputs are checked for
 * their exact count, and refused ones for their exact error text. Formatting is checked against
 * the shortest text for each value. A last test feeds formatted text back through ParseDuration to
 * check that the two functions agree, including at both ends of the int64 range.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "timeutil/timeutil.h"

namespace vel::timeutil {
namespace {

using std::chrono::nanoseconds;
// One second in nanoseconds. kMax is 2562047h47m16.854775807s: 2562047*3600 + 47*60 + 16 =
// 9223372036 whole seconds, plus 854775807 ns.
constexpr std::int64_t kSec = 1000000000;
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();

TEST(ParseDuration, Accepted) {
  struct Case {
    std::string in;
    std::int64_t want;
  };
  // Units add up in any order. "1h2m3.5s" is 3600 + 120 + 3.5 = 3723.5 s, and "3m2h" is 180 + 7200
  // = 7380 s.
  const Case cases[] = {
      {"0", 0},
      {"-0", 0},
      {"+0", 0},
      {"0s", 0},
      {"5s", 5 * kSec},
      {"+5s", 5 * kSec},
      {"-5s", -5 * kSec},
      {"30m", 1800 * kSec},
      {"1m30s", 90 * kSec},
      {"1.5h", 5400 * kSec},
      {"300ms", 300000000},
      {"1h2m3.5s", 3723 * kSec + kSec / 2},
      {"100ns", 100},
      {"2us", 2000},
      {"2\xC2\xB5s", 2000},  // micro sign
      {"2\xCE\xBCs", 2000},  // Greek mu
      {"1.s", kSec},
      {".5s", kSec / 2},
      {"1s1s", 2 * kSec},  // units may repeat and come in any order
      {"3m2h", 7380 * kSec},
      {"0.1234567891s", 123456789},  // digits past nanoseconds are dropped
      {"1.0000000000000000000000001s", kSec},
      {"9223372036854775807ns", kMax},
      {"2562047h47m16.854775807s", kMax},
      {"-9223372036854775808ns", kMin},
      {"-2562047h47m16.854775808s", kMin},
  };
  for (const auto& c : cases) {
    auto r = ParseDuration(c.in);
    // gtest builds the streamed message only when the assertion fails, so r.error() is read only
    // when r holds no value.
    ASSERT_TRUE(r.has_value()) << c.in << ": " << r.error().Message();
    EXPECT_EQ(r->count(), c.want) << c.in;
  }
}

// Messages are compared as whole strings. A number too large for int64 gives the generic
// invalid-duration text, whether it is a single term or a sum of terms that overflows. Bytes that
// are not printable appear hex-escaped inside the quotes.
TEST(ParseDuration, RefusedWithGoTexts) {
  struct Case {
    std::string in, err;
  };
  const Case cases[] = {
      {"", R"(invalid duration "")"},
      {"-", R"(invalid duration "-")"},
      {"s", R"(invalid duration "s")"},
      {".s", R"(invalid duration ".s")"},
      {"--5s", R"(invalid duration "--5s")"},
      {" 5s", R"(invalid duration " 5s")"},
      {"5", R"(missing unit in duration "5")"},
      {"00", R"(missing unit in duration "00")"},
      {"1.5", R"(missing unit in duration "1.5")"},
      {"5s5", R"(missing unit in duration "5s5")"},
      {"1d", R"(unknown unit "d" in duration "1d")"},
      {"5s ", R"(unknown unit "s " in duration "5s ")"},
      {"1h-5m", R"(unknown unit "h-" in duration "1h-5m")"},
      {"1e3s", R"(unknown unit "e" in duration "1e3s")"},
      {"5S", R"(unknown unit "S" in duration "5S")"},
      {"3\xB5s", R"(unknown unit "\xb5s" in duration "3\xb5s")"},
      {"1\"x", R"(unknown unit "\"x" in duration "1\"x")"},
      {"9223372036854775808ns", R"(invalid duration "9223372036854775808ns")"},
      {"2562048h", R"(invalid duration "2562048h")"},
      {"99999999999999999999s", R"(invalid duration "99999999999999999999s")"},
      {"9223372036854775807ns1ns", R"(invalid duration "9223372036854775807ns1ns")"},
      {"-9223372036854775809ns", R"(invalid duration "-9223372036854775809ns")"},
  };
  for (const auto& c : cases) {
    auto r = ParseDuration(c.in);
    // r->count() is read only on failure, that is, only when r unexpectedly holds a value.
    ASSERT_FALSE(r.has_value()) << c.in << " gave " << r->count();
    EXPECT_EQ(r.error().Message(), c.err) << c.in;
  }
}

// From seconds upward the text runs from the hour down and keeps zero parts, so 3600 s gives
// "1h0m0s". Below one second a single unit is used: 1100 ns is 1.1 in microseconds.
TEST(FormatDuration, ShortestTextThatReadsBack) {
  struct Case {
    std::int64_t in;
    std::string want;
  };
  const Case cases[] = {
      {0, "0s"},
      {1, "1ns"},
      {999, "999ns"},
      {1100, "1.1\xC2\xB5s"},
      {2200000, "2.2ms"},
      {300000000, "300ms"},
      {kSec, "1s"},
      {kSec + kSec / 2, "1.5s"},
      {5 * kSec, "5s"},
      {90 * kSec, "1m30s"},
      {245 * kSec + 1000000, "4m5.001s"},
      {480 * kSec + 1, "8m0.000000001s"},
      {3600 * kSec, "1h0m0s"},
      {18367 * kSec + 1000000, "5h6m7.001s"},
      {-1500000000, "-1.5s"},
      {-1, "-1ns"},
      {kMax, "2562047h47m16.854775807s"},
      {kMin, "-2562047h47m16.854775808s"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatDuration(nanoseconds(c.in)), c.want) << c.in;
}

// The round trip includes kMin, whose magnitude is one more than kMax and so has no positive int64
// counterpart.
TEST(FormatDuration, ParsesBack) {
  for (std::int64_t n : {std::int64_t{1}, std::int64_t{1100}, std::int64_t{3723} * kSec + 5, kMax, kMin,
                         -std::int64_t{90} * kSec}) {
    auto r = ParseDuration(FormatDuration(nanoseconds(n)));
    ASSERT_TRUE(r.has_value()) << n;
    EXPECT_EQ(r->count(), n);
  }
}

}  // namespace
}  // namespace vel::timeutil
