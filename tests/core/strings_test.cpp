// An answer body as an error line shows it: whole up to the limit, else cut at
// a character and told how many bytes were left out.
#include "core/strings.h"

#include <gtest/gtest.h>

#include <string>

namespace vel::core {
namespace {

std::string Repeat(char c, std::size_t n) { return std::string(n, c); }

// With a 300-byte limit: 299 "a", a two-byte "é" and 9 "b" make 310 bytes, and the "é" cannot be
// split, so 299 bytes are kept and 11 are left out. In the white-space case, leading blanks go and
// inner runs become one space, so "<p> " plus 296 "x" fill 300 and 104 "x" remain. At the cut, the
// run " \r\n" is dropped and counted as its 3 original bytes plus 10, giving 13.
TEST(ShownBody, CutAtACharacterWithTheBytesLeftOut) {
  static_assert(kShownBodyBytes == 300);
  // The ellipsis and opening parenthesis that precede the count of bytes left out.
  const std::string dots = "\u2026 (";
  struct Case {
    const char* what;
    std::string body;
    std::string shown;
  };
  const Case cases[] = {
      {"exactly at the limit: whole, line ends and all", "a\nb" + Repeat('c', 297), "a\nb" + Repeat('c', 297)},
      {"one over", Repeat('a', 301), Repeat('a', 300) + dots + "1 more byte)"},
      {"a two-byte character across the cut", Repeat('a', 299) + "\u00e9" + Repeat('b', 9),
       Repeat('a', 299) + dots + "11 more bytes)"},
      {"a four-byte character across the cut", Repeat('a', 298) + "\U0001F600" + Repeat('b', 10),
       Repeat('a', 298) + dots + "14 more bytes)"},
      {"a character that ends at the limit", Repeat('a', 298) + "\u00e9" + Repeat('b', 10),
       Repeat('a', 298) + "\u00e9" + dots + "10 more bytes)"},
      {"white space runs shown as one space", "  <p>\n\n  " + Repeat('x', 400),
       "<p> " + Repeat('x', 296) + dots + "104 more bytes)"},
      {"white space at the cut counts as left out", Repeat('a', 299) + " \r\n" + Repeat('b', 10),
       Repeat('a', 299) + dots + "13 more bytes)"},
      {"only white space after the limit: nothing left out", Repeat('a', 300) + " \n ", Repeat('a', 300)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(ShownBody(c.body), c.shown);
  }
}

}  // namespace
}  // namespace vel::core
