/*
 * Compiles the fixture records' JSON codecs once, writes Code's codec as the text "C<n>", and
 * gives MustParse, which fails the test on unparsable text and returns a default Value.
 */
#include "json/record_fixture.h"

#include <gtest/gtest.h>

#include <string>

#include "json/record_impl.h"

namespace vel::json::fixture {

VEL_JSON_CODEC(Membership)
VEL_JSON_CODEC(Sample)
VEL_JSON_CODEC(SamplePart)

Value JsonEncode(const Code& c) { return Value("C" + std::to_string(c.n)); }
Result<void> JsonDecode(const Value& v, Code& c) {
  // Null leaves c unchanged and succeeds.
  if (v.IsNull()) return {};
  if (!v.IsString() || v.AsString().size() < 2 || v.AsString()[0] != 'C') return Fail("invalid code: " + Write(v));
  c.n = std::stoi(v.AsString().substr(1));
  return {};
}

Value MustParse(std::string_view text) {
  auto v = Parse(text);
  EXPECT_TRUE(v.has_value()) << text;
  return v ? *v : Value();
}

}  // namespace vel::json::fixture
