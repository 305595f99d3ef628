/*
 * Checks how single path segments are percent-escaped and how BuildPath fills each {} hole in
 * order with one escaped value, refusing values that would not stay a plain segment.
 */
#include <gtest/gtest.h>

#include <string>

#include "velapi/path.h"

namespace vel::velapi {
namespace {

TEST(PathEscape, Segments) {
  struct Case {
    const char* in;
    const char* want;
  };
  const Case cases[] = {
      {"abc-XYZ_09.~", "abc-XYZ_09.~"},
      {"$&+:=@", "$&+:=@"},  // kept inside a segment
      {"a/b c", "a%2Fb%20c"},
      {"?#;,%", "%3F%23%3B%2C%25"},
      {"\"'<>[]{}|\\^`!*()", "%22%27%3C%3E%5B%5D%7B%7D%7C%5C%5E%60%21%2A%28%29"},
      {"\xc3\xa4\n", "%C3%A4%0A"},  // bytes, upper-case hex
      {"..a", "..a"},
  };
  // The input is streamed after the check so that a failing row can be identified.
  for (const Case& c : cases) EXPECT_EQ(PathEscape(c.in), c.want) << c.in;
}

TEST(BuildPath, FillsAndRefuses) {
  // Each pair is a label for error messages and a raw value: "o 1" becomes o%201, and "c/2"
  // becomes c%2F2, so a slash cannot add a path level.
  auto ok = BuildPath("/my/organizations/{}/credentials/{}/x", {{"organization id", "o 1"}, {"credential id", "c/2"}});
  ASSERT_TRUE(ok.has_value());
  EXPECT_EQ(*ok, "/my/organizations/o%201/credentials/c%2F2/x");

  struct Case {
    const char* value;
    const char* error;
  };
  // Only whole-segment dots are refused ("..a" escapes unchanged above), and the message quotes
  // the label that was given.
  const Case refused[] = {
      {"", "organization id is empty"},
      {".", R"(invalid organization id ".")"},
      {"..", R"(invalid organization id "..")"},
  };
  for (const Case& c : refused) {
    auto r = BuildPath("/my/organizations/{}/projects", {{"organization id", c.value}});
    ASSERT_FALSE(r.has_value()) << c.value;
    EXPECT_EQ(r.error().Message(), c.error);
  }
  // The second segment is checked as well.
  EXPECT_FALSE(BuildPath("/a/{}/b/{}", {{"x", "1"}, {"y", ".."}}).has_value());
}

}  // namespace
}  // namespace vel::velapi
