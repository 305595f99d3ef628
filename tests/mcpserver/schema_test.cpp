/*
 * Checks three things together. First, the JSON schema generated from input record descriptions.
 * Second, validation of argument JSON against that schema. Third, decoding of valid arguments into
 * the record, plus the exact integer conversion behind integer members. Sample holds one member of
 * each supported kind. It nests Repo, described as an input record, and Member, described only by
 * its JSON field table, so both routes into a nested schema are covered. DecodeInput is exercised
 * after Validate in the decode tests, so it gets arguments the schema already accepts.
 */
#include "json/record_impl.h"
#include "mcpserver/schema.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "json/record.h"
#include "json/value.h"
#include "mcpserver/protocol.h"

namespace vel::mcpserver {
namespace {

using testing::Compact;
using testing::MustParse;

// A nested API record described by its JSON table only: "Always" members are required.
struct Member {
  std::string UserID;
  std::string AccessLevel;
  std::string Note;
};
// "Always" members land in the nested schema's required list. The SkipEmpty note is a property but
// is not required.
VEL_JSON_FIELDS(Member, VEL_FIELD("userId", UserID, Always), VEL_FIELD("accessLevel", AccessLevel, Always),
                VEL_FIELD("note", Note, SkipEmpty))
VEL_JSON_CODEC(Member)

struct Repo {
  std::string Type;
  // An optional bool gives type ["boolean","null"], and decoding leaves it empty when the member
  // is absent.
  std::optional<bool> Enabled;
};
// A Required field with a description gets both in the schema. An Optional field without one gets
// neither.
VEL_MCP_INPUT(Repo, VEL_MCP_FIELD("type", Type, Required, "kind of component"),
              VEL_MCP_FIELD("enabled", Enabled, Optional))

// Every kind of member an input record may have.
struct Sample {
  std::string Name;
  // A plain bool, not optional, accepts only "boolean": null is refused for it.
  bool Confirm = false;
  std::int64_t Count = 0;
  // An int member is range-checked against int, so 2147483648 is refused even though it fits the
  // int64 Count.
  int Small = 0;
  std::optional<std::string> Label;
  std::optional<std::int64_t> Port;
  // A vector accepts null although it is not declared optional, while the map on the next line
  // accepts only an object.
  std::vector<std::string> Tags;
  std::map<std::string, std::string> Config;
  std::optional<std::map<std::string, std::string>> Extra;
  std::vector<Repo> Repos;
  // A json::List keeps absent and null apart from an empty list, as the nil test below checks.
  json::List<Member> Members;
  // An optional record inlines the nested object schema with "null" added to its type.
  std::optional<Repo> Main;
};
// Schema properties follow the order of this list, not the order of the struct members.
VEL_MCP_INPUT(Sample, VEL_MCP_FIELD("name", Name, Required, "one of: a, b"),
              VEL_MCP_FIELD("confirm", Confirm, Optional), VEL_MCP_FIELD("count", Count, Optional),
              VEL_MCP_FIELD("small", Small, Optional), VEL_MCP_FIELD("label", Label, Optional),
              VEL_MCP_FIELD("port", Port, Optional), VEL_MCP_FIELD("tags", Tags, Optional, "labels"),
              VEL_MCP_FIELD("config", Config, Optional), VEL_MCP_FIELD("extra", Extra, Optional),
              VEL_MCP_FIELD("repos", Repos, Optional), VEL_MCP_FIELD("members", Members, Optional),
              VEL_MCP_FIELD("main", Main, Optional))

struct Empty {};
// A record with no fields gives a schema with neither properties nor required.
VEL_MCP_INPUT(Empty)

TEST(InputSchema, EveryFieldKindInDeclaredOrder) {
  // Note "config" alone among the collections has no null in its type.
  const char* want = R"({
    "type": "object",
    "properties": {
      "name": {"type": "string", "description": "one of: a, b"},
      "confirm": {"type": "boolean"},
      "count": {"type": "integer"},
      "small": {"type": "integer"},
      "label": {"type": ["string", "null"]},
      "port": {"type": ["integer", "null"]},
      "tags": {"type": ["array", "null"], "description": "labels", "items": {"type": "string"}},
      "config": {"type": "object", "additionalProperties": {"type": "string"}},
      "extra": {"type": ["object", "null"], "additionalProperties": {"type": "string"}},
      "repos": {"type": ["array", "null"], "items": {
        "type": "object",
        "properties": {
          "type": {"type": "string", "description": "kind of component"},
          "enabled": {"type": ["boolean", "null"]}
        },
        "required": ["type"],
        "additionalProperties": false}},
      "members": {"type": ["array", "null"], "items": {
        "type": "object",
        "properties": {
          "userId": {"type": "string"},
          "accessLevel": {"type": "string"},
          "note": {"type": "string"}
        },
        "required": ["userId", "accessLevel"],
        "additionalProperties": false}},
      "main": {"type": ["object", "null"],
        "properties": {
          "type": {"type": "string", "description": "kind of component"},
          "enabled": {"type": ["boolean", "null"]}
        },
        "required": ["type"],
        "additionalProperties": false}
    },
    "required": ["name"],
    "additionalProperties": false
  })";
  // Compared as written text, so member order counts too.
  EXPECT_EQ(Compact(SchemaJSON(InputSchema<Sample>())), Compact(MustParse(want)));
}

