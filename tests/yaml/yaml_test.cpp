/*
 * Tests the YAML node tree: Parse and ParseAll turn text into document Nodes, Write and WriteAll
 * print them back, and Set, Erase, Find and Root edit and read mappings in between. Round trips
 * check that key order, scalar styles, tags, anchors and null spellings survive, while comments
 * vanish and indentation changes. Scalars built by code are checked the other way round: once
 * written and parsed again, they must come back as the same text. Further cases cover
 * multi-document streams, the recorded styles, tags and positions, resolved short tags, and parse
 * errors including the nesting limit.
 */
#include "yaml/yaml.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vel::yaml {
namespace {

// A failed parse is recorded as a test failure, but an empty Node is returned so the caller can
// carry on.
Node MustParse(std::string_view text) {
  auto doc = Parse(text);
  EXPECT_TRUE(doc.has_value()) << (doc ? "" : doc.error().Message());
  return doc ? *doc : Node{};
}

struct RoundTrip {
  const char* name;
  const char* in;
  const char* out;
};

// The expected outputs step four spaces for collections under top-level keys, while content inside
// a sequence item, as in the items case, steps by two. A folded block is rewritten as a literal
// block that holds its already folded text.
TEST(YamlWrite, RoundTripKeepsOrderStylesAndUsesFourSpaces) {
  const RoundTrip cases[] = {
      {"nested mapping and sequence", "a:\n  b: 1\n  c:\n  - x\n  - y\n", "a:\n    b: 1\n    c:\n        - x\n        - y\n"},
      {"keys keep their order", "z: 1\na: 2\nm: 3\n", "z: 1\na: 2\nm: 3\n"},
      {"quoted stays quoted, plain stays plain", "a: \"123\"\nb: 123\nc: 'yes'\nd: yes\ne: \"x\"\n",
       "a: \"123\"\nb: 123\nc: 'yes'\nd: yes\ne: \"x\"\n"},
      {"sequence of mappings", "- name: a\n  value: 1\n- name: b\n", "- name: a\n  value: 1\n- name: b\n"},
      {"mapping in a sequence in a mapping", "items:\n- name: a\n  sub:\n    k: v\n  list:\n  - 1\n",
       "items:\n    - name: a\n      sub:\n        k: v\n      list:\n        - 1\n"},
      {"sequence in a sequence", "- - a\n  - b\n- c\n", "- - a\n  - b\n- c\n"},
      {"literal block", "s: |\n  line1\n    line2\ntail: 1\n", "s: |\n    line1\n      line2\ntail: 1\n"},
      {"literal without final break and with two", "a: |-\n  x\n  y\nb: |+\n  z\n\n", "a: |-\n    x\n    y\nb: |+\n    z\n\n"},
      {"folded block comes back as literal", "f: >\n  a\n  b\n", "f: |\n    a b\n"},
      {"flow collections", "e: [jpg, png]\nm: {a: 1, b: [x]}\n", "e: [jpg, png]\nm: {a: 1, b: [x]}\n"},
      {"empty collections", "a: []\nb: {}\n", "a: []\nb: {}\n"},
      {"anchors and aliases", "base: &b\n  k: v\nuse: *b\nlist:\n- &s x\n- *s\n",
       "base: &b\n    k: v\nuse: *b\nlist:\n    - &s x\n    - *s\n"},
      {"explicit tags", "a: !!str 123\nb: !custom x\nc: !!int \"7\"\n", "a: !!str 123\nb: !custom x\nc: !!int \"7\"\n"},
      {"escapes in double quotes", "a: \"tab\\there\\nnl \\u00e9\"\n", "a: \"tab\\there\\nnl é\"\n"},
      {"no-break space and next-line escapes", "a: \"x\\_y\\Nz\"\n", "a: \"x\xc2\xa0y\\Nz\"\n"},
      {"single quotes", "a: 'it''s'\n", "a: 'it''s'\n"},
      {"comments go, line ends become line feeds", "# head\r\na: 1 # note\r\nb: 2\r\n", "a: 1\nb: 2\n"},
      {"root scalar", "hello\n", "hello\n"},
      {"anchored mapping in a sequence", "- &m\n  a: 1\n", "- &m\n  a: 1\n"},
      {"complex key", "? [a, b]\n: c\n", "? [a, b]\n: c\n"},
  };
  for (const auto& c : cases) {
    if (std::string(c.out).empty()) continue;
    EXPECT_EQ(Write(MustParse(c.in)), c.out) << c.name;
  }
}

TEST(YamlWrite, NullSpellingsSurvive) {
  // An empty value, ~, null and Null each come back spelled as they were read, at the root and in
  // sequences too.
  EXPECT_EQ(Write(MustParse("a:\nb: ~\nc: null\nd: Null\n")), "a:\nb: ~\nc: null\nd: Null\n");
  EXPECT_EQ(Write(MustParse("- ~\n-\n- x\n")), "- ~\n-\n- x\n");
  EXPECT_EQ(Write(MustParse("~\n")), "~\n");
}

TEST(YamlWrite, WrittenTextReadsBackAsTheSameText) {
  // Values made by code are text: quoted wherever plain would read otherwise.
  struct Case {
    std::string text;
    std::string written;
  };
  // Plain text that would read back as a number, bool, null, timestamp or colon-separated digits
  // is double-quoted, as is text that starts with an indicator or space, ends with a space or
  // colon, or contains ": " or " #". "-x" stays plain because no space follows the dash. Text with
  // line breaks becomes a literal block, with |- when there is no final break. A first line
  // starting with spaces forces double quotes, since block indentation could not keep those
  // spaces.
  const Case cases[] = {
      {"plain words", "plain words"},
      {"123", "\"123\""},
      {"0123", "\"0123\""},
      {"1e3", "\"1e3\""},
      {"0x1F", "\"0x1F\""},
      {".inf", "\".inf\""},
      {"true", "\"true\""},
      {"True", "\"True\""},
      {"yes", "\"yes\""},
      {"off", "\"off\""},
      {"~", "\"~\""},
      {"null", "\"null\""},
      {"", "\"\""},
      {"2024-01-31", "\"2024-01-31\""},
      {"1:20", "\"1:20\""},
      {"a: b", "\"a: b\""},
      {"a #b", "\"a #b\""},
      {"- x", "\"- x\""},
      {"-x", "-x"},
      {"#x", "\"#x\""},
      {"*x", "\"*x\""},
      {"&x", "\"&x\""},
      {"'q'", "\"'q'\""},
      {" lead", "\" lead\""},
      {"trail ", "\"trail \""},
      {"colon:", "\"colon:\""},
      {"---", "\"---\""},
      {"tab\tin", "\"tab\\tin\""},
      {"bell\x07", "\"bell\\a\""},
      {"caf\xc3\xa9", "caf\xc3\xa9"},
      {"ENC[AES256_GCM,data:abc=,iv:x=,tag:y==,type:str]", "ENC[AES256_GCM,data:abc=,iv:x=,tag:y==,type:str]"},
      {"two\nlines", "|-\n    two\n    lines"},
      {"ends\n", "|\n    ends"},
      {"  indented\nfirst", "\"  indented\\nfirst\""},
  };
  // Each value is written under key k and parsed back. It must come back as text equal to the
  // original, not merely with the same spelling.
  for (const auto& c : cases) {
    Node doc = Node::Mapping();
    doc.Set("k", Node::Scalar(c.text));
    std::string out = Write(doc);
    EXPECT_EQ(out, "k: " + c.written + "\n") << c.text;
    Node back = MustParse(out);
    const Node* v = back.Root() != nullptr ? back.Root()->Find("k") : nullptr;
    ASSERT_NE(v, nullptr) << out;
    EXPECT_TRUE(v->IsText()) << out;
    EXPECT_EQ(v->value, c.text) << out;
  }
}

TEST(YamlWrite, FlowContextQuotesFlowIndicators) {
  // Inside a flow sequence a comma or ": " would split or re-key an item, so those items are
  // quoted while c stays plain.
  Node seq = Node::Sequence();
  seq.style = Style::Flow;
  seq.items.push_back(Node::Scalar("a,b"));
  seq.items.push_back(Node::Scalar("c"));
  seq.items.push_back(Node::Scalar("d: e"));
  Node doc = Node::Mapping();
  doc.Set("f", seq);
  EXPECT_EQ(Write(doc), "f: [\"a,b\", c, \"d: e\"]\n");
  Node back = MustParse(Write(doc));
  ASSERT_EQ(back.Root()->Find("f")->items.size(), 3u);
  EXPECT_EQ(back.Root()->Find("f")->items[0].value, "a,b");
}

TEST(YamlParse, Documents) {
  // The three documents are written back with a "---" between each pair, and the "..." end marker
  // is not kept.
  auto docs = ParseAll("a: 1\n---\nb: 2\n...\n---\n- x\n");
  ASSERT_TRUE(docs.has_value()) << docs.error().Message();
  ASSERT_EQ(docs->size(), 3u);
  EXPECT_EQ(WriteAll(*docs), "a: 1\n---\nb: 2\n---\n- x\n");

  // Parse takes the first document only.
  EXPECT_EQ(Write(MustParse("a: 1\n---\nb: 2\n")), "a: 1\n");

  // Input with no content still yields a document node, but one with no root, and it writes as
  // nothing.
  for (const char* empty : {"", "# only a comment\n", "\n\n"}) {
    Node doc = MustParse(empty);
    EXPECT_TRUE(doc.IsDocument()) << empty;
    EXPECT_EQ(doc.Root(), nullptr) << empty;
    EXPECT_EQ(Write(doc), "") << empty;
  }
}

TEST(YamlParse, TreeShape) {
  Node doc = MustParse("a: \"q\"\nb: plain\nc: |\n  lit\nd: 'x'\ne: [1]\nf: &anc v\ng: *anc\n");
  const Node* root = doc.Root();
  ASSERT_NE(root, nullptr);
  ASSERT_TRUE(root->IsMapping());
  ASSERT_EQ(root->pairs.size(), 7u);
  EXPECT_EQ(root->Find("a")->tag, "!");
  EXPECT_EQ(root->Find("a")->style, Style::DoubleQuoted);
  EXPECT_EQ(root->Find("b")->tag, "?");
  EXPECT_EQ(root->Find("c")->style, Style::Literal);
  EXPECT_EQ(root->Find("c")->value, "lit\n");
  EXPECT_EQ(root->Find("d")->style, Style::SingleQuoted);
  EXPECT_EQ(root->Find("e")->style, Style::Flow);
  EXPECT_EQ(root->Find("f")->anchor, "anc");
  EXPECT_TRUE(root->Find("g")->IsAlias());
  EXPECT_EQ(root->Find("g")->value, "anc");
  EXPECT_EQ(root->Find("b")->line, 2);
  EXPECT_EQ(root->Find("b")->column, 4);
}

// ShortTag resolves yes to !!str, even though decoding into a bool member accepts yes as true.
// 0o17 and 0x1f resolve as ints, -.inf as a float, an empty value as null, and an explicit !!str
// wins over the digits 5.
TEST(YamlParse, ShortTags) {
  Node doc = MustParse(
      "s: x\nq: \"1\"\ni: 12\no: 0o17\nh: 0x1f\nf: 1.5\ninf: -.inf\nb: true\nB: False\ny: yes\nn: ~\ne:\n"
      "t: 2001-12-14\ntag: !!str 5\nm: {}\nl: []\n");
  const Node& r = *doc.Root();
  const std::pair<const char*, const char*> want[] = {
      {"s", "!!str"}, {"q", "!!str"}, {"i", "!!int"}, {"o", "!!int"}, {"h", "!!int"}, {"f", "!!float"},
      {"inf", "!!float"}, {"b", "!!bool"}, {"B", "!!bool"}, {"y", "!!str"}, {"n", "!!null"}, {"e", "!!null"},
      {"t", "!!timestamp"}, {"tag", "!!str"}, {"m", "!!map"}, {"l", "!!seq"},
  };
  for (const auto& [key, tag] : want) {
    ASSERT_NE(r.Find(key), nullptr) << key;
    EXPECT_EQ(r.Find(key)->ShortTag(), tag) << key;
  }
}

TEST(YamlParse, Errors) {
  const std::pair<const char*, const char*> cases[] = {
      {"a: [1\n", "yaml: line 2: end of sequence flow not found"},
      {"a: b: c\n", "yaml: line 1: illegal map value"},
      {"a: *nope\n", "yaml: line 1: the referenced anchor is not defined"},
  };
  for (const auto& [text, want] : cases) {
    auto doc = Parse(text);
    ASSERT_FALSE(doc.has_value()) << text;
    EXPECT_EQ(doc.error().Message(), want) << text;
  }
  // Deep nesting is refused, not a stack overflow.
  std::string deep(100000, '[');
  // 100000 opening brackets must hit the depth limit and return an error.
  auto doc = Parse(deep);
  ASSERT_FALSE(doc.has_value());
  EXPECT_NE(doc.error().Message().find("nested too deeply"), std::string::npos) << doc.error().Message();
}

TEST(YamlNode, EditingMappings) {
  // Erase removes every entry with a duplicate key and returns their count, here 2. Set replaces
  // an existing key in place and appends a new one at the end, and the code-made "0123" comes out
  // quoted.
  Node doc = MustParse("a: 1\nsops:\n    x: y\nb: 2\nsops: again\n");
  Node& root = *doc.Root();
  EXPECT_EQ(root.Erase("sops"), 2u);
  root.Set("a", Node::Scalar("0123"));
  root.Set("new", Node::Scalar("v"));
  EXPECT_EQ(Write(doc), "a: \"0123\"\nb: 2\nnew: v\n");
  EXPECT_EQ(root.Find("missing"), nullptr);
}

}  // namespace
}  // namespace vel::yaml
