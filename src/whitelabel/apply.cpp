// The local apply: the variant's app icon into a repository, by tech stack,
// and into every Xcode icon set.
#include <filesystem>
#include <map>

#include "core/format.h"
#include "core/fspath.h"
#include "core/strings.h"
#include "whitelabel/files.h"
#include "whitelabel/internal.h"
#include "whitelabel/whitelabel.h"

namespace vel::whitelabel {

// Looks up the stack by exact, case-sensitive name and joins each relative path onto root. An
// unknown or empty stack gives an empty list, so CopyAppIcon then writes only into icon sets.
// Example: "astro" with root "r" gives r/public/app-icon.png and r/public/favicon.png.
std::vector<std::string> appIconDestinations(const std::string& root, const std::string& techStack) {
  // Built once and shared by all calls. std::less<> lets find take the caller's string without
  // building a new key.
  static const std::map<std::string, std::vector<std::string>, std::less<>> kDestinations = {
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
  };
  std::vector<std::string> out;
  auto it = kDestinations.find(techStack);
  if (it == kDestinations.end()) return out;
  for (const std::string& rel : it->second) out.push_back(files::Join(root, rel));
  return out;
}

// Makes the destination's folders first, then copies the bytes with the source's permission bits.
// WriteFile replaces a link at the destination instead of writing through it. A failure returns at
// once, and destinations already written stay written.
Result<void> CopyFile(const std::string& source, const std::string& destination) {
  auto made = files::MkdirAll(files::Parent(destination));
  if (!made) return made;
  auto data = files::ReadFile(source);
  if (!data) return std::unexpected(data.error());
  auto perm = files::PermBits(source);
  if (!perm) return std::unexpected(perm.error());
  return files::WriteFile(destination, *data, *perm);
}

Result<void> CopyAppIcon(const std::string& root, const std::string& variantFolder, const std::string& techStack,
                         std::ostream& warnings) {
  const std::string icon = files::Join(variantFolder, "app-icon.png");
  std::error_code ec;
  // status follows links, so a link to an icon counts as the icon.
  std::filesystem::file_status st = std::filesystem::status(core::FsPath(icon), ec);
  // Only stat failures other than "not found" stop the apply; a missing icon is handled just
  // below.
  if (ec && ec != std::errc::no_such_file_or_directory) return Fail(files::PathError("stat", icon, ec));
  // No icon, or a folder with the icon's name, means there is nothing to copy, and that counts as
  // success.
  if (!std::filesystem::exists(st) || std::filesystem::is_directory(st)) return {};
  // When ReadableInsideVariant refuses the icon, the copy is skipped without an error.
  if (!ReadableInsideVariant(variantFolder, icon, warnings)) return {};
  for (const std::string& destination : appIconDestinations(root, techStack)) {
    auto r = CopyFile(icon, destination);
    if (!r) return r;
  }
  // Walk does not follow links, so icon sets reached only through a link are left alone. Each
  // AppIcon.appiconset folder gets the icon under the name iconSetFileName picks, and the walk
  // then goes on into it.
  return files::Walk(root, [&](const files::Entry& e) -> Result<files::Step> {
    if (e.kind != files::Kind::Dir || e.name != "AppIcon.appiconset") return files::Step::Continue;
    auto r = CopyFile(icon, files::Join(e.path, iconSetFileName(e.path)));
    if (!r) return std::unexpected(r.error());
    return files::Step::Continue;
  });
}

// CopyAppIcon runs before SeedIcons. Seeding gets an empty icon path, so it takes the variant icon
// or, failing that, the Android store icon already in the repository.
Result<void> ApplyLocal(const std::string& root, const std::string& id, const std::string& techStack,
                        std::ostream& warnings) {
  if (root.empty() || id.empty()) return Fail("root and variant id are required");
  auto folder = ResolveVariantDir(root, id, warnings);
  if (!folder) return std::unexpected(folder.error());
  auto copied = CopyAppIcon(root, *folder, techStack, warnings);
  if (!copied) return copied;
  // The seeding summary is dropped; only its error is passed on.
  auto seeded = SeedIcons(root, *folder, "", warnings);
  if (!seeded) return std::unexpected(seeded.error());
  return {};
}

// Returns the first file, in Walk's sorted pre-order, whose lower-cased name is cityconfig.json or
// opnvconfig.json. It returns "" when there is none or when the walk fails, for example on a
// missing folder. Only folders are skipped, so a link with a matching name is returned too.
std::string DetectNativeConfigPath(const std::string& folder) {
  std::string found;
  auto walked = files::Walk(folder, [&](const files::Entry& e) -> Result<files::Step> {
    if (e.kind == files::Kind::Dir) return files::Step::Continue;
    std::string name = core::ToLowerASCII(e.name);
    if (name != "cityconfig.json" && name != "opnvconfig.json") return files::Step::Continue;
    found = e.path;
    return files::Step::Stop;
  });
  if (!walked) return "";
  return found;
}

}  // namespace vel::whitelabel
