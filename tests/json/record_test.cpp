/*
 * Tests the record codec in both directions. Marshal, and Encode followed by Write, turn records
 * into text; Unmarshal (through a value tree) and Read (straight from text) turn text back, and
 * each test checks either the exact output or the decoded members. Records come from the shared
 * Sample fixture and two local ones. Extended's field table mixes base and derived members out of
 * memory order, and Listed is declared from nested member lists. The checks cover the Always,
 * SkipEmpty and Optional write rules, indentation, key sorting of maps and generic objects, and
 * error texts that name the member path and the expected type.
 */
#include "json/record.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/format.h"
#include "json/record_fixture.h"
#include "json/record_impl.h"
#include "json/straight.h"

namespace vel::json {
namespace {

using fixture::Code;
using fixture::Membership;
using fixture::MustParse;
using fixture::Sample;

// A record that extends another: its table names members of both, out of
// their order in memory, so each must be found in its own place.
struct Ranked {
  std::string kind;
  int rank = 0;
};
// Extended inherits kind and rank, but the table below lists note first and on last, so the
// written order follows the table rather than the memory layout.
struct Extended : Ranked {
  bool on = false;
  std::string note;
};
// rank is SkipEmpty, so a zero rank would be left out of the text; the test sets it to 3 so that
// all four members appear.
VEL_JSON_FIELDS(Extended, VEL_FIELD("note", note, Always), VEL_FIELD("kind", kind, Always),
                VEL_FIELD("rank", rank, SkipEmpty), VEL_FIELD("on", on, Always))
VEL_JSON_CODEC(Extended)

// A record declared by member lists, one nested in the other; one member
// sent under a name of its own.
#define LISTED_TAIL_MEMBERS(X) X(List<std::string>, tags, SkipEmpty) X(int, rank, Always, "rank_value")
#define LISTED_MEMBERS(X)                                                        \
  X(std::string, id, Always) X(std::optional<std::string>, note, Optional) LISTED_TAIL_MEMBERS(X)
struct Listed {
  // The aggregate initializers in the tests show the declared order: id, note, tags, then rank.
  VEL_JSON_MEMBERS(LISTED_MEMBERS)
};
// The same list drives the codec table, so rank is both written and read under rank_value.
VEL_JSON_RECORD(Listed, LISTED_MEMBERS)
VEL_JSON_CODEC(Listed)

TEST(Record, EmptyRecordFollowsWriteRules) {
  Sample s;
  s.tags.MarkNonNil();     // empty, not absent
  s.labels.emplace();      // present but empty: still left out
  // Indented output uses two spaces per level. Always members are written at their zero values,
  // absent optional ones as null, and owner shows only role because its admin member is left out
  // when false. code is written through its custom encoder as C0.
  EXPECT_EQ(Marshal(s),
            "{\n"
            "  \"id\": \"\",\n"
            "  \"flag\": false,\n"
            "  \"count\": 0,\n"
            "  \"ratio\": 0,\n"
            "  \"description\": null,\n"
            "  \"members\": null,\n"
            "  \"tags\": [],\n"
            "  \"meta\": null,\n"
            "  \"scores\": {},\n"
            "  \"raw\": null,\n"
            "  \"owner\": {\n"
            "    \"role\": \"\"\n"
            "  },\n"
            "  \"code\": \"C0\",\n"
            "  \"spare\": null\n"
            "}");
}

TEST(Record, FullRecordEncodesEveryMemberType) {
  Sample s;
  s.id = "p<1>";
  s.note = "n";
  s.flag = true;
  s.hidden = true;
  s.count = -3;
  s.big = 9007199254740993;
  s.ratio = 0.25;
  s.description = "";
  s.label = "";
  s.enabled = false;
  // The second element's admin is false, so it is dropped from that object.
  s.members = List<Membership>{{"admin", true}, {"dev", false}};
  s.tags = List<std::string>{"b", "a"};
  s.skipped = List<int>{7};
  s.meta = MustParse(R"({"z":1,"a":{"y":2.50,"b":[3,1e2]}})");
  s.extra = Value::Object();
  s.labels = std::map<std::string, std::string>{{"zone", "eu"}, {"app", "x"}};
  s.scores = {{"b", 2}, {"a", 1}};
  s.raw = MustParse(R"({"z":1.0,"a":[]})");
  s.owner = {"lead", true};
  s.code = {7};
  // code and spare go through a custom encoder that writes C followed by n.
  s.spare = Code{9};
  EXPECT_EQ(Marshal(s, {.indent = 0}),
            R"({"id":"p\u003c1\u003e","note":"n","flag":true,"hidden":true,"count":-3,"big":9007199254740993,)"
            R"("ratio":0.25,"description":"","label":"","enabled":false,)"
            R"("members":[{"role":"admin","admin":true},{"role":"dev"}],"tags":["b","a"],"skipped":[7],)"
            R"("meta":{"a":{"b":[3,100],"y":2.5},"z":1},"extra":{},"labels":{"app":"x","zone":"eu"},)"
            R"("scores":{"a":1,"b":2},"raw":{"z":1.0,"a":[]},"owner":{"role":"lead","admin":true},)"
            R"("code":"C7","spare":"C9"})");
}

// The same text must come out of Marshal and of Encode then Write. It must also read back through
// the tree path, the straight reader, and with member names in other letter case.
TEST(Record, MembersOfABaseRecordInTheirPlaces) {
  Extended e;
  e.kind = "k";
  e.rank = 3;
  e.on = true;
  e.note = "n";
  const std::string text = R"({"note":"n","kind":"k","rank":3,"on":true})";
  EXPECT_EQ(Marshal(e, {.indent = 0}), text);
  EXPECT_EQ(Write(Encode(e), {.indent = 0}), text);
  struct Case {
    const char* name;
    Result<Extended> got;
  };
  // NOTE and Kind match note and kind only through case folding.
  const Case cases[] = {
      {"tree", Unmarshal<Extended>(text)},
      {"straight", Read<Extended>(text)},
      {"lenient names", Read<Extended>(R"({"NOTE":"n","Kind":"k","rank":3,"on":true})")},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(c.got.has_value()) << c.name;
    EXPECT_EQ(c.got->kind, "k") << c.name;
    EXPECT_EQ(c.got->rank, 3) << c.name;
    EXPECT_TRUE(c.got->on) << c.name;
    EXPECT_EQ(c.got->note, "n") << c.name;
  }
}

TEST(Record, ListedMembersKeepOrderNamesAndRules) {
  struct Case {
    const char* name;
    Listed in;
    const char* text;
  };
  const Case cases[] = {
      {"empty", {}, R"({"id":"","rank_value":0})"},
      {"full", {"a", "", List<std::string>{"t"}, 2}, R"({"id":"a","note":"","tags":["t"],"rank_value":2})"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Marshal(c.in, {.indent = 0}), c.text) << c.name;
    // Decoding then re-encoding must give the same text, so an absent note stays absent and an
    // empty-string note stays present.
    auto back = Unmarshal<Listed>(c.text);
    ASSERT_TRUE(back.has_value()) << c.name;
    EXPECT_EQ(Marshal(*back, {.indent = 0}), c.text) << c.name;
  }
  // The member's own name is not the one it is read by.
  auto other = Unmarshal<Listed>(R"({"rank":5})");
  ASSERT_TRUE(other.has_value());
  // rank is read only under rank_value, so the plain name is ignored like any unknown one and rank
  // keeps 0.
  EXPECT_EQ(other->rank, 0);
}

TEST(Record, SkipEmptyLeavesOutEmptyContainers) {
  Sample s;
  s.skipped.MarkNonNil();  // empty list: left out like an absent one
  s.labels = std::map<std::string, std::string>{};
  // meta is written as {} once present, since it is written even when absent (as null in the
  // empty-record test).
  s.meta = Value::Object();
  s.extra = Value::Object();  // Optional: present empty object is written
  std::string out = Marshal(s, {.indent = 0});
  EXPECT_EQ(out.find("skipped"), std::string::npos);
  EXPECT_EQ(out.find("labels"), std::string::npos);
  EXPECT_NE(out.find(R"("meta":{})"), std::string::npos);
  EXPECT_NE(out.find(R"("extra":{})"), std::string::npos);
}

// Text already in write order and form reads and writes back byte for byte: explicit nulls
// survive, tags:[] stays an empty non-nil list, and raw keeps its mixed array.
TEST(Record, RoundTripsThroughText) {
  const std::string text =
      R"({"id":"x","flag":true,"count":2,"ratio":1.5,"description":null,"label":"","members":[{"role":"r"}],)"
      R"("tags":[],"meta":{"k":"v"},"scores":{"a":1},"raw":[1,"2"],"owner":{"role":"o"},"code":"C3","spare":null})";
  auto s = Unmarshal<Sample>(text);
  ASSERT_TRUE(s.has_value()) << s.error().Message();
  EXPECT_EQ(Marshal(*s, {.indent = 0}), text);
}

TEST(Record, LenientDecoding) {
  struct Case {
    const char *name, *in;
    void (*check)(const Sample&);
  };
  static constexpr Case cases[] = {
      {"exact name beats a case-insensitive one, either order", R"({"ID":"fold","id":"exact","Id":"fold2"})",
       [](const Sample& s) { EXPECT_EQ(s.id, "exact"); }},
      {"case-insensitive match, last one wins", R"({"ID":"a","Id":"b","COUNT":4})",
       [](const Sample& s) {
         // With no exact id, the later case-insensitive match Id overrides ID.
         EXPECT_EQ(s.id, "b");
         EXPECT_EQ(s.count, 4);
       }},
      {"unknown members ignored", R"({"zzz":{"deep":[1]},"id":"a","other":null})",
       [](const Sample& s) { EXPECT_EQ(s.id, "a"); }},
      {"missing members stay empty or absent", R"({})",
       [](const Sample& s) {
         EXPECT_EQ(s.id, "");
         EXPECT_FALSE(s.description.has_value());
         EXPECT_TRUE(s.members.IsNil());
         EXPECT_FALSE(s.meta.has_value());
         EXPECT_FALSE(s.labels.has_value());
       }},
      {"null leaves plain members empty and optional ones absent",
       R"({"id":null,"count":null,"flag":null,"ratio":null,"description":null,"label":null,"members":null,)"
       R"("meta":null,"labels":null,"scores":null,"owner":null,"raw":null,"code":null,"spare":null})",
       [](const Sample& s) {
         EXPECT_EQ(s.id, "");
         EXPECT_EQ(s.count, 0);
         EXPECT_FALSE(s.description.has_value());
         EXPECT_FALSE(s.label.has_value());
         EXPECT_TRUE(s.members.IsNil());
         EXPECT_FALSE(s.meta.has_value());
         EXPECT_FALSE(s.labels.has_value());
         // raw is a plain Value, so null decodes to a null value rather than to an absent one.
         EXPECT_TRUE(s.raw.IsNull());
         EXPECT_FALSE(s.spare.has_value());
       }},
      {"present empty values", R"({"description":"","label":"","enabled":false,"members":[],"labels":{}})",
       [](const Sample& s) {
         EXPECT_EQ(s.description, std::optional<std::string>(""));
         EXPECT_EQ(s.enabled, std::optional<bool>(false));
         EXPECT_FALSE(s.members.IsNil());
         ASSERT_TRUE(s.labels.has_value());
         EXPECT_TRUE(s.labels->empty());
       }},
      {"generic objects hold doubles, raw values keep their text",
       R"({"meta":{"n":10,"l":[1]},"raw":{"n":10}})",
       [](const Sample& s) {
         ASSERT_TRUE(s.meta.has_value());
         // Numbers inside the generic meta object become Double, while raw keeps a Number holding
         // its text.
         EXPECT_EQ(s.meta->Find("n")->GetKind(), Value::Kind::Double);
         EXPECT_EQ(s.meta->Find("l")->Items()[0].GetKind(), Value::Kind::Double);
         EXPECT_EQ(s.raw.Find("n")->GetKind(), Value::Kind::Number);
       }},
      {"numbers at the edges of their types",
       R"({"big":-9223372036854775808,"count":2147483647,"ratio":1e-400,"scores":{"x":-1}})",
       [](const Sample& s) {
         EXPECT_EQ(s.big, std::numeric_limits<std::int64_t>::min());
         EXPECT_EQ(s.count, 2147483647);
         // 1e-400 is below the smallest double and reads as 0 instead of failing, unlike 1e400
         // among the decode errors.
         EXPECT_EQ(s.ratio, 0.0);
         EXPECT_EQ(s.scores.at("x"), -1);
       }},
      {"a double field takes any number", R"({"ratio":7})", [](const Sample& s) { EXPECT_EQ(s.ratio, 7.0); }},
      {"custom decoder", R"({"code":"C12","spare":"C5"})",
       [](const Sample& s) {
         EXPECT_EQ(s.code.n, 12);
         ASSERT_TRUE(s.spare.has_value());
         EXPECT_EQ(s.spare->n, 5);
       }},
  };
  // SCOPED_TRACE tags every failure inside check with the case name.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto s = Unmarshal<Sample>(c.in);
    ASSERT_TRUE(s.has_value()) << s.error().Message();
    c.check(*s);
  }
}

TEST(Record, DecodeErrorsNameFieldAndType) {
  struct Case {
    const char *in, *want;
  };
  static constexpr Case cases[] = {
      {R"({"flag":"yes"})", R"(member "flag" holds a text where true or false is expected)"},
      {R"({"id":5})", R"(member "id" holds a number where a text is expected)"},
      {R"({"Id":true})", R"(member "id" holds true or false where a text is expected)"},
      {R"({"count":1.5})",
       R"(member "count" holds the number 1.5 where an integer from -2147483648 to 2147483647 is expected)"},
      {R"({"count":1e2})",
       R"(member "count" holds the number 1e2 where an integer from -2147483648 to 2147483647 is expected)"},
      {R"({"count":2147483648})",
       R"(member "count" holds the number 2147483648 where an integer from -2147483648 to 2147483647 is expected)"},
      {R"({"big":9223372036854775808})",
       R"(member "big" holds the number 9223372036854775808 where an integer is expected)"},
      {R"({"ratio":1e400})",
       R"(member "ratio" holds the number 1e400 where a number within double precision is expected)"},
      {R"({"ratio":"1"})", R"(member "ratio" holds a text where a number within double precision is expected)"},
      {R"({"description":7})", R"(member "description" holds a number where a text is expected)"},
      {R"({"members":{}})", R"(member "members" holds an object where a list of objects is expected)"},
      {R"({"members":[{"role":"a"},{"role":5}]})", R"(member "members.role" holds a number where a text is expected)"},
      {R"({"owner":{"admin":1}})", R"(member "owner.admin" holds a number where true or false is expected)"},
      {R"({"owner":[]})", R"(member "owner" holds a list where an object is expected)"},
      {R"({"meta":[1]})", R"(member "meta" holds a list where an object is expected)"},
      {R"({"meta":{"a":{"b":1e999}}})",
       R"(member "meta" holds the number 1e999 where a number within double precision is expected)"},
      {R"({"labels":{"a":1}})", R"(member "labels.a" holds a number where a text is expected)"},
      {R"({"labels":"x"})", R"(member "labels" holds a text where an object of texts is expected)"},
      {R"({"scores":{"a":"1"}})",
       R"(member "scores.a" holds a text where an integer from -2147483648 to 2147483647 is expected)"},
      {R"({"tags":[1]})", R"(member "tags" holds a number where a text is expected)"},
      {R"({"code":"X"})", R"(invalid code: "X")"},
      {R"([])", R"(found a list where an object is expected)"},
      {R"({"id":)", "JSON cut short at line 1, column 7: the document is not complete"},
  };
  for (const auto& c : cases) {
    auto s = Unmarshal<Sample>(c.in);
    ASSERT_FALSE(s.has_value()) << c.in;
    EXPECT_EQ(s.error().Message(), c.want) << c.in;
  }
}

TEST(Record, ScalarsAndContainersAtTopLevel) {
  EXPECT_EQ(Marshal(std::map<std::string, std::string>{{"user", "u"}, {"backendUrl", "b"}, {"organization", "o"}}, {}),
            "{\n  \"backendUrl\": \"b\",\n  \"organization\": \"o\",\n  \"user\": \"u\"\n}");
  // A default-built List is nil and writes null, while one built from an empty vector writes [].
  EXPECT_EQ(Marshal(List<int>{}), "null");
  EXPECT_EQ(Marshal(List<int>(std::vector<int>{})), "[]");
  EXPECT_EQ(Marshal(std::uint64_t{18446744073709551615u}), "18446744073709551615");

  auto u = Unmarshal<std::uint64_t>("18446744073709551615");
  ASSERT_TRUE(u.has_value());
  EXPECT_EQ(*u, 18446744073709551615u);
  // A negative number is refused for an unsigned type, and the message gives that type's range.
  auto neg = Unmarshal<std::uint32_t>("-1");
  ASSERT_FALSE(neg.has_value());
  EXPECT_EQ(neg.error().Message(), "found the number -1 where an integer from 0 to 4294967295 is expected");
  auto list = Unmarshal<List<std::int64_t>>("[1,-2,3]");
  ASSERT_TRUE(list.has_value());
  EXPECT_EQ(*list, (List<std::int64_t>{1, -2, 3}));
}

}  // namespace
}  // namespace vel::json
