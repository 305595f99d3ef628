#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "json/record.h"
#include "json/record_fixture.h"
#include "json/reference_parse.h"
#include "json/stream.h"
#include "json/straight.h"

namespace vel::json {
namespace {

using fixture::Code;
using fixture::Membership;
using fixture::MustParse;
using fixture::Sample;
using fixture::SamplePart;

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

// Skip steps over exactly the texts Parse takes: every one-byte deletion and
// replacement of a few documents, with white space, escapes and every kind
// of value at every place a byte can go wrong, and the nesting limit.
TEST(Paths, SkipAcceptsWhatParseAccepts) {
  const std::string seeds[] = {
      R"({"a":[1,-2.5e+3,true,false,null,"x\"y\u00e9"],"b":{},"c":[],"d":{"e":[{"f":"g"}]}})",
      " [ { \"k\" : [ ] , \"l\" :\t{ } } ,\r\n\"\\/\\b\" , 0 , [ [ ] ] ] ",
      R"([{"id":"prj-1","name":"Project with a name longer than sixteen bytes","tags":["a","b"]},0.5])",
  };
  const std::string bytes = std::string("{}[]:,\" \\atfnu0-.eE+ \t\n\x01\x7f\xff") + '\0';
  std::vector<std::string> cases;
  for (const std::string& seed : seeds) {
    cases.push_back(seed);
    for (std::size_t k = 0; k < seed.size(); ++k) {
      cases.push_back(seed.substr(0, k) + seed.substr(k + 1));
      cases.push_back(seed.substr(0, k));
      for (char b : bytes) cases.push_back(seed.substr(0, k) + b + seed.substr(k + 1));
    }
  }
  cases.push_back(Nested(kMaxNestingDepth));
  cases.push_back(Nested(kMaxNestingDepth + 1));
  cases.push_back("[" + std::string(kMaxNestingDepth - 1, '{') + "]");
  std::size_t taken = 0;
  for (const std::string& text : cases) {
    SCOPED_TRACE(Shorter(text));
    Reader r(text);
    std::string_view span;
    const bool skipped = r.SkipSpan(span) && r.AtEnd();
    const bool parsed = Parse(text).has_value();
    ASSERT_EQ(skipped, parsed);
    if (skipped) {
      ++taken;
      const std::size_t first = text.find_first_not_of(" \t\r\n");
      EXPECT_EQ(span, std::string_view(text).substr(first, text.find_last_not_of(" \t\r\n") + 1 - first));
    }
  }
  EXPECT_GT(taken, 100u);
  EXPECT_LT(taken, cases.size() / 2);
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

// A part of a record (a listing's few members) reads what the whole reads,
// keeping the whole's values of its members, and refuses what the whole
// refuses with the same error: every member it does not keep is checked by
// its type, nested records and lists included, not only stepped over.
std::string AsPart(const Result<Sample>& r) {
  if (!r) return "error: " + r.error().Message();
  return Marshal(SamplePart{r->id, r->count, r->owner}, {.indent = 0});
}
std::string PartOutcome(const Result<SamplePart>& r) {
  if (!r) return "error: " + r.error().Message();
  return Marshal(*r, {.indent = 0});
}
std::string PartsOutcome(const Result<List<SamplePart>>& r) {
  if (!r) return "error: " + r.error().Message();
  return Marshal(*r, {.indent = 0});
}
std::string WholesAsParts(const Result<List<Sample>>& r) {
  if (!r) return "error: " + r.error().Message();
  List<SamplePart> parts;
  if (!r->IsNil()) parts.MarkNonNil();
  for (const Sample& s : *r) parts.push_back(SamplePart{s.id, s.count, s.owner});
  return Marshal(parts, {.indent = 0});
}