// Even without properties, additionalProperties is false, so any argument is refused.
TEST(InputSchema, EmptyRecordIsAClosedObject) {
  EXPECT_EQ(Compact(SchemaJSON(InputSchema<Empty>())), R"({"type":"object","additionalProperties":false})");
}

TEST(Validate, Complaints) {
  struct Case {
    const char* args;
    // An empty complaint marks arguments that must validate.
    const char* complaint;  // empty: valid
  };
  // Nested complaints name their path: "[i]" for a list index, ".key" for a map key or object
  // member. Integers accept 5.0 and 1e2 when whole and in range; 1.5 is refused as not whole, and
  // 1e30 as out of range.
  const Case cases[] = {
      {R"({"name":"x"})", ""},
      {R"({"name":"x","label":null,"port":null,"tags":null,"extra":null,"repos":null,"main":null})", ""},
      {R"({"name":"x","count":5.0,"small":1e2,"port":-9223372036854775808})", ""},
      {R"({"name":"x","config":{},"repos":[],"members":[{"userId":"u","accessLevel":"a"}]})", ""},
      {R"({})", R"(missing required property "name")"},
      {R"({"name":"x","extra2":1})", R"(unexpected property "extra2")"},
      {R"({"name":5})", R"(property "name": got number, want string)"},
      {R"({"name":null})", R"(property "name": got null, want string)"},
      {R"({"name":"x","confirm":"yes"})", R"(property "confirm": got string, want boolean)"},
      {R"({"name":"x","label":true})", R"(property "label": got boolean, want string or null)"},
      {R"({"name":"x","count":1.5})", R"(property "count": 1.5 is not a whole number)"},
      {R"({"name":"x","count":1e30})", R"(property "count": 1e30 is out of range for an integer)"},
      {R"({"name":"x","count":9223372036854775808})",
       R"(property "count": 9223372036854775808 is out of range for an integer)"},
      {R"({"name":"x","small":2147483648})", R"(property "small": 2147483648 is out of range for an integer)"},
      {R"({"name":"x","count":"5"})", R"(property "count": got string, want integer)"},
      {R"({"name":"x","tags":["a",1]})", R"(property "tags[1]": got number, want string)"},
      {R"({"name":"x","config":{"k":1}})", R"(property "config.k": got number, want string)"},
      {R"({"name":"x","repos":[{"type":"app"},{}]})", R"(property "repos[1]": missing required property "type")"},
      {R"({"name":"x","repos":[{"type":"app","x":1}]})", R"(property "repos[0]": unexpected property "x")"},
      {R"({"name":"x","members":[{"userId":"u"}]})",
       R"(property "members[0]": missing required property "accessLevel")"},
      {R"({"name":"x","main":{"type":"app","enabled":"no"}})",
       R"(property "main.enabled": got string, want boolean or null)"},
      {R"([])", "got array, want object"},
      {R"("x")", "got string, want object"},
  };
  const Schema schema = InputSchema<Sample>();
  for (const Case& c : cases) {
    auto r = Validate(schema, MustParse(c.args));
    // Tests the first character so the empty literal needs no string comparison.
    if (c.complaint[0] == '\0') {
      EXPECT_TRUE(r.has_value()) << c.args << ": " << r.error().Message();
    } else {
      // ASSERT stops at the first wrongly accepted case, since r.error() below would not be valid
      // on a value.
      ASSERT_FALSE(r.has_value()) << c.args;
      EXPECT_EQ(r.error().Message(), c.complaint) << c.args;
    }
  }
}

