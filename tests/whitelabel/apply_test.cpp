/*
 * Checks the white-label steps that bring a variant's app icon into a repository. CopyAppIcon
 * places it per tech stack and into iOS icon sets. ApplyLocal finds the variant under
 * .velmora/variants, copies the icon and also seeds launcher icons, and reports bad arguments.
 * DetectNativeConfigPath picks a config file by walking a folder.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "imaging/imaging.h"
#include "whitelabel/fixture.h"
#include "whitelabel/internal.h"
#include "whitelabel/whitelabel.h"

namespace vel::whitelabel {
namespace {

// Every byte 0xff gives an opaque 4x4 PNG. ApplyLocal decodes the icon to seed resized launcher
// icons, so the plain text used elsewhere would not do.
std::string SmallPNG() {
  imaging::Image img = imaging::Image::Transparent(4, 4);
  std::fill(img.pix.begin(), img.pix.end(), 0xff);
  return *imaging::EncodePNG(img);
}

TEST(CopyAppIcon, DestinationsByTechStack) {
  std::ostringstream warnings;
  struct Case {
    const char* stack;
    std::vector<std::string> files;
  };
  // Each stack lists its destinations. An unknown or empty stack copies nothing and still
  // succeeds.
  const Case cases[] = {
      {"hugo", {"assets/img/app-icon.png", "static/app-icon.png"}},
      {"astro", {"public/app-icon.png", "public/favicon.png"}},
      {"nextjs", {"public/app-icon.png", "public/favicon.png"}},
      {"nestjs", {"public/app-icon.png"}},
      {"fastapi", {"public/app-icon.png"}},
      {"laravel", {"public/app-icon.png"}},
      {"flutter", {"assets/app-icon.png", "assets/icon.png"}},
      {"react-native-expo", {"assets/app-icon.png", "assets/icon.png"}},
      {"native-ios", {"ios/fastlane/metadata/app_icon.png"}},
      {"native-android", {"android/fastlane/metadata/app_icon.png", "android/app/src/main/assets/app-icon.png"}},
      {"django", {}},
      {"", {}},
  };
  for (const auto& c : cases) {
    testing::Tree t;
    // The source mode 0640 shows that copies keep the source's permission bits, filtered by the
    // creation mask.
    t.Write("variant/app-icon.png", "icon bytes", 0640);
    t.Mkdir("repo");
    ASSERT_TRUE(CopyAppIcon(t.Path("repo"), t.Path("variant"), c.stack, warnings)) << c.stack;
    std::map<std::string, std::string> want;
    for (const auto& f : c.files) want[f] = "icon bytes";
    EXPECT_EQ(t.Files("repo"), want) << c.stack;
    for (const auto& f : c.files) EXPECT_EQ(t.Mode("repo/" + f), testing::CreatedMode(0640)) << c.stack << " " << f;
  }
}

TEST(CopyAppIcon, IconSetsAndMissingIcon) {
  std::ostringstream warnings;
  testing::Tree t;
  t.Write("variant/app-icon.png", "icon");
  // Inside an icon set, icon.png is replaced when it exists, otherwise an existing AppIcon.png is
  // replaced; an empty set gets a new icon.png. This happens even with an empty stack.
  t.Write("repo/ios/Only/AppIcon.appiconset/AppIcon.png", "old");
  t.Write("repo/ios/Both/AppIcon.appiconset/AppIcon.png", "old");
  t.Write("repo/ios/Both/AppIcon.appiconset/icon.png", "old");
  t.Mkdir("repo/ios/Empty/AppIcon.appiconset");
  ASSERT_TRUE(CopyAppIcon(t.Path("repo"), t.Path("variant"), "", warnings));
  EXPECT_EQ(t.Read("repo/ios/Only/AppIcon.appiconset/AppIcon.png"), "icon");
  EXPECT_FALSE(t.Exists("repo/ios/Only/AppIcon.appiconset/icon.png"));
  EXPECT_EQ(t.Read("repo/ios/Both/AppIcon.appiconset/icon.png"), "icon");
  EXPECT_EQ(t.Read("repo/ios/Both/AppIcon.appiconset/AppIcon.png"), "old");
  EXPECT_EQ(t.Read("repo/ios/Empty/AppIcon.appiconset/icon.png"), "icon");

  testing::Tree none;
  // A folder named app-icon.png and a missing variant folder both count as no icon: the call
  // succeeds and writes nothing.
  none.Mkdir("variant/app-icon.png");
  none.Mkdir("repo/ios/AppIcon.appiconset");
  EXPECT_TRUE(CopyAppIcon(none.Path("repo"), none.Path("variant"), "hugo", warnings));
  EXPECT_TRUE(CopyAppIcon(none.Path("repo"), none.Path("no-variant"), "hugo", warnings));
  EXPECT_TRUE(none.Files("repo").empty());
}

TEST(ApplyLocal, CopiesAndSeeds) {
  std::ostringstream warnings;
  testing::Tree t;
  t.Write("repo/.velmora/variants/berlin/variant.json", "{}");
  t.Write("repo/.velmora/variants/berlin/app-icon.png", SmallPNG());
  // The round launcher icon shows that ApplyLocal seeds Android icons as well as copying to the
  // flutter destinations.
  ASSERT_TRUE(ApplyLocal(t.Path("repo"), "berlin", "flutter", warnings));
  EXPECT_EQ(t.Read("repo/assets/icon.png"), SmallPNG());
  EXPECT_EQ(t.Read("repo/ios/fastlane/metadata/app_icon.png"), SmallPNG());
  EXPECT_TRUE(t.Exists("repo/android/app/src/main/res/mipmap-xxxhdpi/ic_launcher_round.png"));

  struct Case {
    std::string root, id, want;
  };
  // An empty root and an empty id give the same message. An id with characters other than those
  // listed, such as a slash, is refused with that list.
  const Case errors[] = {
      {"", "berlin", "root and variant id are required"},
      {t.Path("repo"), "", "root and variant id are required"},
      {t.Path("repo"), "hamburg", "variant directory not found for hamburg"},
      {t.Path("repo"), "../repo", "invalid variant id \"../repo\" (expected letters, digits, \".\", \"_\" or \"-\")"},
  };
  for (const auto& c : errors) {
    auto r = ApplyLocal(c.root, c.id, "flutter", warnings);
    ASSERT_FALSE(r) << c.id;
    EXPECT_EQ(r.error().Message(), c.want);
  }
}

TEST(DetectNativeConfigPath, FirstMatchInLexicalOrder) {
  testing::Tree t;
  // File names match case-insensitively (CityConfig.JSON), and the first match in lexical path
  // order wins, so a/deeper/opnvconfig.json beats b/. config.json and x.json do not match.
  t.Write("work/b/CityConfig.JSON", "{}");
  t.Write("work/a/deeper/opnvconfig.json", "{}");
  t.Write("work/a/config.json", "{}");
  t.Mkdir("work/0/cityconfig.json");  // a folder of that name does not count
  EXPECT_EQ(DetectNativeConfigPath(t.Path("work")), t.Path("work/a/deeper/opnvconfig.json"));
  EXPECT_EQ(DetectNativeConfigPath(t.Path("work/b")), t.Path("work/b/CityConfig.JSON"));
  // A start folder that does not exist gives an empty path, not an error.
  EXPECT_EQ(DetectNativeConfigPath(t.Path("work/a/deeper/none")), "");
  t.Write("plain/x.json", "{}");
  EXPECT_EQ(DetectNativeConfigPath(t.Path("plain")), "");
}

}  // namespace
}  // namespace vel::whitelabel
