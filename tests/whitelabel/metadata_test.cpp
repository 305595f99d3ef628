/*
 * Tests store-metadata generation for the fastlane trees, the text clamp and the locale folder
 * names it relies on. MaterializeStoreMetadata reads the variant folder from the options and
 * writes ios and android trees under the work folder. For each platform it either copies the
 * variant's own tree with locale folders renamed, or generates files from the display name, the
 * translations and the variant/translations overlay files. Each test builds a fresh temporary
 * tree, runs one call and compares the whole output tree together with the per-platform file
 * counts.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "whitelabel/fixture.h"
#include "whitelabel/internal.h"
#include "whitelabel/whitelabel.h"

namespace vel::whitelabel {
namespace {

using Tree = std::map<std::string, std::string>;

// Points the work and variant folders into the test's temporary tree and leaves every other option
// at its default, so each test sets only the fields it checks.
MaterializeOptions Options(const testing::Tree& t) {
  MaterializeOptions o;
  o.Workdir = t.Path("work");
  o.VariantDir = t.Path("variant");
  return o;
}

// clamp trims the text and counts code points, not bytes; a limit of 0 means no limit. A text no
// longer than the limit is kept whole, for example "exactly ten" at 11. Only the first limit
// characters are searched for a space, so "one two three" at 7 sees "one two", cuts at index 3 and
// gives "one". With no space at all, such as 40 'w's, the cut falls hard at 30. The invalid byte
// becomes a three-byte replacement sequence but counts as one code point, so "ab?cd" fits within
// 6.
TEST(Clamp, CutsAtTheLastSpaceWithinTheLimit) {
  struct Case {
    std::string text;
    int limit;
    std::string want;
  };
  const std::string word40(40, 'w');
  const Case cases[] = {
      {"  short  \n", 30, "short"},
      {"anything goes", 0, "anything goes"},
      {"exactly ten", 11, "exactly ten"},
      {"aaaaaaaaaa bbbbbbbbbb ccccccccccccc", 30, "aaaaaaaaaa bbbbbbbbbb"},
      {word40, 30, std::string(30, 'w')},
      {"one two", 7, "one two"},
      {"one two three", 7, "one"},  // the cut fell at a word's end: that word goes too
      {"a  \t  b c", 5, "a"},
      {" x yyyyy", 3, "x"},
      {"äöü äöü äöü", 9, "äöü äöü"},  // code points, not bytes
      {"ab\xff" "cd efgh", 6, "ab\xEF\xBF\xBD" "cd"},
  };
  for (const auto& c : cases) EXPECT_EQ(clamp(c.text, c.limit), c.want) << c.text << " / " << c.limit;
}

TEST(LocaleNames, IOSAndNonLocaleFolders) {
  EXPECT_EQ(iosLocaleDir("it_IT"), "it");
  EXPECT_EQ(iosLocaleDir("pl_PL"), "pl");
  EXPECT_EQ(iosLocaleDir("de_DE"), "de-DE");
  EXPECT_EQ(iosLocaleDir("pt_BR"), "pt-BR");
  for (const char* n : {"images", "changelogs", "review_information", "copyright.txt", "a.b"}) {
    EXPECT_TRUE(isNonLocaleDir(n)) << n;
  }
  for (const char* n : {"de-DE", "it_IT", "imagesx"}) EXPECT_FALSE(isNonLocaleDir(n)) << n;
}

// With no variant tree present, both trees are generated. The keys fan out per platform:
// app_subtitle becomes subtitle.txt on iOS and short_description.txt on Android. release_notes is
// written in full on iOS but clamped to 500 characters on Android, where it lands in both
// recent_changes.txt and changelogs/default.txt. Overlay files are trimmed and a newline is
// appended. A file name that is not a store file is dropped.
TEST(MaterializeStoreMetadata, GeneratesBothTreesByteForByte) {
  std::ostringstream warnings;
  testing::Tree t;
  MaterializeOptions o = Options(t);
  o.DisplayName = "Stadt Nord";
  o.Translations = {
      {"de_DE", {{"app_subtitle", "Untertitel"}, {"release_notes", std::string(600, 'n')},
                 {"support_url", "https://example.test/support"}}},
      {"it_IT", {{"app_name", "Città"}, {"app_keywords", "a,b"}}},
  };
  // The de_DE overlay replaces the iOS name only; the Android title below still falls back to the
  // display name.
  t.Write("variant/translations/de_DE/name.txt", "  Overlay Name \n");
  t.Write("variant/translations/it_IT/name.txt", "   ");  // blank: the translation is used
  t.Write("variant/translations/fr_FR/description.txt", "Description FR");
  t.Write("variant/translations/fr_FR/full_description.txt", "Description FR");
  t.Write("variant/translations/fr_FR/unrelated.txt", "not a store file");
  // The returned counts are the number of files written per platform: 8 entries on the iOS side
  // and 9 on the Android side.
  auto counts = MaterializeStoreMetadata(o, warnings);
  ASSERT_TRUE(counts) << counts.error().Message();

  const std::string notes500 = std::string(500, 'n') + "\n";
  EXPECT_EQ(t.Files("work/ios/fastlane/metadata"), (Tree{
                                                       {"de-DE/name.txt", "Overlay Name\n"},
                                                       {"de-DE/subtitle.txt", "Untertitel\n"},
                                                       {"de-DE/release_notes.txt", std::string(600, 'n') + "\n"},
                                                       {"de-DE/support_url.txt", "https://example.test/support\n"},
                                                       {"en-US/name.txt", "Stadt Nord\n"},
                                                       {"fr-FR/description.txt", "Description FR\n"},
                                                       {"it/name.txt", "Città\n"},
                                                       {"it/keywords.txt", "a,b\n"},
                                                   }));
  EXPECT_EQ(t.Files("work/android/fastlane/metadata"), (Tree{
                                                           {"de-DE/title.txt", "Stadt Nord\n"},  // the overlay is name.txt, an iOS name
                                                           {"de-DE/short_description.txt", "Untertitel\n"},
                                                           {"de-DE/recent_changes.txt", notes500},
                                                           {"de-DE/changelogs/default.txt", notes500},
                                                           {"de-DE/support_url.txt", "https://example.test/support\n"},
                                                           {"en-US/title.txt", "Stadt Nord\n"},
                                                           {"fr-FR/full_description.txt", "Description FR\n"},
                                                           {"it-IT/title.txt", "Città\n"},
                                                           {"it-IT/keywords.txt", "a,b\n"},
                                                       }));
  EXPECT_EQ(counts->iosFiles, 8);
  EXPECT_EQ(counts->androidFiles, 9);
  // Generated files are created with mode 0644.
  EXPECT_EQ(t.Mode("work/ios/fastlane/metadata/de-DE/name.txt"), testing::CreatedMode(0644));
}

// The warnings stream is shared by every case because only the written tree is compared. With an
// empty display name and no en_US app_name, en-US/name.txt falls back to "App". Translated names
// that already exist win over the display name.
TEST(MaterializeStoreMetadata, TitleFallbacks) {
  std::ostringstream warnings;
  struct Case {
    const char* name;
    std::string display;
    TranslationMap translations;
    Tree ios;
  };
  const Case cases[] = {
      {"no en_US and no display name", "", {}, {{"en-US/name.txt", "App\n"}}},
      {"blank display name", "   ", {}, {{"en-US/name.txt", "App\n"}, {"de-DE/name.txt", "\n"}}},
      {"existing names are kept",
       "Display",
       {{"en_US", {{"app_name", "English"}}}, {"de_DE", {{"app_name", "Deutsch"}}}},
       {{"en-US/name.txt", "English\n"}, {"de-DE/name.txt", "Deutsch\n"}}},
  };
  for (const auto& c : cases) {
    testing::Tree t;
    MaterializeOptions o = Options(t);
    o.DisplayName = c.display;
    o.Translations = c.translations;
    // Restricting the run to iOS keeps the comparison to a single tree.
    o.Platforms = {"ios"};
    ASSERT_TRUE(MaterializeStoreMetadata(o, warnings)) << c.name;
    EXPECT_EQ(t.Files("work/ios/fastlane/metadata"), c.ios) << c.name;
  }
}

// Platform names are trimmed and compared case-insensitively, and blank entries are skipped. An
// empty list means both platforms, and an unknown name such as "web" selects neither yet still
// succeeds. With no other input, each selected platform writes exactly one file, and an unselected
// platform gets no folder at all.
TEST(MaterializeStoreMetadata, PlatformSelection) {
  std::ostringstream warnings;
  struct Case {
    std::vector<std::string> platforms;
    bool ios, android;
  };
  const Case cases[] = {
      {{}, true, true}, {{" IOS "}, true, false}, {{"", "android"}, false, true}, {{"web"}, false, false},
  };
  for (const auto& c : cases) {
    testing::Tree t;
    MaterializeOptions o = Options(t);
    o.Platforms = c.platforms;
    auto counts = MaterializeStoreMetadata(o, warnings);
    ASSERT_TRUE(counts);
    EXPECT_EQ(counts->iosFiles, c.ios ? 1 : 0);
    EXPECT_EQ(counts->androidFiles, c.android ? 1 : 0);
    EXPECT_EQ(t.Exists("work/ios"), c.ios);
    EXPECT_EQ(t.Exists("work/android"), c.android);
  }
}

// When the variant ships its own fastlane tree, the files are copied byte for byte: no clamping,
// so the 80-character name stays, and no newline is added. Locale folders are renamed, for example
// it_IT to it on iOS but it-IT on Android. Non-locale folders and files keep their names, and
// nested image folders are copied along. The translations are ignored, and the counts include
// every copied file, the png among them.
TEST(MaterializeStoreMetadata, CopiesTheVariantsOwnTreeUnchanged) {
  std::ostringstream warnings;
  testing::Tree t;
  const std::string longName(80, 'x');
  t.Write("variant/ios/fastlane/metadata/it_IT/name.txt", longName);
  t.Write("variant/ios/fastlane/metadata/de_DE/description.txt", "Beschreibung");
  t.Write("variant/ios/fastlane/metadata/review_information/notes.txt", "Review");
  t.Write("variant/ios/fastlane/metadata/copyright.txt", "2025");
  t.Write("variant/android/fastlane/metadata/it_IT/title.txt", "Titolo");
  t.Write("variant/android/fastlane/metadata/it_IT/images/phoneScreenshots/1.png", "png bytes");
  t.Write("variant/android/fastlane/metadata/en_US/changelogs/12.txt", "Changes");
  MaterializeOptions o = Options(t);
  o.Translations = {{"de_DE", {{"app_name", "ignored when the tree is copied"}}}};
  auto counts = MaterializeStoreMetadata(o, warnings);
  ASSERT_TRUE(counts) << counts.error().Message();
  EXPECT_EQ(t.Files("work/ios/fastlane/metadata"), (Tree{
                                                       {"it/name.txt", longName},
                                                       {"de-DE/description.txt", "Beschreibung"},
                                                       {"review_information/notes.txt", "Review"},
                                                       {"copyright.txt", "2025"},
                                                   }));
  EXPECT_EQ(t.Files("work/android/fastlane/metadata"), (Tree{
                                                           {"it-IT/title.txt", "Titolo"},
                                                           {"it-IT/images/phoneScreenshots/1.png", "png bytes"},
                                                           {"en-US/changelogs/12.txt", "Changes"},
                                                       }));
  EXPECT_EQ(counts->iosFiles, 4);
  EXPECT_EQ(counts->androidFiles, 3);
}

TEST(MaterializeStoreMetadata, ATreeWithOnlyBlankNamesIsGeneratedInstead) {
  std::ostringstream warnings;
  testing::Tree t;
  t.Write("variant/ios/fastlane/metadata/de_DE/name.txt", " \n");
  t.Write("variant/ios/fastlane/metadata/images/name.txt", "not a locale");
  MaterializeOptions o = Options(t);
  o.Platforms = {"ios"};
  o.DisplayName = "Generated";
  ASSERT_TRUE(MaterializeStoreMetadata(o, warnings));
  EXPECT_EQ(t.Files("work/ios/fastlane/metadata"),
            (Tree{{"en-US/name.txt", "Generated\n"}, {"de-DE/name.txt", "Generated\n"}}));
}

// A symlink whose target lies outside the variant folder is skipped, and the warning names the
// link path but never the target's contents. A link that resolves inside the variant is followed
// and its target's bytes are copied. The overlay link to the outside file is not read either, so
// iOS falls back to the generated "App" name.
TEST(MaterializeStoreMetadata, LinksOutOfTheVariantAreSkippedWithAWarning) {
  std::ostringstream warnings;
  testing::Tree t;
  t.Write("secret.txt", "do not publish");
  t.Write("variant/android/fastlane/metadata/de_DE/title.txt", "Titel");
  t.Write("variant/android/fastlane/metadata/de_DE/own.txt", "inside");
  t.Link("variant/android/fastlane/metadata/de_DE/full_description.txt", t.Path("secret.txt"));
  t.Link("variant/android/fastlane/metadata/de_DE/short_description.txt", t.Path("variant/android/fastlane/metadata/de_DE/own.txt"));
  t.Link("variant/translations/en_US/name.txt", t.Path("secret.txt"));
  MaterializeOptions o = Options(t);
  support::InProcess p;
  Result<MetadataCounts> counts;
  // Running inside InProcess captures the run's own error output, so the test can check that
  // warnings reach only the stream passed in.
  auto run = p.Run([&] { counts = MaterializeStoreMetadata(o, warnings); });
  ASSERT_TRUE(counts) << counts.error().Message();
  EXPECT_EQ(t.Files("work/android/fastlane/metadata"), (Tree{
                                                           {"de-DE/title.txt", "Titel"},
                                                           {"de-DE/own.txt", "inside"},
                                                           {"de-DE/short_description.txt", "inside"},
                                                       }));
  // iOS is generated; the overlay link is not read.
  EXPECT_EQ(t.Files("work/ios/fastlane/metadata"), (Tree{{"en-US/name.txt", "App\n"}}));
  // On the caller's stream; the run's context hears nothing.
  const std::string warned = warnings.str();
  EXPECT_NE(warned.find(t.Path("variant/android/fastlane/metadata/de_DE/full_description.txt")), std::string::npos)
      << warned;
  EXPECT_NE(warned.find(t.Path("variant/translations/en_US/name.txt")), std::string::npos) << warned;
  EXPECT_EQ(warned.find("do not publish"), std::string::npos);
  EXPECT_EQ(run.err, "");
}

// A plain file sitting where the en-US folder should go makes the iOS write fail. The error names
// that path, and the call returns before any Android folder is created.
TEST(MaterializeStoreMetadata, AFailingWriteEndsThePlatform) {
  std::ostringstream warnings;
  testing::Tree t;
  t.Write("work/ios/fastlane/metadata/en-US", "a file where a folder belongs");
  MaterializeOptions o = Options(t);
  auto counts = MaterializeStoreMetadata(o, warnings);
  ASSERT_FALSE(counts);
  EXPECT_NE(counts.error().Message().find("en-US"), std::string::npos) << counts.error().Message();
  EXPECT_FALSE(t.Exists("work/android"));
}

}  // namespace
}  // namespace vel::whitelabel
