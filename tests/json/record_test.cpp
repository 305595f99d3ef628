#include "json/record.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "core/format.h"
#include "json/record_impl.h"
#include "json/reference_parse.h"
#include "json/straight.h"

namespace vel::json {
namespace {

struct Membership {
  std::string role;
  bool admin = false;
};
VEL_JSON_FIELDS(Membership, VEL_FIELD("role", role, Always), VEL_FIELD("admin", admin, SkipEmpty))
VEL_JSON_CODEC(Membership)

// A custom type: written as a text "C<n>", read from such a text.
struct Code {
  int n = 0;
};
Value JsonEncode(const Code& c) { return Value("C" + std::to_string(c.n)); }
Result<void> JsonDecode(const Value& v, Code& c) {
  if (v.IsNull()) return {};
  if (!v.IsString() || v.AsString().size() < 2 || v.AsString()[0] != 'C') return Fail("invalid code: " + Write(v));
  c.n = std::stoi(v.AsString().substr(1));
  return {};
}

struct Sample {
  std::string id;
  std::string note;
  bool flag = false;
  bool hidden = false;
  int count = 0;
  std::int64_t big = 0;
  double ratio = 0;
  std::optional<std::string> description;
  std::optional<std::string> label;
  std::optional<bool> enabled;
  List<Membership> members;
  List<std::string> tags;
  List<int> skipped;
  Object meta;
  Object extra;
  StrMap labels;
  std::map<std::string, int> scores;
  Value raw;
  Membership owner;
  Code code;
  std::optional<Code> spare;
};
VEL_JSON_FIELDS(Sample,
                VEL_FIELD("id", id, Always), VEL_FIELD("note", note, SkipEmpty),
                VEL_FIELD("flag", flag, Always), VEL_FIELD("hidden", hidden, SkipEmpty),
                VEL_FIELD("count", count, Always), VEL_FIELD("big", big, SkipEmpty),
                VEL_FIELD("ratio", ratio, Always), VEL_FIELD("description", description, Nullable),
                VEL_FIELD("label", label, Optional), VEL_FIELD("enabled", enabled, Optional),
                VEL_FIELD("members", members, Always), VEL_FIELD("tags", tags, Always),
                VEL_FIELD("skipped", skipped, SkipEmpty), VEL_FIELD("meta", meta, Always),
                VEL_FIELD("extra", extra, Optional), VEL_FIELD("labels", labels, SkipEmpty),
                VEL_FIELD("scores", scores, Always), VEL_FIELD("raw", raw, Always),
                VEL_FIELD("owner", owner, Always), VEL_FIELD("code", code, Always),
                VEL_FIELD("spare", spare, Nullable))
VEL_JSON_CODEC(Sample)

// A record that extends another: its table names members of both, out of
// their order in memory, so each must be found in its own place.
struct Ranked {
  std::string kind;
  int rank = 0;
};
struct Extended : Ranked {
  bool on = false;
  std::string note;
};
VEL_JSON_FIELDS(Extended, VEL_FIELD("note", note, Always), VEL_FIELD("kind", kind, Always),
                VEL_FIELD("rank", rank, SkipEmpty), VEL_FIELD("on", on, Always))
VEL_JSON_CODEC(Extended)

Value MustParse(std::string_view text) {
  auto v = Parse(text);
  EXPECT_TRUE(v.has_value()) << text;
  return v ? *v : Value();
}

TEST(Record, EmptyRecordFollowsWriteRules) {
  Sample s;
  s.tags.MarkNonNil();     // empty, not nil
  s.labels.emplace();      // present but empty: still left out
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
  s.spare = Code{9};
  EXPECT_EQ(Marshal(s, {.indent = 0}),
            R"({"id":"p\u003c1\u003e","note":"n","flag":true,"hidden":true,"count":-3,"big":9007199254740993,)"
            R"("ratio":0.25,"description":"","label":"","enabled":false,)"
            R"("members":[{"role":"admin","admin":true},{"role":"dev"}],"tags":["b","a"],"skipped":[7],)"
            R"("meta":{"a":{"b":[3,100],"y":2.5},"z":1},"extra":{},"labels":{"app":"x","zone":"eu"},)"
            R"("scores":{"a":1,"b":2},"raw":{"z":1.0,"a":[]},"owner":{"role":"lead","admin":true},)"
            R"("code":"C7","spare":"C9"})");
}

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

TEST(Record, SkipEmptyLeavesOutEmptyContainers) {
  Sample s;
  s.skipped.MarkNonNil();  // empty list: left out like a nil one
  s.labels = std::map<std::string, std::string>{};
  s.meta = Value::Object();
  s.extra = Value::Object();  // Optional: present empty object is written
  std::string out = Marshal(s, {.indent = 0});
  EXPECT_EQ(out.find("skipped"), std::string::npos);
  EXPECT_EQ(out.find("labels"), std::string::npos);
  EXPECT_NE(out.find(R"("meta":{})"), std::string::npos);
  EXPECT_NE(out.find(R"("extra":{})"), std::string::npos);
}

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
    std::string name, in;
    std::function<void(const Sample&)> check;
  };
  const Case cases[] = {
      {"exact name beats a case-insensitive one, either order", R"({"ID":"fold","id":"exact","Id":"fold2"})",
       [](const Sample& s) { EXPECT_EQ(s.id, "exact"); }},
      {"case-insensitive match, last one wins", R"({"ID":"a","Id":"b","COUNT":4})",
       [](const Sample& s) {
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
         EXPECT_EQ(s.meta->Find("n")->kind(), Value::Kind::Double);
         EXPECT_EQ(s.meta->Find("l")->Items()[0].kind(), Value::Kind::Double);
         EXPECT_EQ(s.raw.Find("n")->kind(), Value::Kind::Number);
       }},
      {"numbers at the edges of their types",
       R"({"big":-9223372036854775808,"count":2147483647,"ratio":1e-400,"scores":{"x":-1}})",
       [](const Sample& s) {
         EXPECT_EQ(s.big, std::numeric_limits<std::int64_t>::min());
         EXPECT_EQ(s.count, 2147483647);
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
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto s = Unmarshal<Sample>(c.in);
    ASSERT_TRUE(s.has_value()) << s.error().Message();
    c.check(*s);
  }
}

TEST(Record, DecodeErrorsNameFieldAndType) {
  struct Case {
    std::string in, want;
  };
  const Case cases[] = {
      {R"({"flag":"yes"})", R"(json: cannot unmarshal string into field "flag" of type bool)"},
      {R"({"id":5})", R"(json: cannot unmarshal number into field "id" of type string)"},
      {R"({"Id":true})", R"(json: cannot unmarshal bool into field "id" of type string)"},
      {R"({"count":1.5})", R"(json: cannot unmarshal number 1.5 into field "count" of type int)"},
      {R"({"count":1e2})", R"(json: cannot unmarshal number 1e2 into field "count" of type int)"},
      {R"({"count":2147483648})", R"(json: cannot unmarshal number 2147483648 into field "count" of type int)"},
      {R"({"big":9223372036854775808})", R"(json: cannot unmarshal number 9223372036854775808 into field "big" of type int64)"},
      {R"({"ratio":1e400})", R"(json: cannot unmarshal number 1e400 into field "ratio" of type float64)"},
      {R"({"ratio":"1"})", R"(json: cannot unmarshal string into field "ratio" of type float64)"},
      {R"({"description":7})", R"(json: cannot unmarshal number into field "description" of type string)"},
      {R"({"members":{}})", R"(json: cannot unmarshal object into field "members" of type []Membership)"},
      {R"({"members":[{"role":"a"},{"role":5}]})", R"(json: cannot unmarshal number into field "members.role" of type string)"},
      {R"({"owner":{"admin":1}})", R"(json: cannot unmarshal number into field "owner.admin" of type bool)"},
      {R"({"owner":[]})", R"(json: cannot unmarshal array into field "owner" of type Membership)"},
      {R"({"meta":[1]})", R"(json: cannot unmarshal array into field "meta" of type object)"},
      {R"({"meta":{"a":{"b":1e999}}})", R"(json: cannot unmarshal number 1e999 into field "meta" of type float64)"},
      {R"({"labels":{"a":1}})", R"(json: cannot unmarshal number into field "labels" of type string)"},
      {R"({"labels":"x"})", R"(json: cannot unmarshal string into field "labels" of type map[string]string)"},
      {R"({"scores":{"a":"1"}})", R"(json: cannot unmarshal string into field "scores" of type int)"},
      {R"({"tags":[1]})", R"(json: cannot unmarshal number into field "tags" of type string)"},
      {R"({"code":"X"})", R"(invalid code: "X")"},
      {R"([])", R"(json: cannot unmarshal array into value of type Sample)"},
      {R"({"id":)", "unexpected end of JSON input"},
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
  EXPECT_EQ(Marshal(List<int>{}), "null");
  EXPECT_EQ(Marshal(List<int>(std::vector<int>{})), "[]");
  EXPECT_EQ(Marshal(std::uint64_t{18446744073709551615u}), "18446744073709551615");

  auto u = Unmarshal<std::uint64_t>("18446744073709551615");
  ASSERT_TRUE(u.has_value());
  EXPECT_EQ(*u, 18446744073709551615u);
  auto neg = Unmarshal<std::uint32_t>("-1");
  ASSERT_FALSE(neg.has_value());
  EXPECT_EQ(neg.error().Message(), "json: cannot unmarshal number -1 into value of type uint32");
  auto list = Unmarshal<List<std::int64_t>>("[1,-2,3]");
  ASSERT_TRUE(list.has_value());
  EXPECT_EQ(*list, (List<std::int64_t>{1, -2, 3}));
}


// Unmarshal reads records straight from the text; Parse + Decode go through
// the tree. Both must give the same record or the same error, whatever the input.
namespace straight {

std::string Outcome(const Result<Sample>& r) {
  if (!r) return "error: " + r.error().Message();
  return Marshal(*r, {.indent = 0});
}

Result<Sample> ThroughTree(std::string_view text) {
  auto v = Parse(text);
  if (!v) return std::unexpected(v.error());
  return DecodeAs<Sample>(*v);
}

std::string Nested(std::size_t levels) { return std::string(levels, '[') + std::string(levels, ']'); }

// Answers that try every rule of reading: every kind of field, lenient
// names, duplicates, wrong types, unknown nested members, strings to repair,
// huge numbers, syntax errors and nesting at the limit.
const std::vector<std::string>& TrickyAnswers() {
  static const std::vector<std::string> cases = {
      // Plain and complete.
      R"({"id":"a","note":"n","flag":true,"count":3,"big":-9007199254740993,"ratio":0.5,"description":"d",)"
      R"("label":null,"enabled":false,"members":[{"role":"r","admin":true}],"tags":["x","y"],"skipped":[],)"
      R"("meta":{"b":1,"a":[1.5e3,{"z":null}]},"labels":{"k":"v"},"scores":{"s":1,"t":2},"raw":[1,"2",{"3":4e0}],)"
      R"("owner":{"role":"o"},"code":"C7","spare":"C8"})",
      "{}", "null", "  {\"id\" : \"a\" }  ", "[]", "\"x\"", "3",
      // Lenient names: case-insensitive, the exact one winning, the last of several, another field's name.
      R"({"ID":"a"})", R"({"Id":"x","id":"a","iD":"y"})", R"({"ID":"x","Id":"y"})", R"({"ID":"x","Id":"y","ID":"z"})",
      R"({"Note":"x","note":"y"})", R"({"owner":{"ROLE":"r","Admin":true}})", R"({"members":[{"Role":"r"},{"role":"s"}]})",
      R"({"n\u0061me":1,"\u0069d":"escaped"})", R"({"I\u0044":"escaped fold"})",
      // Duplicates: the last value in the first place.
      R"({"id":"a","id":"b"})", R"({"count":"wrong","count":2})", R"({"count":2,"count":"wrong"})",
      R"({"owner":{"role":"a"},"owner":{"admin":true}})", R"({"tags":["a"],"tags":null})",
      R"({"meta":{"a":1,"a":2,"b":3,"a":4}})", R"({"raw":{"x":1,"y":2,"x":3}})", R"({"scores":{"a":1,"a":2}})",
      // Wrong types, each kind of field, and the first field in table order named.
      R"({"flag":"yes"})", R"({"id":1})", R"({"count":1.5})", R"({"count":1e2})", R"({"count":99999999999})",
      R"({"big":9223372036854775808})", R"({"ratio":"x"})", R"({"ratio":1e400})", R"({"ratio":1e-400})",
      R"({"members":{}})", R"({"members":[1]})", R"({"members":[{"role":1}]})", R"({"tags":[1]})",
      R"({"owner":[]})", R"({"meta":[]})", R"({"meta":{"a":1e999}})", R"({"labels":{"a":1}})",
      R"({"scores":{"a":"b"}})", R"({"code":"bad"})", R"({"code":3})", R"({"spare":"bad"})",
      R"({"count":"x","id":1})", R"({"id":1,"count":"x"})", R"({"owner":{"role":1},"id":2})",
      // Null for every kind.
      R"({"id":null,"flag":null,"count":null,"ratio":null,"description":null,"members":null,"tags":null,)"
      R"("meta":null,"labels":null,"scores":null,"raw":null,"owner":null,"code":null,"spare":null})",
      // Unknown members, nested and awkward, never built.
      R"({"zzz":{"a":[1,{"b":"}]\"{["}],"c":"\u00e9\ud83d\ude00"},"id":"a","yyy":[[[]]],"xxx":-0.0e-0})",
      // Strings: escapes, invalid UTF-8, lone and paired surrogates.
      "{\"id\":\"a\\n\\t\\\"\\\\\\/\\b\\f\\r\\u0000\\u00e9\"}", "{\"id\":\"\xff\xfe ok \xc3\xa9 \xe0\x80\x80\"}",
      R"({"id":"\ud800"})", R"({"id":"\udc00x"})", R"({"id":"\ud800\ud800\udc00"})", R"({"id":"\ud83d\ude00"})",
      "{\"n\xffte\":\"x\",\"id\":\"k\"}", "{\"raw\":\"\xed\xa0\x80\"}",
      // Huge and odd numbers.
      R"({"raw":123456789012345678901234567890,"meta":{"n":123456789012345678901234567890}})",
      R"({"raw":1e400})", R"({"raw":-0,"big":-0,"count":0})", R"({"ratio":-0.0})",
      // Syntax errors, also after a wrong type and inside members skipped.
      "", "   ", "{", R"({"id":"a",})", R"({"id":"a"} x)", R"({"id":"a")", R"({"id" "a"})", R"({"id":01})",
      R"({"count":"x","id":})", R"({"zzz":[1,2,}, "id":"a"})", R"({"zzz":"\x"})", "{\"zzz\":\"a\nb\"}",
      R"({"zzz":tru})", R"({"zzz":-})", R"({"zzz":1.})", R"({"zzz":1e})", R"([1,2)", R"({"id":"a"}})",
      // Nesting at and over the limit, in members skipped and in members built.
      R"({"zzz":)" + Nested(kMaxNestingDepth - 1) + "}", R"({"zzz":)" + Nested(kMaxNestingDepth) + "}",
      R"({"raw":)" + Nested(kMaxNestingDepth - 1) + "}", R"({"raw":)" + Nested(kMaxNestingDepth) + "}",
      R"({"id":1,"zzz":)" + Nested(kMaxNestingDepth) + "}",
  };
  return cases;
}