std::vector<std::string> PartAnswers() {
  std::vector<std::string> cases = TrickyAnswers();
  cases.insert(cases.end(), {
      // A wrong type inside a list of records, a generic object, a text map; the first field in table order.
      R"({"id":"a","members":[{"role":"r"},{"role":"s","admin":"no"}]})", R"({"members":[null,{"role":null}]})",
      R"({"meta":{"a":[1,{"b":1e400}]}})", R"({"extra":{"a":-1e400}})", R"({"extra":[]})", R"({"extra":null})",
      R"({"labels":{"a":null,"b":"c"}})", R"({"labels":[]})", R"({"scores":{"a":1.5}})", R"({"skipped":[1.5]})",
      R"({"tags":{}})", R"({"tags":["a",null]})", R"({"tags":"a"})", R"({"note":5,"count":"x"})",
      R"({"meta":{"a":1e400},"count":"x"})", R"({"hidden":"yes","id":"a"})", R"({"ratio":1e999,"id":"a"})",
      // What the whole takes: anything in a raw value, custom texts and nulls, unknown members of any kind.
      R"({"raw":1e400,"id":"a","count":2})", R"({"code":"C1","spare":"C2","id":"a"})",
      R"({"code":null,"spare":null,"meta":null,"tags":null,"members":null,"owner":null})",
      R"({"zzz":1e400,"yyy":{"meta":[]},"xxx":[{"role":1}],"id":"a"})",
      // Names only ignoring case, for members kept and members checked.
      R"({"META":[],"id":"a"})", R"({"Tags":[1],"ID":"a"})", R"({"Members":[{"ROLE":2}]})",
      R"({"Hidden":true,"hidden":"x"})", R"({"hidden":"x","HIDDEN":true})",
      // A member given twice: the last value counts.
      R"({"flag":"yes","flag":true,"id":"a"})", R"({"flag":true,"flag":"yes"})",
  });
  return cases;
}

TEST(Parts, ReadAndRefuseAsTheWhole) {
  for (const std::string& text : PartAnswers()) {
    SCOPED_TRACE(Shorter(text));
    EXPECT_EQ(PartOutcome(Read<SamplePart>(text)), AsPart(ThroughTree(text)));
    EXPECT_EQ(PartOutcome(Unmarshal<SamplePart>(text)), AsPart(ThroughTree(text)));
    for (const std::string& list : {"[" + text + "]", R"([{"id":"first"},)" + text + R"(,{"id":"last"}])"}) {
      const std::string want = WholesAsParts(Unmarshal<List<Sample>>(list));
      EXPECT_EQ(PartsOutcome(Read<List<SamplePart>>(list)), want);
      std::vector<SamplePart> seen;
      ListStream<SamplePart> stream([&](SamplePart& p) { seen.push_back(p); }, [&] { seen.clear(); }, 0);
      for (std::size_t at = 0; at < list.size(); at += 5) stream.Feed(std::string_view(list).substr(at, 5));
      auto streamed = stream.Finish();
      EXPECT_EQ(streamed ? PartsOutcome(List<SamplePart>(seen)) : PartsOutcome(std::unexpected(streamed.error())),
                want);
    }
  }
}

// Ordinary answers with members the part does not keep, nested ones among
// them, are checked on the way and read straight, not through a tree.
TEST(Parts, StraightUnlessItFails) {
  struct Case {
    std::string text;
    bool straight;
  };
  const Case cases[] = {
      {R"({"id":"a","members":[{"role":"r","admin":true}],"meta":{"a":[1,{"b":null}]},"tags":["x"],"code":"C1",)"
       R"("spare":null,"raw":[1e400],"extra":{"n":1.5e3},"zzz":{"q":[1]}})",
       true},
      {R"({"id":"a","members":[{"role":1}]})", false},
      {R"({"id":"a","meta":{"b":1e400}})", false},
      {R"({"id":"a","tags":{}})", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    SamplePart out;
    Reader r(c.text);
    EXPECT_EQ(detail::ReadAt(r, out) && r.AtEnd(), c.straight);
  }
}

}  // namespace straight

}  // namespace
}  // namespace vel::json
