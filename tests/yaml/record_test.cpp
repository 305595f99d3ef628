/*
 * Tests how YAML text fills C++ records declared with VEL_JSON_FIELDS. Unmarshal parses and
 * decodes in one call, while Parse followed by Decode fills a record that already holds values.
 * Sample carries one member of each supported kind, with Inner nested in it both singly and in a
 * list. The cases cover scalar conversion, the effect of nulls and missing keys, type errors
 * gathered with their line numbers into one message, and alias expansion with its guards against
 * self-reference and blow-up.
 */
#include "yaml/record.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>

namespace vel::yaml {
namespace {

struct Inner {
  std::string id;
  int n = 0;
};
// Both fields are Always, yet the second list item "- id: y" decodes with no n, so Always does not
// make a key required.
VEL_JSON_FIELDS(Inner, VEL_FIELD("id", id, Always), VEL_FIELD("n", n, Always))

struct Sample {
  std::string name;
  int count = 0;
  std::uint8_t small = 0;
  bool flag = false;
  double ratio = 0;
  json::List<std::string> tags;
  std::vector<Inner> inners;
  std::map<std::string, bool> ops;
  std::optional<std::string> note;
  Inner inner;
  Node any;
};
// note is the only Optional field, and a null clears it back to nullopt (see NullsAndMissingKeys).
VEL_JSON_FIELDS(Sample, VEL_FIELD("name", name, Always), VEL_FIELD("count", count, Always),
                VEL_FIELD("small", small, Always), VEL_FIELD("flag", flag, Always), VEL_FIELD("ratio", ratio, Always),
                VEL_FIELD("tags", tags, Always), VEL_FIELD("inners", inners, Always), VEL_FIELD("ops", ops, Always),
                VEL_FIELD("note", note, Optional), VEL_FIELD("inner", inner, Always), VEL_FIELD("any", any, Always))

TEST(YamlRecord, ReadsEveryMemberKind) {
  // A plain number read into a text member keeps its digits, 0x10 gives 16, yes gives true, and
  // 2.0 fits an int because it is whole. The unknown key and the differently cased Name are
  // skipped without error.
  auto s = Unmarshal<Sample>(
      "name: 2024\ncount: 0x10\nsmall: 255\nflag: yes\nratio: 3\ntags: [a, \"b\"]\n"
      "inners:\n  - id: x\n    n: 2.0\n  - id: y\nops: {read: true, write: off}\nnote: hi\n"
      "inner: {id: z}\nany: {platform: {assetFolder: img}}\nunknown: [ignored]\nName: ignored too\n");
  ASSERT_TRUE(s.has_value()) << s.error().Message();
  EXPECT_EQ(s->name, "2024");
  EXPECT_EQ(s->count, 16);
  EXPECT_EQ(s->small, 255);
  EXPECT_TRUE(s->flag);
  EXPECT_EQ(s->ratio, 3.0);
  EXPECT_EQ(s->tags, (std::vector<std::string>{"a", "b"}));
  ASSERT_EQ(s->inners.size(), 2u);
  EXPECT_EQ(s->inners[0].n, 2);
  EXPECT_EQ(s->inners[1].id, "y");
  EXPECT_EQ(s->ops, (std::map<std::string, bool>{{"read", true}, {"write", false}}));
  EXPECT_EQ(s->note, "hi");
  EXPECT_EQ(s->inner.id, "z");
  // any is a raw Node holding the whole subtree. Find returns null for an absent key, hence the
  // guarded chain.
  const Node* folder = s->any.Find("platform") ? s->any.Find("platform")->Find("assetFolder") : nullptr;
  ASSERT_NE(folder, nullptr);
  EXPECT_EQ(folder->value, "img");
}

TEST(YamlRecord, NullsAndMissingKeys) {
  Sample start;
  start.count = 7;
  auto doc = Parse("count: ~\ntags: ~\nnote: null\nname:\n");
  ASSERT_TRUE(doc.has_value());
  // Copying start keeps count at 7, so the check below shows that a null leaves an int as it was
  // rather than zeroing it.
  Sample s = start;
  s.note = "x";
  ASSERT_TRUE(Decode(*doc, s).has_value());
  EXPECT_EQ(s.count, 7);
  // tags: ~ leaves the list nil, a state that IsNil tells apart from an empty list.
  EXPECT_TRUE(s.tags.IsNil());
  EXPECT_FALSE(s.note.has_value());
  // any has no key in this document, so it stays a null node.
  EXPECT_TRUE(s.any.IsNull());

  // An empty document leaves everything as it was.
  auto empty = Unmarshal<Sample>("# nothing\n");
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(empty->name, "");
}

// An int member reports the full int32 range and a uint8_t member reports 0 to 255. A quoted "3"
// is text, not a number. Long text is cut to "a very ...". Errors from several keys are joined
// with "; " in line order, so decoding goes on past the first bad key.
TEST(YamlRecord, TypeErrorsAreCollectedWithTheirLines) {
  const std::pair<const char*, const char*> cases[] = {
      {"count: abc\ntags: x\nname: ok\n",
       "yaml: line 1: found the text \"abc\" where an integer from -2147483648 to 2147483647 is expected; "
       "line 2: found the text \"x\" where a list of texts is expected"},
      {"count: \"3\"\n",
       "yaml: line 1: found the text \"3\" where an integer from -2147483648 to 2147483647 is expected"},
      {"small: 256\n", "yaml: line 1: found the number 256 where an integer from 0 to 255 is expected"},
      {"count: 1.5\n", "yaml: line 1: found the number 1.5 where an integer from -2147483648 to 2147483647 is expected"},
      {"flag: maybe\n", "yaml: line 1: found the text \"maybe\" where true or false is expected"},
      {"name: [a]\n", "yaml: line 1: found a list where a text is expected"},
      {"inner: a very long value here\n", "yaml: line 1: found the text \"a very ...\" where an object is expected"},
      {"hello\n", "yaml: line 1: found the text \"hello\" where an object is expected"},
      {"name: a\ncount: 1\nname: b\n", "yaml: line 3: mapping key \"name\" already defined at line 1"},
      // Booleans, mappings and other tags are named by what they are.
      {"count: true\n", "yaml: line 1: found the value true where an integer from -2147483648 to 2147483647 is expected"},
      {"tags: {a: b}\n", "yaml: line 1: found a mapping where a list of texts is expected"},
      {"ratio: !!timestamp 2001-12-14\n",
       "yaml: line 1: found the value \"2001-12-14\" tagged !!timestamp where a number within double precision is "
       "expected"},
  };
  for (const auto& [text, want] : cases) {
    auto s = Unmarshal<Sample>(text);
    ASSERT_FALSE(s.has_value()) << text;
    EXPECT_EQ(s.error().Message(), want) << text;
  }
}

TEST(YamlRecord, Aliases) {
  // The anchor &i on the first item is reused for the second item, inner and any. any receives an
  // expanded copy that carries no anchor name.
  auto s = Unmarshal<Sample>("inners:\n  - &i {id: shared, n: 3}\n  - *i\ninner: *i\nany: *i\n");
  ASSERT_TRUE(s.has_value()) << s.error().Message();
  ASSERT_EQ(s->inners.size(), 2u);
  EXPECT_EQ(s->inners[1].id, "shared");
  EXPECT_EQ(s->inner.n, 3);
  ASSERT_TRUE(s->any.IsMapping());
  EXPECT_EQ(s->any.Find("id")->value, "shared");
  EXPECT_TRUE(s->any.anchor.empty());

  // An alias inside the node its own anchor marks must fail rather than recurse forever.
  auto self = Unmarshal<Sample>("any: &x [*x]\n");
  ASSERT_FALSE(self.has_value());
  EXPECT_EQ(self.error().Message(), "yaml: line 1: anchor \"x\" value contains itself");

  // A few lines that stand for a billion nodes.
  std::string laughs = "a: &a [x, x, x, x, x, x, x, x, x, x]\n";
  // Each letter from b to j lists ten aliases of the letter before it. a holds 10 scalars, b
  // expands to 100, and so on up to j at 10^10, which must be refused.
  for (char c = 'b'; c <= 'j'; ++c) {
    std::string prev(1, static_cast<char>(c - 1));
    laughs += std::string(1, c) + ": &" + std::string(1, c) + " [";
    for (int k = 0; k < 10; ++k) laughs += (k ? ", *" : "*") + prev;
    laughs += "]\n";
  }
  laughs += "any: *j\n";
  auto bomb = Unmarshal<Sample>(laughs);
  ASSERT_FALSE(bomb.has_value());
  EXPECT_EQ(bomb.error().Message(), "yaml: document contains excessive aliasing");
}

}  // namespace
}  // namespace vel::yaml
