// Fastlane store texts for one variant: the variant's own tree copied as it
// is, or the texts generated from its translations and overlay files and cut
// to the stores' limits.
#include <filesystem>
#include <set>

#include "core/strings.h"
#include "core/fspath.h"
#include "core/utf8.h"
#include "output/output.h"
#include "whitelabel/files.h"
#include "whitelabel/internal.h"
#include "whitelabel/whitelabel.h"

namespace vel::whitelabel {
namespace {

// One store text file: its file name, the translation key that fills it, and its limit.
struct StoreFile {
  const char* file;
  const char* key;
  int limit;  // code points; 0: none
};

constexpr StoreFile kIOSFiles[] = {
    {"name.txt", "app_name", 30},
    {"subtitle.txt", "app_subtitle", 30},
    {"description.txt", "app_description", 4000},
    {"keywords.txt", "app_keywords", 100},
    {"release_notes.txt", "release_notes", 4000},
    {"promotional_text.txt", "promotional_text", 170},
    {"support_url.txt", "support_url", 0},
    {"marketing_url.txt", "marketing_url", 0},
    {"privacy_url.txt", "privacy_url", 0},
};

constexpr StoreFile kAndroidFiles[] = {
    {"title.txt", "app_name", 50},
    {"short_description.txt", "app_subtitle", 80},
    {"full_description.txt", "app_description", 4000},
    {"keywords.txt", "app_keywords", 0},
    {"recent_changes.txt", "release_notes", 500},
    {"promotional_text.txt", "promotional_text", 0},
    {"support_url.txt", "support_url", 0},
    {"marketing_url.txt", "marketing_url", 0},
    {"privacy_url.txt", "privacy_url", 0},
};

// Code-point limit for Android's changelogs/default.txt.
constexpr int kChangelogLimit = 500;

// Example: "en_US" becomes "en-US".
std::string dashed(std::string s) {
  for (char& c : s) {
    if (c == '_') c = '-';
  }
  return s;
}

// iOS uses iosLocaleDir; other platforms only turn underscores into dashes.
std::string localeFolderName(const std::string& locale, const std::string& platform) {
  return platform == "ios" ? iosLocaleDir(locale) : dashed(locale);
}

// Example: folder "v" and platform "ios" give v/ios/fastlane/metadata.
std::string metadataPath(const std::string& folder, const std::string& platform) {
  return files::Join(folder, platform + "/fastlane/metadata");
}

// texts is null for locales known only from overlay folders; those get overlay texts only.
const std::string* lookup(const std::map<std::string, std::string>* texts, const char* key) {
  if (texts == nullptr) return nullptr;
  auto it = texts->find(key);
  return it == texts->end() ? nullptr : &it->second;
}

// For each table row, a non-empty overlay file wins over the translation. A row with neither is
// skipped, so no empty file is written. Returns the number of files written.
template <std::size_t N>
Result<int> writePlatformLocale(const std::string& folder, const std::string& overlayFolder,
                                const std::map<std::string, std::string>* texts, const StoreFile (&table)[N],
                                const std::string& variantFolder, std::ostream& warnings) {
  int count = 0;
  for (const StoreFile& f : table) {
    std::string text = overlayText(files::Join(overlayFolder, f.file), variantFolder, warnings);
    if (text.empty()) {
      if (const std::string* t = lookup(texts, f.key)) text = *t;
    }
    if (text.empty()) continue;
    auto r = writeTxt(files::Join(folder, f.file), text, f.limit);
    if (!r) return std::unexpected(r.error());
    ++count;
  }
  return count;
}

// The variant's own locale tree, when it has one, is copied instead of generating texts from
// translations.
Result<int> materializePlatform(const std::string& platform, const MaterializeOptions& options,
                                std::ostream& warnings) {
  const std::string source = metadataPath(options.VariantDir, platform);
  const std::string target = metadataPath(options.Workdir, platform);
  if (hasLocaleMetadata(source, options.VariantDir, warnings)) {
    return copyMetadataTree(source, target, platform, options.VariantDir, warnings);
  }
  return writeLegacyMetadata(target, platform, options, warnings);
}

}  // namespace

// Only these two locales get short names. Example: "it_IT" gives "it" and "de_DE" gives "de-DE".
std::string iosLocaleDir(const std::string& locale) {
  if (locale == "it_IT") return "it";
  if (locale == "pl_PL") return "pl";
  return dashed(locale);
}

// Any name containing a dot also counts as not being a locale folder.
bool isNonLocaleDir(const std::string& name) {
  return name == "images" || name == "changelogs" || name == "review_information" ||
         name.find('.') != std::string::npos;
}

// An unreadable file counts as empty, and so does a blank one.
bool fileNonEmpty(const std::string& path) {
  auto text = files::ReadFile(path);
  return text && !core::IsBlank(*text);
}

// True once any locale folder holds a name.txt or title.txt that is allowed by
// ReadableInsideVariant and not blank. A refused or unlistable folder gives false.
bool hasLocaleMetadata(const std::string& folder, const std::string& variantFolder, std::ostream& warnings) {
  if (!ReadableInsideVariant(variantFolder, folder, warnings)) return false;
  auto entries = files::ListDir(folder);
  if (!entries) return false;
  for (const files::Entry& e : *entries) {
    if (e.kind != files::Kind::Dir || isNonLocaleDir(e.name)) continue;
    for (const char* name : {"name.txt", "title.txt"}) {
      std::string path = files::Join(e.path, name);
      if (ReadableInsideVariant(variantFolder, path, warnings) && fileNonEmpty(path)) return true;
    }
  }
  return false;
}

Result<int> copyMetadataTree(const std::string& source, const std::string& target, const std::string& platform,
                             const std::string& variantFolder, std::ostream& warnings) {
  namespace fs = std::filesystem;
  int count = 0;
  auto walked = files::Walk(source, [&](const files::Entry& e) -> Result<files::Step> {
    // Walk sets the root entry's path to source exactly, so a string comparison identifies the
    // root visit.
    if (e.path == source) {
      auto made = files::MkdirAll(target);
      if (!made) return std::unexpected(made.error());
      return files::Step::Continue;
    }
    fs::path rel = core::FsPath(e.path).lexically_relative(core::FsPath(source));
    auto part = rel.begin();
    std::string first = core::PathText(*part);
    fs::path mapped = core::FsPath(isNonLocaleDir(first) ? first : localeFolderName(first, platform));
    for (++part; part != rel.end(); ++part) mapped /= *part;
    const std::string destination = files::Join(target, core::PathText(mapped));
    if (e.kind == files::Kind::Dir) {
      auto made = files::MkdirAll(destination);
      if (!made) return std::unexpected(made.error());
      return files::Step::Continue;
    }
    if (e.kind == files::Kind::Link) {
      // A link is taken for the file it leads to, when that lies in the variant.
      if (!IsInsideFolder(variantFolder, e.path) || !files::IsFile(e.path)) {
        output::Warn(warnings, "Skipping %s: it links outside the variant folder or to a folder", e.path);
        return files::Step::Continue;
      }
    } else if (e.kind != files::Kind::File) {
      return files::Step::Continue;
    }
    auto data = files::ReadFile(e.path);
    if (!data) return std::unexpected(data.error());
    // Each copy is written with mode 0644 whatever the source's mode was.
    auto wrote = files::WriteFile(destination, *data, 0644);
    if (!wrote) return std::unexpected(wrote.error());
    ++count;
    return files::Step::Continue;
  });
  if (!walked) return std::unexpected(walked.error());
  return count;
}

// out["en_US"] creates en_US when it is missing, so en_US is always generated with an app_name.
// Its fallback is the trimmed display name, or "App" when that is blank. de_DE gets DisplayName as
// given, and only when DisplayName is non-empty.
TranslationMap applyTitleFallbacks(const TranslationMap& translations, const MaterializeOptions& options) {
  TranslationMap out = translations;
  auto& en = out["en_US"];
  if (!en.contains("app_name")) {
    std::string name = core::TrimSpace(options.DisplayName);
    en["app_name"] = name.empty() ? "App" : name;
  }
  auto de = out.find("de_DE");
  bool deHasName = de != out.end() && de->second.contains("app_name");
  if (!deHasName && !options.DisplayName.empty()) out["de_DE"]["app_name"] = options.DisplayName;
  return out;
}

// Returns "" when the file is refused, missing or unreadable. Trimming makes a whitespace-only
// file count as empty, so the translation is used instead.
std::string overlayText(const std::string& path, const std::string& variantFolder, std::ostream& warnings) {
  if (!ReadableInsideVariant(variantFolder, path, warnings)) return "";
  auto text = files::ReadFile(path);
  return text ? core::TrimSpace(*text) : "";
}

Result<void> writeTxt(const std::string& path, const std::string& text, int limit) {
  auto made = files::MkdirAll(files::Parent(path));
  if (!made) return made;
  // The text is clamped first, then one newline is added.
  return files::WriteFile(path, clamp(text, limit) + "\n", 0644);
}

// Text that fits is returned trimmed and whole. Longer text is cut to limit code points, then back
// to the last space. Example: limit 10 on "Hello brave world" (17 points) gives head "Hello brav",
// which ends up as "Hello". With no space after position 0, the hard cut is kept.
std::string clamp(const std::string& text, int limit) {
  std::string trimmed = core::TrimSpace(text);
  if (limit <= 0) return trimmed;
  // Code points, each invalid byte counting as one (and kept as U+FFFD when cut).
  std::size_t points = 0;
  std::string head;
  for (std::size_t i = 0; i < trimmed.size();) {
    const core::Utf8Char ch = core::DecodeUtf8(trimmed, i);
    // Replacement characters appear only in a cut result; text that fits is returned with its
    // bytes as they were.
    if (points < static_cast<std::size_t>(limit)) head += ch.valid ? trimmed.substr(i, ch.size) : "\xEF\xBF\xBD";
    ++points;
    i += ch.size;
  }
  if (points <= static_cast<std::size_t>(limit)) return trimmed;
  // Trailing blanks are dropped before looking for a break, and only ' ' counts as a break.
  head = core::TrimRight(head, " \t");
  std::size_t space = head.rfind(' ');
  if (space != std::string::npos && space > 0) head = core::TrimRight(head.substr(0, space), " \t");
  return head;
}

// Locales are the union of the translation keys and the folder names under translations/; std::set
// sorts them and removes duplicates. A folder name is used as the translation key as it is, so a
// folder "de_DE" matches the de_DE translations.
Result<int> writeLegacyMetadata(const std::string& target, const std::string& platform,
                                const MaterializeOptions& options, std::ostream& warnings) {
  const TranslationMap translations = applyTitleFallbacks(options.Translations, options);
  std::set<std::string> locales;
  for (const auto& [locale, texts] : translations) locales.insert(locale);
  const std::string overlays = files::Join(options.VariantDir, "translations");
  if (ReadableInsideVariant(options.VariantDir, overlays, warnings)) {
    if (auto entries = files::ListDir(overlays)) {
      for (const files::Entry& e : *entries) {
        if (e.kind == files::Kind::Dir) locales.insert(e.name);
      }
    }
  }
  int count = 0;
  for (const std::string& locale : locales) {
    auto found = translations.find(locale);
    const std::map<std::string, std::string>* texts = found == translations.end() ? nullptr : &found->second;
    const std::string overlay = files::Join(overlays, locale);
    const std::string folder = files::Join(target, localeFolderName(locale, platform));
    auto written = platform == "ios"
                       ? writePlatformLocale(folder, overlay, texts, kIOSFiles, options.VariantDir, warnings)
                       : writePlatformLocale(folder, overlay, texts, kAndroidFiles, options.VariantDir, warnings);
    if (!written) return std::unexpected(written.error());
    count += *written;
    // Android also gets changelogs/default.txt, from the overlay's recent_changes.txt or else
    // release_notes, clamped to 500 code points.
    if (platform != "android") continue;
    std::string changelog = overlayText(files::Join(overlay, "recent_changes.txt"), options.VariantDir, warnings);
    if (changelog.empty()) {
      if (const std::string* notes = lookup(texts, "release_notes")) changelog = *notes;
    }
    if (changelog.empty()) continue;
    auto r = writeTxt(files::Join(folder, "changelogs/default.txt"), changelog, kChangelogLimit);
    if (!r) return std::unexpected(r.error());
    ++count;
  }
  return count;
}

// Platform names are trimmed and lower-cased, and blanks are dropped. An empty list means both
// platforms, while a list of only blanks selects none. Names other than ios and android are
// ignored. iOS runs first, and its error stops Android.
Result<MetadataCounts> MaterializeStoreMetadata(const MaterializeOptions& options, std::ostream& warnings) {
  std::set<std::string> platforms;
  if (options.Platforms.empty()) {
    platforms = {"ios", "android"};
  } else {
    for (const std::string& p : options.Platforms) {
      std::string name = core::ToLowerASCII(core::TrimSpace(p));
      if (!name.empty()) platforms.insert(name);
    }
  }
  MetadataCounts counts;
  if (platforms.contains("ios")) {
    auto n = materializePlatform("ios", options, warnings);
    if (!n) return std::unexpected(n.error());
    counts.iosFiles = *n;
  }
  if (platforms.contains("android")) {
    auto n = materializePlatform("android", options, warnings);
    if (!n) return std::unexpected(n.error());
    counts.androidFiles = *n;
  }
  return counts;
}

}  // namespace vel::whitelabel