// Also shows decoding converts values: "count":1e2 becomes 100. "port":null and an absent "extra"
// both leave the optionals empty.
TEST(DecodeInput, FillsEveryKind) {
  json::Value args = MustParse(R"({"name":"n","confirm":true,"count":1e2,"small":-7,"label":"l","port":null,
    "tags":["a","b"],"config":{"k":"v"},"repos":[{"type":"app","enabled":false}],
    "members":[{"userId":"u","accessLevel":"maintainer"}],"main":{"type":"backend"}})");
  ASSERT_TRUE(Validate(InputSchema<Sample>(), args).has_value());
  Sample s;
  ASSERT_TRUE(DecodeInput(args, s).has_value());
  EXPECT_EQ(s.Name, "n");
  EXPECT_TRUE(s.Confirm);
  EXPECT_EQ(s.Count, 100);
  EXPECT_EQ(s.Small, -7);
  EXPECT_EQ(s.Label, "l");
  EXPECT_FALSE(s.Port.has_value());
  EXPECT_EQ(s.Tags, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(s.Config, (std::map<std::string, std::string>{{"k", "v"}}));
  EXPECT_FALSE(s.Extra.has_value());
  ASSERT_EQ(s.Repos.size(), 1u);
  EXPECT_EQ(s.Repos[0].Type, "app");
  EXPECT_EQ(s.Repos[0].Enabled, false);
  ASSERT_EQ(s.Members.size(), 1u);
  EXPECT_EQ(s.Members[0].AccessLevel, "maintainer");
  ASSERT_TRUE(s.Main.has_value());
  EXPECT_EQ(s.Main->Type, "backend");
  EXPECT_FALSE(s.Main->Enabled.has_value());
}

// Only a present list, even an empty one, is not nil. Absent and null decode the same way.
TEST(DecodeInput, ListNilOnlyWhenAbsentOrNull) {
  Sample absent, null, empty;
  ASSERT_TRUE(DecodeInput(MustParse(R"({"name":"x"})"), absent).has_value());
  ASSERT_TRUE(DecodeInput(MustParse(R"({"name":"x","members":null})"), null).has_value());
  ASSERT_TRUE(DecodeInput(MustParse(R"({"name":"x","members":[]})"), empty).has_value());
  EXPECT_TRUE(absent.Members.IsNil());
  EXPECT_TRUE(null.Members.IsNil());
  EXPECT_FALSE(empty.Members.IsNil());
}

// WholeNumber works on the literal text, so scaling by the exponent is exact.
// "92233720368547758.07e2" is exactly INT64_MAX, "100e-2" is 1, and a zero with a huge exponent
// stays 0.
TEST(WholeNumber, ExactForAnyLiteral) {
  constexpr std::int64_t kMin = INT64_MIN, kMax = INT64_MAX;
  struct Case {
    const char* literal;
    std::optional<std::int64_t> want;  // nothing: refused
  };
  const Case cases[] = {
      {"5", 5},
      {"-0", 0},
      {"5.0", 5},
      {"1e2", 100},
      {"1.5e1", 15},
      {"100e-2", 1},
      {"0e999999999999", 0},
      {"0.000", 0},
      {"9223372036854775807", kMax},
      {"-9223372036854775808", kMin},
      {"92233720368547758.07e2", kMax},
      {"1.5", std::nullopt},
      {"1e-1", std::nullopt},
      {"9223372036854775808", std::nullopt},
      {"-9223372036854775809", std::nullopt},
      {"18446744073709551616", std::nullopt},
      {"1e30", std::nullopt},
      {"1e999999999999999999999", std::nullopt},
      {"1234567890123456789000e-3", 1234567890123456789},
  };
  for (const Case& c : cases) {
    // NumberLiteral keeps the number's text, so large and fractional forms reach WholeNumber
    // unrounded.
    auto got = WholeNumber(json::Value::NumberLiteral(c.literal), kMin, kMax);
    if (c.want) {
      ASSERT_TRUE(got.has_value()) << c.literal << ": " << got.error().Message();
      EXPECT_EQ(*got, *c.want) << c.literal;
    } else {
      EXPECT_FALSE(got.has_value()) << c.literal << " gave " << (got ? *got : 0);
    }
  }
  // Numbers built in code go through the same checks.
  EXPECT_EQ(WholeNumber(json::Value(3.0), kMin, kMax).value_or(0), 3);
  // 9.3e18 is above INT64_MAX, about 9.22e18, so it is refused.
  EXPECT_FALSE(WholeNumber(json::Value(9.3e18), kMin, kMax).has_value());
  // The bounds are the caller's: 300 fits int64 but not -128..127.
  EXPECT_FALSE(WholeNumber(json::Value(std::int64_t{300}), -128, 127).has_value());
}

}  // namespace
}  // namespace vel::mcpserver
