/*
 * Checks icon seeding from a source picture. SeedAndroidIcons pads the picture to a square and
 * scales it to the store icon, the per-locale Play icons and every launcher density. SeedIOSIcons
 * copies the bytes unchanged to the iOS store path and each AppIcon.appiconset. SeedIcons runs
 * both and chooses the source: an explicit path, the variant icon, or an existing Android store
 * icon. Results are compared with ImageMagick's convert when it is installed, and further cases
 * check that links are neither read outside the variant folder nor written through.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

#include "imaging/imaging.h"
#include "whitelabel/fixture.h"
#include "whitelabel/internal.h"
#include "whitelabel/whitelabel.h"

namespace vel::whitelabel {
namespace {

// An opaque w x h picture with colour ramps.
std::string Picture(int w, int h) {
  // RGBA, row-major, four bytes per pixel. Alpha is always 255, so any transparent pixel in an
  // output comes from padding.
  imaging::Image img = imaging::Image::Transparent(w, h);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      std::uint8_t* p = img.pix.data() + (static_cast<std::size_t>(y) * w + x) * 4;
      p[0] = static_cast<std::uint8_t>(x * 255 / w);
      p[1] = static_cast<std::uint8_t>(y * 255 / h);
      p[2] = static_cast<std::uint8_t>((x + y) % 64 < 32 ? 200 : 40);
      p[3] = 255;
    }
  }
  auto png = imaging::EncodePNG(img);
  EXPECT_TRUE(png);
  return *png;
}

imaging::Image Decode(const std::string& bytes) {
  auto img = imaging::DecodePNG(bytes);
  EXPECT_TRUE(img) << (img ? "" : img.error().Message());
  return img ? *img : imaging::Image{};
}

// Folder and edge length in pixels for each launcher density.
const char* const kLaunchers[][2] = {
    {"mipmap-mdpi", "48"}, {"mipmap-hdpi", "72"}, {"mipmap-xhdpi", "96"}, {"mipmap-xxhdpi", "144"},
    {"mipmap-xxxhdpi", "192"},
};

TEST(SeedAndroidIcons, PadsScalesAndWritesEverySize) {
  std::ostringstream warnings;
  testing::Tree t;
  t.Write("variant/app-icon.png", Picture(300, 200));
  // The explicit source is empty, so the variant's app-icon.png is used.
  auto summary = SeedAndroidIcons(t.Path("repo"), t.Path("variant"), "", warnings);
  ASSERT_TRUE(summary) << summary.error().Message();
  // The summary is the store icon path plus the number of Play locale icons. With no metadata
  // folders, the two written are en-US and de-DE.
  EXPECT_EQ(*summary, t.Path("repo/android/fastlane/metadata/app_icon.png") + " (play icons=2)");

  imaging::Image store = Decode(t.Read("repo/android/fastlane/metadata/app_icon.png"));
  ASSERT_EQ(store.width, 1024);
  ASSERT_EQ(store.height, 1024);
  // 50 transparent rows above and below the 300 x 200 picture, scaled by 1024/300.
  for (int y : {0, 160, 863, 1023}) EXPECT_EQ(store.pix[(static_cast<std::size_t>(y) * 1024 + 512) * 4 + 3], 0) << y;
  // Scaling by 1024/300: the 50-row pad ends near row 171 and the picture ends near row 853, so
  // the sampled rows fall clearly on either side.
  for (int y : {180, 512, 840}) EXPECT_EQ(store.pix[(static_cast<std::size_t>(y) * 1024 + 512) * 4 + 3], 255) << y;
  // The seeded store icon is created with 0666 under the mask; the variant file's mode is not
  // carried over.
  EXPECT_EQ(t.Mode("repo/android/fastlane/metadata/app_icon.png"), testing::CreatedMode(0666));

  for (const char* locale : {"en-US", "de-DE"}) {
    imaging::Image play = Decode(t.Read(std::string("repo/android/fastlane/metadata/") + locale + "/images/icon.png"));
    EXPECT_EQ(play.width, 512) << locale;
  }
  for (const auto& l : kLaunchers) {
    std::string folder = std::string("repo/android/app/src/main/res/") + l[0] + "/";
    imaging::Image icon = Decode(t.Read(folder + "ic_launcher.png"));
    EXPECT_EQ(icon.width, std::stoi(l[1])) << l[0];
    // The round launcher icon is byte-identical to the square one.
    EXPECT_EQ(t.Read(folder + "ic_launcher.png"), t.Read(folder + "ic_launcher_round.png")) << l[0];
  }
  EXPECT_FALSE(t.Exists("repo/ios"));
}

TEST(SeedAndroidIcons, MatchesImageMagicksPadAndResize) {
  std::ostringstream warnings;
  std::string convert = support::LookPath("convert");
  if (convert.empty()) GTEST_SKIP() << "ImageMagick's convert is not on PATH (scripts/setup installs it)";
  testing::Tree t;
  t.Write("icon.png", Picture(301, 200));
  // 301 is odd, so the vertical pad of 101 rows cannot split evenly. The reference below puts 50
  // rows above.
  ASSERT_TRUE(SeedAndroidIcons(t.Path("repo"), "", t.Path("icon.png"), warnings));
  const std::pair<std::string, int> outputs[] = {
      {"repo/android/fastlane/metadata/app_icon.png", 1024},
      {"repo/android/fastlane/metadata/en-US/images/icon.png", 512},
      {"repo/android/app/src/main/res/mipmap-mdpi/ic_launcher.png", 48},
      {"repo/android/app/src/main/res/mipmap-xxxhdpi/ic_launcher.png", 192},
  };
  for (const auto& [rel, size] : outputs) {
    std::string ref = t.Path("ref.png");
    // 301 x 200 sits at (0, 50) on the 301 x 301 canvas.
    auto run = support::RunBinary(convert,
                                  {t.Path("icon.png"), "-background", "none", "-extent", "301x301+0-50", "-filter",
                                   "Catrom", "-resize", std::to_string(size) + "x" + std::to_string(size) + "!", ref},
                                  {{"PATH", "/usr/bin:/bin"}});
    ASSERT_EQ(run.status, 0) << run.err;
    imaging::Image want = Decode(t.Read("ref.png"));
    imaging::Image got = Decode(t.Read(rel));
    ASSERT_EQ(got.width, size);
    ASSERT_EQ(want.pix.size(), got.pix.size());
    double sum = 0;
    for (std::size_t i = 0; i < got.pix.size(); ++i) sum += std::pow(double(got.pix[i]) - want.pix[i], 2);
    // Catmull-Rom lands at 0.6 to 0.8 (truncation against rounding); Lanczos at 1.2 and more.
    EXPECT_LT(std::sqrt(sum / double(got.pix.size())), 1.0) << rel;
  }
}

TEST(SeedAndroidIcons, PerLocaleStoreIcons) {
  std::ostringstream warnings;
  struct Case {
    const char* name;
    std::vector<std::string> folders;  // made before seeding
    std::vector<std::string> icons;    // locales that get images/icon.png
    int count;
  };
  // en-US and de-DE always get an icon, plus each locale with an images folder. A locale without
  // one, fr-FR, gets neither an icon nor a new folder, and a stray file in metadata is ignored.
  const Case cases[] = {
      {"de-DE with images, fr-FR without", {"de-DE/images", "fr-FR"}, {"de-DE", "en-US"}, 2},
      {"existing en-US icon replaced once", {"en-US/images"}, {"en-US", "de-DE"}, 2},
      {"every locale with images", {"it-IT/images", "de-DE/images", "en-US/images"}, {"it-IT", "de-DE", "en-US"}, 3},
  };
  for (const auto& c : cases) {
    testing::Tree t;
    t.Write("icon.png", Picture(64, 64));
    for (const auto& f : c.folders) t.Mkdir("repo/android/fastlane/metadata/" + f);
    // The existing en-US icon is replaced and counted once, not twice.
    t.Write("repo/android/fastlane/metadata/en-US/images/icon.png", "old");
    t.Write("repo/android/fastlane/metadata/notes.txt", "a file, passed over");
    auto summary = SeedAndroidIcons(t.Path("repo"), "", t.Path("icon.png"), warnings);
    ASSERT_TRUE(summary) << c.name;
    EXPECT_TRUE(summary->ends_with("(play icons=" + std::to_string(c.count) + ")")) << c.name << ": " << *summary;
    for (const auto& locale : c.icons) {
      EXPECT_EQ(Decode(t.Read("repo/android/fastlane/metadata/" + locale + "/images/icon.png")).width, 512)
          << c.name << " " << locale;
    }
    EXPECT_FALSE(t.Exists("repo/android/fastlane/metadata/fr-FR/images")) << c.name;
  }
}

TEST(SeedIcons, ExistingStoreIconIsReencodedAndCopiedForIOS) {
  std::ostringstream warnings;
  testing::Tree t;
  t.Write("repo/android/fastlane/metadata/app_icon.png", Picture(1024, 1024));
  t.Mkdir("repo/ios/Runner/Assets.xcassets/AppIcon.appiconset");
  // With no variant and no explicit path, the existing Android store icon is the source. It is
  // re-encoded in place, its new bytes are copied for iOS, and the two summaries are joined with
  // "; ".
  auto summary = SeedIcons(t.Path("repo"), t.Path("no-variant"), "", warnings);
  ASSERT_TRUE(summary) << summary.error().Message();
  EXPECT_EQ(*summary, t.Path("repo/android/fastlane/metadata/app_icon.png") + " (play icons=2); " +
                          t.Path("repo/ios/fastlane/metadata/app_icon.png") + " (iconsets=1)");
  std::string android = t.Read("repo/android/fastlane/metadata/app_icon.png");
  EXPECT_EQ(t.Read("repo/ios/fastlane/metadata/app_icon.png"), android);
  EXPECT_EQ(t.Read("repo/ios/Runner/Assets.xcassets/AppIcon.appiconset/icon.png"), android);
}

TEST(SeedIOSIcons, ExactCopiesIntoEveryIconSet) {
  std::ostringstream warnings;
  testing::Tree t;
  // Not a decodable PNG: iOS seeding copies bytes without decoding. The 0600 mode is not kept, and
  // the output reads back as 0644 under the mask.
  const std::string source = "\x89PNG not decoded for iOS";
  t.Write("variant/app-icon.png", source, 0600);
  t.Mkdir("repo/ios/A/AppIcon.appiconset");
  t.Write("repo/ios/B/AppIcon.appiconset/AppIcon.png", "old");
  t.Write("repo/ios/C/AppIcon.appiconset/AppIcon.png", "old");
  t.Write("repo/ios/C/AppIcon.appiconset/icon.png", "old");
  t.Mkdir("repo/node_modules/pkg/ios/AppIcon.appiconset");
  t.Mkdir("repo/ios/D/appicon.appiconset");
  t.Link("repo/ios/E/AppIcon.appiconset", t.Path("repo/ios/A/AppIcon.appiconset"));
  auto summary = SeedIOSIcons(t.Path("repo"), t.Path("variant"), "", warnings);
  ASSERT_TRUE(summary) << summary.error().Message();
  // Four sets count: A, B, C and the one under node_modules. E, a link to A, adds none, and
  // lowercase appicon.appiconset is not matched.
  EXPECT_EQ(*summary, t.Path("repo/ios/fastlane/metadata/app_icon.png") + " (iconsets=4)");
  EXPECT_EQ(t.Read("repo/ios/fastlane/metadata/app_icon.png"), source);
  EXPECT_EQ(t.Mode("repo/ios/fastlane/metadata/app_icon.png"), testing::CreatedMode(0644));
  EXPECT_EQ(t.Read("repo/ios/A/AppIcon.appiconset/icon.png"), source);
  EXPECT_EQ(t.Read("repo/ios/B/AppIcon.appiconset/AppIcon.png"), source);
  EXPECT_FALSE(t.Exists("repo/ios/B/AppIcon.appiconset/icon.png"));
  EXPECT_EQ(t.Read("repo/ios/C/AppIcon.appiconset/icon.png"), source);
  EXPECT_EQ(t.Read("repo/ios/C/AppIcon.appiconset/AppIcon.png"), "old");
  EXPECT_EQ(t.Read("repo/node_modules/pkg/ios/AppIcon.appiconset/icon.png"), source);
  EXPECT_FALSE(t.Exists("repo/ios/D/appicon.appiconset/icon.png"));
  EXPECT_FALSE(t.Exists("repo/android"));
}

TEST(SeedIcons, SourceChoiceAndFailures) {
  std::ostringstream warnings;
  testing::Tree t;
  t.Write("explicit.png", "not a png");
  auto bad = SeedIcons(t.Path("repo"), "", t.Path("explicit.png"), warnings);
  ASSERT_FALSE(bad);
  // An explicit source that fails to decode gives an error prefixed with its path and "png: ", and
  // nothing is written.
  EXPECT_TRUE(bad.error().Message().starts_with(t.Path("explicit.png") + ": png: ")) << bad.error().Message();
  EXPECT_FALSE(t.Exists("repo/android"));

  // Nothing to seed: no error, empty summary, nothing written.
  t.Mkdir("repo");
  t.Mkdir("variant/app-icon.png");  // a folder does not count
  // A missing explicit file and a folder named app-icon.png leave no source, so the result is
  // success with an empty summary.
  auto none = SeedIcons(t.Path("repo"), t.Path("variant"), t.Path("missing.png"), warnings);
  ASSERT_TRUE(none);
  EXPECT_EQ(*none, "");
  EXPECT_TRUE(t.Files("repo").empty());
}

TEST(SeedIcons, VariantIconLinkedOutsideIsSkippedWithAWarning) {
  std::ostringstream warnings;
  testing::Tree t;
  t.Write("secret.png", Picture(8, 8));
  // The variant icon is a link to a file outside the variant folder.
  t.Link("variant/app-icon.png", t.Path("secret.png"));
  t.Mkdir("repo");
  support::InProcess p;
  Result<std::string> summary;
  // InProcess captures the process's own error stream. The check below shows the warning goes only
  // to the stream passed in.
  auto run = p.Run([&] { summary = SeedIcons(t.Path("repo"), t.Path("variant"), "", warnings); });
  ASSERT_TRUE(summary);
  EXPECT_EQ(*summary, "");
  EXPECT_NE(warnings.str().find(t.Path("variant/app-icon.png")), std::string::npos) << warnings.str();
  EXPECT_EQ(run.err, "") << "the run's context's stream";
  EXPECT_TRUE(t.Files("repo").empty());
}

TEST(SeedIcons, NeverWritesThroughALink) {
  std::ostringstream warnings;
  testing::Tree t;
  t.Write("icon.png", Picture(16, 16));
  t.Write("outside.png", "keep");
  // Existing links at two destinations point outside the repository. They are replaced by regular
  // files, and the file they pointed to keeps its content.
  t.Link("repo/android/app/src/main/res/mipmap-mdpi/ic_launcher.png", t.Path("outside.png"));
  t.Link("repo/ios/fastlane/metadata/app_icon.png", t.Path("outside.png"));
  ASSERT_TRUE(SeedIcons(t.Path("repo"), "", t.Path("icon.png"), warnings));
  EXPECT_EQ(t.Read("outside.png"), "keep");
  EXPECT_FALSE(std::filesystem::is_symlink(t.Path("repo/android/app/src/main/res/mipmap-mdpi/ic_launcher.png")));
  EXPECT_EQ(Decode(t.Read("repo/android/app/src/main/res/mipmap-mdpi/ic_launcher.png")).width, 48);
  // The iOS store icon is the exact source bytes.
  EXPECT_EQ(t.Read("repo/ios/fastlane/metadata/app_icon.png"), t.Read("icon.png"));
}

}  // namespace
}  // namespace vel::whitelabel