std::string Shorter(const std::string& text) { return text.size() > 200 ? text.substr(0, 200) + "..." : text; }

TEST(Unmarshal, SameRecordsAndErrorsAsTheTree) {
  for (const std::string& text : TrickyAnswers()) {
    SCOPED_TRACE(Shorter(text));
    EXPECT_EQ(Outcome(Read<Sample>(text)), Outcome(ThroughTree(text)));
  }
}

// Ordinary answers, lenient names included, are read straight; only what
// fails goes the tree's way as a whole.
TEST(Unmarshal, StraightUnlessItFails) {
  struct Case {
    std::string text;
    bool straight;
  };
  const Case cases[] = {
      {R"({"id":"a","members":[{"role":"r"}],"owner":{"role":"o"},"meta":{"a":1},"code":"C1","zzz":{"q":[1]}})", true},
      {R"({"ID":"a","Owner":{"ROLE":"o"}})", true},
      {R"({"id":"a","id":"b"})", true},
      {"null", true},
      {R"({"id":1})", false},
      {R"({"id":"a","zzz":[1,}})", false},
      {R"({"id":"a"} x)", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Sample out;
    Reader r(c.text);
    EXPECT_EQ(detail::ReadAt(r, out) && r.AtEnd(), c.straight);
  }
}

// Lists of records, the shape of a backend's answer, read alike.
TEST(Unmarshal, ListsOfRecordsAsTheTree) {
  const std::string cases[] = {
      R"([{"role":"a"},{"role":"b","admin":true},{"ROLE":"c"},{"role":"d","role":"e"},null,{}])",
      R"([{"role":"a"},{"role":1}])", R"([{"role":"a"},"x"])", R"([{"role":"a"},])", "null", "{}",
  };
  for (const std::string& text : cases) {
    SCOPED_TRACE(text);
    auto straightRead = Read<List<Membership>>(text);
    auto tree = Parse(text);
    Result<List<Membership>> viaTree = tree ? DecodeAs<List<Membership>>(*tree) : std::unexpected(tree.error());
    ASSERT_EQ(straightRead.has_value(), viaTree.has_value());
    if (straightRead) {
      EXPECT_EQ(Marshal(*straightRead, {.indent = 0}), Marshal(*viaTree, {.indent = 0}));
    } else {
      EXPECT_EQ(straightRead.error().Message(), viaTree.error().Message());
    }
  }
}

// The tree's parser against the former one (scanner + nlohmann): the same
// tree, members in the same order, or the same error.
std::string TreeOutcome(const Result<Value>& r) {
  if (!r) return "error: " + r.error().Message();
  return Write(*r, {.indent = 0});
}

TEST(Paths, ParseAsTheFormerParser) {
  std::vector<std::string> cases = TrickyAnswers();
  // Generic trees: repeated names in large objects and at every depth.
  std::string wide = "{";
  for (int k = 0; k < 40; ++k) wide += "\"k" + std::to_string(k % 23) + "\":" + std::to_string(k) + ",";
  wide += "\"k3\":{\"a\":1,\"a\":[{\"b\":1,\"b\":2}]}}";
  cases.push_back(wide);
  cases.insert(cases.end(), {
      R"([{"a":1,"b":2,"a":3},{"a":{"x":1},"a":{"y":2}},[],{},[[{}]]])",
      R"({"\u0061":1,"a":2})", "{\"\xff\":1,\"\xfe\":2}", R"({"":1,"":2})",
      "-0", "1E+2", "0.000001e-999", "123456789012345678901234567890e999", " true ", "false", "nul",
      "{\"a\":1}\n", "[1,2,3,\"\\u00e9\\ud800\"]", "\"\xc0\xaf\xf4\x90\x80\x80\"",
  });
  // Every byte that needs a look, at every place of an eight-byte word.
  for (std::string special : {"\\\"", "\\n", "\\u00e9", "\x01", "\x7f", "\xc3\xa9", "\xff", "\xe2\x80\xa8", "\""}) {
    for (std::size_t k = 0; k <= 17; ++k) {
      std::string run = std::string(k, 'a') + special + "bcdefghijklmnopq";
      cases.push_back("[\"" + run + "\"]");
      cases.push_back("{\"" + run + "\":\"" + run + "\"}");
    }
  }
  for (const std::string& text : cases) {
    SCOPED_TRACE(Shorter(text));
    EXPECT_EQ(TreeOutcome(Parse(text)), TreeOutcome(reference::ReferenceParse(text)));
  }
}

// Marshal writes straight from the record what Write makes of Encode's tree.
TEST(Paths, MarshalAsWriteOfTheTree) {
  std::vector<Sample> samples = {Sample{}};
  for (const std::string& text : TrickyAnswers()) {
    if (auto s = Read<Sample>(text)) samples.push_back(std::move(*s));
  }
  Sample full;
  full.id = "<&>";
  full.ratio = 1e21;
  full.big = -9007199254740993;
  full.members = {Membership{"r", true}, Membership{}};
  full.tags = List<std::string>(std::vector<std::string>{});
  full.labels = std::map<std::string, std::string>{};
  full.extra = MustParse(R"({"b":[2,{"d":1,"c":2}],"a":1e400})");
  full.raw = MustParse(R"({"z":1,"y":[]})");
  full.spare = Code{3};
  samples.push_back(full);
  ASSERT_GT(samples.size(), 30u);
  for (const Sample& s : samples) {
    for (WriteOptions options : {WriteOptions{.indent = 0}, WriteOptions{.indent = 2, .finalNewline = true},
                                 WriteOptions{.indent = 4}}) {
      EXPECT_EQ(Marshal(s, options), Write(Encode(s), options));
      List<Sample> two(std::vector<Sample>{s, Sample{}});
      EXPECT_EQ(Marshal(two, options), Write(Encode(two), options));
    }
  }
  std::map<std::string, List<Membership>> map = {{"b", {}}, {"a", List<Membership>({Membership{"x"}})}};
  EXPECT_EQ(Marshal(map), Write(Encode(map)));
  EXPECT_EQ(Marshal(std::optional<Sample>()), "null");
}

// ReadEach hands out what Read<List<T>> gives, or nothing and fails as it
// does; in one pass, the same once the void ones are dropped.
TEST(Paths, ReadEachAsRead) {
  const std::string cases[] = {
      R"([{"role":"a"},{"role":"b","admin":true},{"ROLE":"c"},{"role":"d","role":"e"},null,{}])",
      R"([{"role":"a"},{"role":1}])", R"([{"role":"a"},"x"])", R"([{"role":"a"},])", "null", " [ ] ", "{}",
      R"([{"role":"a"}] x)", R"([{"role":"a","zzz":{"q":[1,{"w":null}]}}])", "[{\"role\":\"\xff\"}]", "",
  };
  for (const std::string& text : cases) {
    SCOPED_TRACE(text);
    std::vector<std::string> seen, seenOnce;
    auto each = ReadEach<Membership>(text, [&](Membership& m) { seen.push_back(Marshal(m, {.indent = 0})); });
    int restarts = 0;
    auto once = ReadEach<Membership>(
        text, [&](Membership& m) { seenOnce.push_back(Marshal(m, {.indent = 0})); },
        [&] {
          seenOnce.clear();
          ++restarts;
        });
    EXPECT_LE(restarts, 1);
    ASSERT_EQ(once.has_value(), each.has_value());
    if (once) {
      EXPECT_EQ(*once, *each);
      EXPECT_EQ(seenOnce, seen);
    } else {
      EXPECT_EQ(once.error().Message(), each.error().Message());
    }
    auto whole = Read<List<Membership>>(text);
    ASSERT_EQ(each.has_value(), whole.has_value());
    if (!whole) {
      EXPECT_EQ(each.error().Message(), whole.error().Message());
      EXPECT_TRUE(seen.empty());
      continue;
    }
    EXPECT_EQ(*each, !whole->IsNil());
    std::vector<std::string> expected;
    for (const Membership& m : *whole) expected.push_back(Marshal(m, {.indent = 0}));
    EXPECT_EQ(seen, expected);
  }
}

}  // namespace straight

}  // namespace
}  // namespace vel::json
