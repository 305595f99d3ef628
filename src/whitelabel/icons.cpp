// Icon seeding: one source PNG into the Play store, per-locale and launcher
// icons (scaled) and the iOS store and icon-set files (exact copies).
#include <array>
#include <future>
#include <system_error>

#include "core/format.h"
#include "whitelabel/files.h"
#include "whitelabel/internal.h"
#include "whitelabel/whitelabel.h"

namespace vel::whitelabel {
namespace {

constexpr const char* kAndroidStoreIcon = "android/fastlane/metadata/app_icon.png";
constexpr const char* kAndroidMetadata = "android/fastlane/metadata";
constexpr const char* kIOSStoreIcon = "ios/fastlane/metadata/app_icon.png";
constexpr const char* kIconSetName = "AppIcon.appiconset";
// Edge lengths in pixels of the square store and Play icons.
constexpr int kStoreSize = 1024;
constexpr int kPlaySize = 512;

// One launcher density: its folder under res and its icon edge in pixels.
struct Density {
  const char* folder;
  int size;
};
constexpr std::array<Density, 5> kDensities{{
    {"mipmap-mdpi", 48},
    {"mipmap-hdpi", 72},
    {"mipmap-xhdpi", 96},
    {"mipmap-xxhdpi", 144},
    {"mipmap-xxxhdpi", 192},
}};

// SquarePad makes the padded image square, so comparing the width alone is enough. Example: a
// source padded to 512 pixels is encoded for the Play icon without scaling.
Result<std::string> encodeScaled(const imaging::Image& padded, int size) {
  // At its own size the kernel gives back every pixel unchanged.
  if (padded.width == size) return imaging::EncodePNG(padded);
  return imaging::EncodePNG(scaleImage(padded, size));
}

// On its own thread when one can be had, else when its result is asked for.
std::future<Result<std::string>> startEncoding(const imaging::Image& padded, int size) {
  // std::async throws system_error when it cannot start a thread. The deferred version then runs
  // encodeScaled inside get(). Both versions hold padded by reference.
  try {
    return std::async(std::launch::async, encodeScaled, std::cref(padded), size);
  } catch (const std::system_error&) {
    return std::async(std::launch::deferred, encodeScaled, std::cref(padded), size);
  }
}

// Makes the parent folders, then writes the file.
Result<void> writeInFolder(const std::string& path, const std::string& data, unsigned perm) {
  auto made = files::MkdirAll(files::Parent(path));
  if (!made) return made;
  return files::WriteFile(path, data, perm);
}

}  // namespace

// Picks the source in order of preference. First comes iconPath when it names an existing
// non-folder. Next is the variant's app-icon.png when ReadableInsideVariant allows it. Last is the
// Android store icon already in root. "" means there is no source, and the seeders then write
// nothing.
std::string resolveIcon(const std::string& root, const std::string& variantFolder, const std::string& iconPath,
                        std::ostream& warnings) {
  if (!iconPath.empty() && files::IsFile(iconPath)) return iconPath;
  if (!variantFolder.empty()) {
    std::string variantIcon = files::Join(variantFolder, "app-icon.png");
    if (files::IsFile(variantIcon) && ReadableInsideVariant(variantFolder, variantIcon, warnings)) return variantIcon;
  }
  std::string existing = files::Join(root, kAndroidStoreIcon);
  if (files::IsFile(existing)) return existing;
  return "";
}

Result<imaging::Image> decodePNG(const std::string& path) {
  auto data = files::ReadFile(path);
  if (!data) return std::unexpected(data.error());
  auto img = imaging::DecodePNG(*data);
  // The decode error is wrapped with the file's path.
  if (!img) return Fail(Errorf("%s: %w", path, img.error()));
  return img;
}

imaging::Image scaleImage(const imaging::Image& image, int size) { return imaging::ScaleCatmullRom(image, size, size); }

// Returns "" without writing anything when no source icon is found. Otherwise it returns a summary
// of the store icon path and the number of Play icons written.
Result<std::string> SeedAndroidIcons(const std::string& root, const std::string& variantFolder,
                                     const std::string& iconPath, std::ostream& warnings) {
  std::string source = resolveIcon(root, variantFolder, iconPath, warnings);
  if (source.empty()) return std::string();
  auto decoded = decodePNG(source);
  if (!decoded) return std::unexpected(decoded.error());
  // Padding to a square means every encoding below is size by size.
  const imaging::Image padded = imaging::SquarePad(std::move(*decoded));

  // The seven scalings are independent; they run side by side while the
  // files are still written one after another in their fixed order. (The
  // futures end before the padded image they read.)
  auto store = startEncoding(padded, kStoreSize);
  auto play = startEncoding(padded, kPlaySize);
  std::array<std::future<Result<std::string>>, kDensities.size()> launchers;
  for (std::size_t i = 0; i < kDensities.size(); ++i) {
    launchers[i] = startEncoding(padded, kDensities[i].size);
  }

  // Results are collected in a fixed order: store, Play, then each density. On an early return,
  // the destructors of async futures wait for their threads, so padded outlives every read.
  auto storePNG = store.get();
  const std::string storeIcon = files::Join(root, kAndroidStoreIcon);
  if (!storePNG) return std::unexpected(storePNG.error());
  auto wrote = writeInFolder(storeIcon, *storePNG, 0666);
  if (!wrote) return std::unexpected(wrote.error());

  auto playPNG = play.get();
  if (!playPNG) return std::unexpected(playPNG.error());
  int playIcons = 0;
  const std::string metadata = files::Join(root, kAndroidMetadata);
  // A missing or unlistable metadata folder is ignored here. Only locale folders that already hold
  // an images folder get icon.png, which is overwritten.
  if (auto entries = files::ListDir(metadata)) {
    for (const files::Entry& entry : *entries) {
      if (entry.kind != files::Kind::Dir) continue;
      std::string images = files::Join(entry.path, "images");
      if (!files::IsDir(images)) continue;
      auto r = files::WriteFile(files::Join(images, "icon.png"), *playPNG, 0666);
      if (!r) return std::unexpected(r.error());
      ++playIcons;
    }
  }
  // en-US and de-DE are created when their icon is missing. An icon already there, including one
  // just written by the loop above, is skipped and not counted twice. Example: with only
  // en-US/images present, the loop counts 1, en-US is skipped, and de-DE is written, giving 2.
  for (const char* locale : {"en-US", "de-DE"}) {
    std::string icon = files::Join(metadata, std::string(locale) + "/images/icon.png");
    if (files::Exists(icon)) continue;
    auto r = writeInFolder(icon, *playPNG, 0666);
    if (!r) return std::unexpected(r.error());
    ++playIcons;
  }

  for (std::size_t i = 0; i < kDensities.size(); ++i) {
    auto png = launchers[i].get();
    if (!png) return std::unexpected(png.error());
    std::string folder = files::Join(root, std::string("android/app/src/main/res/") + kDensities[i].folder);
    auto made = files::MkdirAll(folder);
    if (!made) return std::unexpected(made.error());
    // The round launcher gets the same square image as the square launcher.
    for (const char* name : {"ic_launcher.png", "ic_launcher_round.png"}) {
      auto r = files::WriteFile(files::Join(folder, name), *png, 0666);
      if (!r) return std::unexpected(r.error());
    }
  }
  return Sprintf("%s (play icons=%d)", storeIcon, playIcons);
}

std::string iconSetFileName(const std::string& iconSet) {
  if (files::Exists(files::Join(iconSet, "AppIcon.png")) && !files::Exists(files::Join(iconSet, "icon.png"))) {
    return "AppIcon.png";
  }
  return "icon.png";
}

// The bytes are copied without decoding or scaling. The walk covers all of root, as in
// CopyAppIcon, and links are not followed.
Result<std::string> SeedIOSIcons(const std::string& root, const std::string& variantFolder,
                                 const std::string& iconPath, std::ostream& warnings) {
  std::string source = resolveIcon(root, variantFolder, iconPath, warnings);
  if (source.empty()) return std::string();
  auto data = files::ReadFile(source);
  if (!data) return std::unexpected(data.error());
  const std::string storeIcon = files::Join(root, kIOSStoreIcon);
  auto wrote = writeInFolder(storeIcon, *data, 0644);
  if (!wrote) return std::unexpected(wrote.error());
  int iconSets = 0;
  auto walked = files::Walk(root, [&](const files::Entry& e) -> Result<files::Step> {
    if (e.kind != files::Kind::Dir || e.name != kIconSetName) return files::Step::Continue;
    auto r = files::WriteFile(files::Join(e.path, iconSetFileName(e.path)), *data, 0644);
    if (!r) return std::unexpected(r.error());
    ++iconSets;
    return files::Step::Continue;
  });
  if (!walked) return std::unexpected(walked.error());
  return Sprintf("%s (iconsets=%d)", storeIcon, iconSets);
}

// Android runs first, and an Android error stops the run before iOS. Non-empty summaries are
// joined with "; ".
Result<std::string> SeedIcons(const std::string& root, const std::string& variantFolder, const std::string& iconPath,
                              std::ostream& warnings) {
  auto android = SeedAndroidIcons(root, variantFolder, iconPath, warnings);
  if (!android) return android;
  auto ios = SeedIOSIcons(root, variantFolder, iconPath, warnings);
  if (!ios) return ios;
  if (!android->empty() && !ios->empty()) return *android + "; " + *ios;
  return android->empty() ? *ios : *android;
}

}  // namespace vel::whitelabel
