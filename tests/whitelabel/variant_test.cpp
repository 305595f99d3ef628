/*
 * Checks how a whitelabel variant is read and found. LoadVariant fills the property maps of a
 * variant.json, with a merged view and a display name drawn from them. Helper readers pull
 * strings, floats and per-locale translations out of JSON values. ValidateVariantID,
 * ResolveVariantDir, LoadVariantIn and IsInsideFolder decide which variant folder and files may be
 * used, and the tests take care with links that lead out of it. Each test builds its files in a
 * fresh testing::Tree, and paths are spelled through t.Path so that they compare equal to what the
 * code returns.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "json/value.h"
#include "whitelabel/fixture.h"
#include "whitelabel/internal.h"
#include "whitelabel/whitelabel.h"

namespace vel::whitelabel {
namespace {

// Parses a JSON literal for use as an expected value. Its numbers are turned to doubles by
// json::NumbersToDouble, so expected objects carry numbers in that form.
json::Value Obj(std::string_view text) {
  auto v = json::Parse(text);
  EXPECT_TRUE(v) << text;
  json::NumbersToDouble(*v);
  return *v;
}

// The first file's "properties" is null, yet Properties must still be an empty object. The second
// file has no "system_properties", yet SystemProperties must still be an object.
TEST(LoadVariant, MapsAlwaysExistAndPropertiesWinInTheMergedView) {
  testing::Tree t;
  t.Write("v.json", R"({"system_properties": {"name": "Sys Name", "id": "city-1"}, "properties": null,
    "Additional_Properties": {"a": 1, "b": "add", "nested": {"x": [1, 2]}}, "other": true})");
  auto v = LoadVariant(t.Path("v.json"));
  ASSERT_TRUE(v) << v.error().Message();
  EXPECT_TRUE(v->Properties.IsObject());
  EXPECT_EQ(v->Properties.Size(), 0u);
  // With no display name among the properties, the system_properties "name" is used.
  EXPECT_EQ(v->DisplayName(), "Sys Name");

  t.Write("w.json", R"({"properties": {"b": "prop", "displayName": "  "}, "additional_properties": {"b": "add", "c": 3}})");
  auto w = LoadVariant(t.Path("w.json"));
  ASSERT_TRUE(w);
  EXPECT_TRUE(w->SystemProperties.IsObject());
  // "b" is in both maps and takes the properties value "prop" over "add". "c" comes only from
  // additional_properties, and the blank displayName is kept as it is in the merged view.
  EXPECT_EQ(w->Merged(), Obj(R"({"b": "prop", "c": 3, "displayName": "  "})"));
  EXPECT_EQ(w->DisplayName(), "");  // blank, and no system name
}

TEST(LoadVariant, Errors) {
  testing::Tree t;
  struct Case {
    const char* text;  // nullptr: no file
    std::string_view prefix;
  };
  const Case cases[] = {
      {nullptr, "open "},
      {"{not json", "variant.json: invalid JSON at line 1, column 2: 'n'"},
      {R"({"properties": []})", "variant.json: member \"properties\" holds a list where an object is expected"},
      {"[]", "variant.json: found a list where an object is expected"},
  };
  for (const auto& c : cases) {
    // missing.json is never written, so the case with no text exercises the open failure. Every
    // other case rewrites bad.json before loading it.
    std::string path = t.Path("missing.json");
    if (c.text != nullptr) {
      path = t.Path("bad.json");
      t.Write("bad.json", c.text);
    }
    auto v = LoadVariant(path);
    ASSERT_FALSE(v) << (c.text ? c.text : "missing");
    EXPECT_TRUE(v.error().Message().starts_with(c.prefix)) << v.error().Message();
  }
}

// StringField returns the first key whose value is a string that is not blank, trimmed. FloatField
// returns the first key that yields a number, from a JSON number or from a trimmed string. The
// string may have a leading number followed by a blank and words ("7.25 degrees north" gives
// 7.25). It may not have letters glued to the number ("3km"), and an incomplete number such as "."
// or "1e" is rejected.
TEST(Fields, StringAndFloatReaders) {
  const json::Value m = Obj(R"({"blank": "  ", "num": 5, "text": "  hi there ", "lat": " 52.52 ", "abc": "abc",
    "yes": true, "sci": "1.5e3", "words": "7.25 degrees north", "glued": "3km", "neg": "-0.5", "dot": ".",
    "bare": "1e", "real": 13.4})");
  // "missing" is absent, "blank" is only spaces and "num" is not a string. So the result is
  // "text", trimmed to "hi there".
  EXPECT_EQ(StringField(m, {"missing", "blank", "num", "text"}), "hi there");
  // Neither a number nor a bool counts as a string, and with no other key the result is "".
  EXPECT_EQ(StringField(m, {"num", "yes"}), "");

  struct Case {
    std::initializer_list<std::string_view> keys;
    std::optional<double> want;
  };
  const Case cases[] = {
      {{"lat"}, 52.52},
      {{"abc", "yes", "real"}, 13.4},
      {{"sci"}, 1500},
      {{"words"}, 7.25},
      {{"glued"}, std::nullopt},
      {{"neg"}, -0.5},
      {{"dot", "bare", "blank"}, std::nullopt},
      {{"num"}, 5},
  };
  // The first key of each case is streamed, so a failure names its case.
  for (const auto& c : cases) EXPECT_EQ(FloatField(m, c.keys), c.want) << *c.keys.begin();
}

// Only locales whose value is an object are kept. Strings are trimmed, and blank strings, "<nil>"
// and null are dropped, so a locale left with nothing (en_US) disappears. Numbers and bools become
// text: 3 as "3", 1234567 as "1.234567e+06" and 0.00001 as "1e-05". A list becomes its compact
// JSON text.
TEST(Translations, NormalisedPerLocale) {
  const json::Value raw = Obj(R"({
    "de_DE": {"app_name": "  Stadt  ", "empty": " ", "nil": "<nil>", "null": null, "n": 3, "f": 1.5,
              "big": 1234567, "small": 0.00001, "yes": false},
    "en_US": {"only": null},
    "fr_FR": "not an object",
    "it_IT": {"list": [1, "a"]}
  })");
  TranslationMap want = {
      {"de_DE", {{"app_name", "Stadt"}, {"n", "3"}, {"f", "1.5"}, {"big", "1.234567e+06"}, {"small", "1e-05"},
                 {"yes", "false"}}},
      {"it_IT", {{"list", R"([1,"a"])"}}},
  };
  EXPECT_EQ(NormalizeTranslations(raw), want);

  // Variant::Translations normalises the "translations" member of Properties. A member that is not
  // an object gives an empty map.
  Variant v;
  v.Properties = Obj(R"({"translations": {"de_DE": {"a": "b"}}})");
  EXPECT_EQ(v.Translations(), (TranslationMap{{"de_DE", {{"a", "b"}}}}));
  v.Properties = Obj(R"({"translations": ["de_DE"]})");
  EXPECT_TRUE(v.Translations().empty());
}

// An id must be one path segment that does not start with '.' or '-'. The accepted set shows
// letters, digits, '.', '_' and '-', and "a.." passes because its dots come after the first
// character. Separators, spaces and non-ASCII characters are refused.
TEST(VariantID, OnePathSegment) {
  for (const char* ok : {"berlin", "City-1", "a.b_c", "0x", "a.."}) EXPECT_TRUE(ValidateVariantID(ok)) << ok;
  for (const char* bad : {"", "..", ".hidden", "-x", "a/b", "a\\b", "../etc", "a b", "ä"}) {
    auto r = ValidateVariantID(bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_TRUE(r.error().Message().starts_with("invalid variant id ")) << r.error().Message();
  }
}

// Lookup order is <root>/.velmora/variants/<id> first, then
// ../local-configuration/.velmora/variants/<id> beside the root. A folder counts only when it
// holds variant.json, so "shared" falls through past a folder with just a README. "empty" is found
// in neither place.
TEST(ResolveVariantDir, RepositoryFirstThenLocalConfiguration) {
  std::ostringstream warnings;
  testing::Tree t;
  const std::string root = t.Path("project/app");
  t.Write("project/app/.velmora/variants/both/variant.json", "{}");
  t.Write("project/local-configuration/.velmora/variants/both/variant.json", "{}");
  t.Write("project/local-configuration/.velmora/variants/shared/variant.json", "{}");
  t.Write("project/app/.velmora/variants/shared/README", "no variant.json here");
  t.Mkdir("project/app/.velmora/variants/empty");

  auto both = ResolveVariantDir(root, "both", warnings);
  ASSERT_TRUE(both);
  EXPECT_EQ(*both, t.Path("project/app/.velmora/variants/both"));
  auto shared = ResolveVariantDir(root, "shared", warnings);
  ASSERT_TRUE(shared);
  EXPECT_EQ(*shared, t.Path("project/local-configuration/.velmora/variants/shared"));
  auto none = ResolveVariantDir(root, "empty", warnings);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().Message(), "variant directory not found for empty");
  // An id that walks up the tree is refused by the id check before any folder is tried, even
  // though its target exists.
  auto bad = ResolveVariantDir(root, "../../local-configuration/.velmora/variants/shared", warnings);
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().Message().starts_with("invalid variant id ")) << bad.error().Message();
}

// A variant folder that is a link out of the variants folder is refused with "leads outside". A
// link to another folder inside it ("alias") resolves.
TEST(ResolveVariantDir, RefusesAFolderLinkedOutOfTheVariants) {
  std::ostringstream warnings;
  testing::Tree t;
  t.Write("elsewhere/variant.json", "{}");
  t.Link("repo/.velmora/variants/evil", t.Path("elsewhere"));
  t.Write("repo/.velmora/variants/real/variant.json", "{}");
  t.Link("repo/.velmora/variants/alias", t.Path("repo/.velmora/variants/real"));
  auto evil = ResolveVariantDir(t.Path("repo"), "evil", warnings);
  ASSERT_FALSE(evil);
  EXPECT_NE(evil.error().Message().find("leads outside"), std::string::npos) << evil.error().Message();
  EXPECT_TRUE(ResolveVariantDir(t.Path("repo"), "alias", warnings));
}

// A variant.json that links outside its folder is skipped with a warning on the given stream, and
// the search goes on. "out" therefore ends not found, and "both" ends in local-configuration. The
// relative link in "in" stays inside, so it is used without a warning.
TEST(ResolveVariantDir, AVariantJSONLinkedOutIsSkippedWithAWarning) {
  testing::Tree t;
  t.Write("secret.json", R"({"properties": {"key": "PRIVATE"}})");
  t.Link("project/app/.velmora/variants/out/variant.json", t.Path("secret.json"));
  t.Link("project/app/.velmora/variants/both/variant.json", t.Path("secret.json"));
  t.Write("project/local-configuration/.velmora/variants/both/variant.json", "{}");
  t.Write("project/app/.velmora/variants/in/base.json", "{}");
  t.Link("project/app/.velmora/variants/in/variant.json", "base.json");
  struct Case {
    const char* id;
    const char* want;  // the folder relative to the tree, or the error
    bool warned;
  } cases[] = {
      {"out", "variant directory not found for out", true},
      {"both", "project/local-configuration/.velmora/variants/both", true},
      {"in", "project/app/.velmora/variants/in", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    // run.err is the stream of the context that InProcess runs the lambda in. It must stay empty,
    // because the warning goes only to the stream passed to ResolveVariantDir.
    support::InProcess p;
    std::ostringstream warnings;
    Result<std::string> got;
    auto run = p.Run([&] { got = ResolveVariantDir(t.Path("project/app"), c.id, warnings); });
    // A want starting with "project/" is a folder, compared as a tree path. Otherwise it is the
    // exact error message.
    const std::string want = std::string_view(c.want).starts_with("project/") ? t.Path(c.want) : c.want;
    EXPECT_EQ(got ? *got : got.error().Message(), want);
    const std::string warning = "Skipping " + t.Path(std::string("project/app/.velmora/variants/") + c.id + "/variant.json") +
                                ": it links outside the variant folder\n";
    EXPECT_EQ(warnings.str().find(warning) != std::string::npos, c.warned) << warnings.str();
    EXPECT_EQ(run.err, "") << "the run's context's stream";
  }
}

// The CI steps name the variant folder themselves; a linked-out variant.json
// there is refused rather than read into the app.
TEST(LoadVariantIn, AVariantJSONLinkedOutIsRefused) {
  std::ostringstream warnings;
  testing::Tree t;
  t.Write("secret.json", R"({"properties": {"key": "PRIVATE"}})");
  t.Link("out/variant.json", t.Path("secret.json"));
  t.Write("in/base.json", R"({"properties": {"key": "mine"}})");
  t.Link("in/variant.json", "base.json");
  auto out = LoadVariantIn(t.Path("out"));
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().Message(), "variant.json: " + t.Path("out/variant.json") + " links outside the variant folder");
  // Prepare, given the same folder as VariantDir, fails with the very message of LoadVariantIn.
  auto prepared = Prepare(PrepareOptions{.Workdir = t.Path("work"), .VariantDir = t.Path("out")}, warnings);
  ASSERT_FALSE(prepared);
  EXPECT_EQ(prepared.error().Message(), out.error().Message());
  EXPECT_TRUE(LoadVariantIn(t.Path("in")).has_value());
}

// Links are resolved before the check: a link to a file inside counts, and a link out, a path
// through a linked folder or a dangling link does not. "vx" shares the prefix "v" yet is not
// inside it, so the test is by folder, not by string prefix.
TEST(IsInsideFolder, ResolvesLinks) {
  testing::Tree t;
  t.Write("v/app-icon.png", "x");
  t.Write("outside.png", "y");
  t.Link("v/in.png", t.Path("v/app-icon.png"));
  t.Link("v/out.png", t.Path("outside.png"));
  t.Link("v/sub", t.Path(""));
  t.Link("v/dangling.png", t.Path("nothing"));
  t.Write("vx/a.png", "z");
  EXPECT_TRUE(IsInsideFolder(t.Path("v"), t.Path("v/app-icon.png")));
  EXPECT_TRUE(IsInsideFolder(t.Path("v"), t.Path("v/in.png")));
  EXPECT_FALSE(IsInsideFolder(t.Path("v"), t.Path("v/out.png")));
  EXPECT_FALSE(IsInsideFolder(t.Path("v"), t.Path("v/sub/outside.png")));
  EXPECT_FALSE(IsInsideFolder(t.Path("v"), t.Path("v/dangling.png")));
  EXPECT_FALSE(IsInsideFolder(t.Path("v"), t.Path("vx/a.png")));
}

}  // namespace
}  // namespace vel::whitelabel
