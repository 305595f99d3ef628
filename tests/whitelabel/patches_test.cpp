/*
 * Tests the in-place patches to iOS project files, Gradle build files and Android strings.xml,
 * plus the shell env file with the bundle values. Each patch first validates its input and returns
 * an error without touching any file. It then rewrites only the matching lines of the files it
 * finds, and a missing project counts as success. Every expectation compares exact file bytes, so
 * quoting, escaping and whitespace are all pinned down.
 */
#include <gtest/gtest.h>

#include "whitelabel/fixture.h"
#include "whitelabel/internal.h"
#include "whitelabel/whitelabel.h"

namespace vel::whitelabel {
namespace {

constexpr const char* kPbxproj =
    "// !$*UTF8*$!\n"
    "\t\t\t\tPRODUCT_BUNDLE_IDENTIFIER = com.old.app;\n"
    "\t\t\t\tPRODUCT_BUNDLE_IDENTIFIER = com.old.RunnerUITests;\n"
    "  PRODUCT_BUNDLE_IDENTIFIER = \"com.old.app.tests\";\n"
    "\t\t\t\tPRODUCT_BUNDLE_IDENTIFIER = com.old.RunnerTests;\n"
    "\t\t\t\tINFOPLIST_KEY_CFBundleDisplayName = Old;\n"
    "\t\t\t\tPRODUCT_NAME = Runner;\n"
    "PRODUCT_BUNDLE_IDENTIFIER = last.line.without.newline";

// Only the ios folder is searched when it exists. Every PRODUCT_BUNDLE_IDENTIFIER value is
// replaced by the new id in quotes, with the indentation kept. A value naming UI tests gets
// ".uitests" and one ending in ".tests" gets ".tests", while RunnerTests gets the bare id. The
// last line, which lacks a newline, gains ";\n", and other keys are left alone.
TEST(PatchIOSBundleIDs, RewritesEveryIdentifierLineWithItsSuffix) {
  testing::Tree t;
  t.Write("repo/ios/Runner.xcodeproj/project.pbxproj", kPbxproj);
  t.Write("repo/other/Outside.xcodeproj/project.pbxproj", kPbxproj);  // ios exists: not walked
  ASSERT_TRUE(PatchIOSBundleIDs(t.Path("repo"), "com.new.app"));
  EXPECT_EQ(t.Read("repo/ios/Runner.xcodeproj/project.pbxproj"),
            "// !$*UTF8*$!\n"
            "\t\t\t\tPRODUCT_BUNDLE_IDENTIFIER = \"com.new.app\";\n"
            "\t\t\t\tPRODUCT_BUNDLE_IDENTIFIER = \"com.new.app.uitests\";\n"
            "  PRODUCT_BUNDLE_IDENTIFIER = \"com.new.app.tests\";\n"
            "\t\t\t\tPRODUCT_BUNDLE_IDENTIFIER = \"com.new.app\";\n"
            "\t\t\t\tINFOPLIST_KEY_CFBundleDisplayName = Old;\n"
            "\t\t\t\tPRODUCT_NAME = Runner;\n"
            "PRODUCT_BUNDLE_IDENTIFIER = \"com.new.app\";\n");
  EXPECT_EQ(t.Read("repo/other/Outside.xcodeproj/project.pbxproj"), kPbxproj);

  // Without an ios folder the root is walked.
  t.Write("flat/App.xcodeproj/project.pbxproj", "PRODUCT_BUNDLE_IDENTIFIER = x;\n");
  ASSERT_TRUE(PatchIOSBundleIDs(t.Path("flat"), "com.flat"));
  EXPECT_EQ(t.Read("flat/App.xcodeproj/project.pbxproj"), "PRODUCT_BUNDLE_IDENTIFIER = \"com.flat\";\n");
}

// A blank id is a successful no-op. The id is not trimmed, so a leading space fails along with
// quotes, spaces, slashes and non-ASCII letters. The file is still the original after every
// refusal.
TEST(PatchIOSBundleIDs, BlankDoesNothingAndBadSyntaxIsRefused) {
  testing::Tree t;
  t.Write("repo/ios/R.xcodeproj/project.pbxproj", kPbxproj);
  EXPECT_TRUE(PatchIOSBundleIDs(t.Path("repo"), "  "));
  for (const char* bad : {"com.x\";evil", "com x", " com.x", "com/x", "com.ü"}) {
    auto r = PatchIOSBundleIDs(t.Path("repo"), bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_TRUE(r.error().Message().starts_with("invalid iOS bundle id ")) << r.error().Message();
  }
  EXPECT_EQ(t.Read("repo/ios/R.xcodeproj/project.pbxproj"), kPbxproj);
}

// The name is written in quotes with its quotes and backslashes escaped, while non-ASCII letters,
// & and $ pass through. Newlines, tabs and a C1 control code point are refused as control
// characters.
TEST(PatchIOSDisplayName, EscapesForTheProjectFile) {
  struct Case {
    std::string name;
    std::string written;  // empty: refused
  };
  const Case cases[] = {
      {"Stadt \"Nord\"", "Stadt \\\"Nord\\\""},
      {"Back\\slash", "Back\\\\slash"},
      {"Ünïcödé & $", "Ünïcödé & $"},
      {"Line\nbreak", ""},
      {"Tab\there", ""},
      {"C1\xc2\x85", ""},
  };
  for (const auto& c : cases) {
    testing::Tree t;
    t.Write("repo/ios/R.xcodeproj/project.pbxproj", "\tINFOPLIST_KEY_CFBundleDisplayName = Old;\nother\n");
    auto r = PatchIOSDisplayName(t.Path("repo"), c.name);
    if (c.written.empty()) {
      ASSERT_FALSE(r) << c.name;
      EXPECT_NE(r.error().Message().find("control characters"), std::string::npos);
      continue;
    }
    ASSERT_TRUE(r) << c.name;
    EXPECT_EQ(t.Read("repo/ios/R.xcodeproj/project.pbxproj"),
              "\tINFOPLIST_KEY_CFBundleDisplayName = \"" + c.written + "\";\nother\n")
        << c.name;
  }
}

constexpr const char* kGradle =
    "android {\n"
    "    defaultConfig {\n"
    "        applicationId \"com.old.app\"\n"
    "        applicationId   'com.old.single'\n"
    "        applicationId = \"com.old.assigned\"\n"
    "    }\n"
    "}\n";

// Both Groovy build files are patched, and the double- and single-quoted forms become
// double-quoted with a single space. The "applicationId =" form and the .kts file are not matched.
// Each refused id, whether a single segment, a leading digit, $, an empty segment, a quote or a
// segment starting with a hyphen, leaves the files as they were.
TEST(PatchAndroidIdentifiers, GroovyBuildFilesInBothFolders) {
  testing::Tree t;
  t.Write("repo/android/app/build.gradle", kGradle);
  t.Write("repo/app/build.gradle", kGradle);
  t.Write("repo/android/app/build.gradle.kts", "applicationId \"com.old.kts\"\n");
  ASSERT_TRUE(PatchAndroidIdentifiers(t.Path("repo"), "com.new.app_1", ""));
  const std::string want =
      "android {\n"
      "    defaultConfig {\n"
      "        applicationId \"com.new.app_1\"\n"
      "        applicationId \"com.new.app_1\"\n"
      "        applicationId = \"com.old.assigned\"\n"
      "    }\n"
      "}\n";
  EXPECT_EQ(t.Read("repo/android/app/build.gradle"), want);
  EXPECT_EQ(t.Read("repo/app/build.gradle"), want);
  EXPECT_EQ(t.Read("repo/android/app/build.gradle.kts"), "applicationId \"com.old.kts\"\n");

  for (const char* bad : {"com", "1com.x", "com.x$y", "com..x", "com.x\"", "com.-x"}) {
    auto r = PatchAndroidIdentifiers(t.Path("repo"), bad, "");
    ASSERT_FALSE(r) << bad;
    EXPECT_TRUE(r.error().Message().starts_with("invalid Android application id ")) << r.error().Message();
  }
  EXPECT_EQ(t.Read("repo/app/build.gradle"), want);
}

// Escaping is applied in layers: XML entities for &, < and >, then backslashes before ', " and \.
// A leading @ or ? is escaped as well, but not one inside the name. Every single-line app_name
// element in the chosen file is replaced, while the element split across lines is left alone.
TEST(PatchAndroidIdentifiers, AppNameEscapedIntoTheFirstStringsFileWithAMatch) {
  struct Case {
    std::string name;
    std::string element;
  };
  const Case cases[] = {
      {"Tom & Jerry <3>", "Tom &amp; Jerry &lt;3&gt;"},
      {"It's \"ok\" \\o/", "It\\'s \\\"ok\\\" \\\\o/"},
      {"@string/evil", "\\@string/evil"},
      {"?attr", "\\?attr"},
      {"a@b?", "a@b?"},
  };
  for (const auto& c : cases) {
    testing::Tree t;
    // The android folder's file has no app_name: the root's is patched.
    t.Write("repo/android/app/src/main/res/values/strings.xml", "<resources><string name=\"x\">y</string></resources>\n");
    t.Write("repo/app/src/main/res/values/strings.xml",
            "<resources>\n  <string name=\"app_name\">Old</string>\n  <string name=\"app_name\">Again</string>\n"
            "  <string name=\"app_name\">split\n</string>\n</resources>\n");
    ASSERT_TRUE(PatchAndroidIdentifiers(t.Path("repo"), "", c.name)) << c.name;
    const std::string e = "<string name=\"app_name\">" + c.element + "</string>";
    EXPECT_EQ(t.Read("repo/app/src/main/res/values/strings.xml"),
              "<resources>\n  " + e + "\n  " + e + "\n  <string name=\"app_name\">split\n</string>\n</resources>\n")
        << c.name;
    EXPECT_EQ(t.Read("repo/android/app/src/main/res/values/strings.xml"),
              "<resources><string name=\"x\">y</string></resources>\n");
  }
}

// The android folder is checked first, so the root copy keeps its old name once a match has been
// found there.
TEST(PatchAndroidIdentifiers, OnlyTheFirstFolderWithAMatch) {
  testing::Tree t;
  const std::string strings = "<string name=\"app_name\">Old</string>\n";
  t.Write("repo/android/app/src/main/res/values/strings.xml", strings);
  t.Write("repo/app/src/main/res/values/strings.xml", strings);
  ASSERT_TRUE(PatchAndroidIdentifiers(t.Path("repo"), "", "New"));
  EXPECT_EQ(t.Read("repo/android/app/src/main/res/values/strings.xml"), "<string name=\"app_name\">New</string>\n");
  EXPECT_EQ(t.Read("repo/app/src/main/res/values/strings.xml"), strings);
  // Nothing there at all is no error.
  EXPECT_TRUE(PatchAndroidIdentifiers(t.Path("empty"), "com.x.y", "Name"));
}

TEST(WriteBundleEnv, ValuesAShellTakesLiterally) {
  testing::Tree t;
  ASSERT_TRUE(WriteBundleEnv(t.Path(), "com.ios", "", "A \"$HOME\" `id` \\ it's"));
  EXPECT_EQ(t.Read("whitelabel-bundle-ids.env"),
            "export IOS_APP_IDENTIFIER=\"com.ios\"\n"
            "export ANDROID_APP_IDENTIFIER=\"\"\n"
            "export APP_DISPLAY_NAME=\"A \\\"\\$HOME\\\" \\`id\\` \\\\ it's\"\n");
  std::string bash = support::LookPath("bash");
  if (bash.empty()) return;
  auto run = support::RunBinary(bash, {"-c", ". ./whitelabel-bundle-ids.env && printf %s \"$APP_DISPLAY_NAME\""},
                                {{"HOME", "/nowhere"}}, "", std::chrono::seconds(10), t.Path());
  EXPECT_EQ(run.out, "A \"$HOME\" `id` \\ it's");
}

}  // namespace
}  // namespace vel::whitelabel
