// The findings of the static and the white-label Fastlane layouts.
#include <algorithm>
#include <filesystem>
#include <ostream>
#include <set>

#include "appmetadata/appmetadata.h"
#include "appmetadata/internal.h"
#include "core/filepath.h"
#include "core/fileview.h"
#include "core/format.h"
#include "core/fspath.h"
#include "core/fsutil.h"
#include "core/strings.h"

namespace vel::appmetadata {
namespace {

// Static checks the repository's own ios and android fastlane folders. Whitelabel checks each
// variant folder, adds the variant.json and app-icon.png checks, and requires URL files in Android
// locales too.
enum class Mode { Static, Whitelabel };

struct IOSFile {
  const char* name;
  int maxBytes;
  bool https;
};

// Limits count bytes of the trimmed text, as the stores' upload checks do.
constexpr IOSFile kIOSFiles[] = {
    {"name.txt", 50, false},         {"subtitle.txt", 30, false},      {"description.txt", 4000, false},
    {"keywords.txt", 100, false},    {"promotional_text.txt", 170, false}, {"support_url.txt", 200, true},
    {"marketing_url.txt", 200, true}, {"privacy_url.txt", 200, true},
};
constexpr const char* kAndroidTexts[] = {"title.txt", "short_description.txt", "full_description.txt"};
constexpr const char* kURLFiles[] = {"support_url.txt", "marketing_url.txt", "privacy_url.txt"};
constexpr const char* kStaticIOSFiles[] = {"primary_category.txt", "secondary_category.txt", "copyright.txt"};
// Both the underscore and the hyphen spelling are probed; an image in any of them is enough.
constexpr const char* kVariantIOSScreenshotLocales[] = {"de_DE", "de-DE", "en_US", "en-US"};
constexpr const char* kAndroidLocales[] = {"de-DE", "de_DE", "en-US", "en_US"};
constexpr const char* kGoldenLocales[] = {"de_DE", "en_US"};

constexpr const char* kMissingOrBlank = "fehlt oder leer";
constexpr const char* kNeedsHTTPS = "muss mit https:// beginnen";
constexpr const char* kNoFolder = "Verzeichnis fehlt";
constexpr const char* kNoLocales = "keine Locale-Ordner";

bool isHTTPSURL(std::string_view s) { return core::ToLowerASCII(s).starts_with("https://"); }

bool isImageFile(std::string_view name) {
  // The extension runs from the last dot: "shot.final.PNG" counts, while a bare "png" with no dot
  // does not.
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return false;
  const std::string ext = core::ToLowerASCII(name.substr(dot));
  return ext == ".png" || ext == ".jpg" || ext == ".jpeg" || ext == ".webp";
}

// Any image file in the folder's tree; unreadable parts count as empty.
bool hasImageUnder(const core::FileView& files, const std::string& dir) {
  auto entries = files.ReadDir(dir);
  if (!entries) return false;
  for (const core::DirEntry& e : *entries) {
    // Recurses into subfolders, and the first image found anywhere ends the search.
    if (e.isDir ? hasImageUnder(files, join({dir, e.name})) : isImageFile(e.name)) return true;
  }
  return false;
}

// Golden-toolkit screenshots lie directly in test/goldens and carry the
// device and locale in their name (home.iphone.de_DE.png).
bool hasRootGoldenToolkitScreenshots(const core::FileView& files, const std::string& root) {
  auto entries = files.ReadDir(join({root, "test", "goldens"}));
  if (!entries) return false;
  for (const core::DirEntry& e : *entries) {
    if (e.isDir || !isImageFile(e.name)) continue;
    // The stem is the name before the last dot, so "home.iphone.de_DE.png" has the stem
    // "home.iphone.de_DE" with two dots and counts. "home.png" and "home.iphone.png" do not.
    const std::string_view stem = std::string_view(e.name).substr(0, e.name.rfind('.'));
    if (std::count(stem.begin(), stem.end(), '.') >= 2) return true;
  }
  return false;
}

bool hasGoldenScreenshots(const core::FileView& files, const std::string& root) {
  // The locale folders under test/goldens are tried first, then the loose golden-toolkit files.
  for (const char* locale : kGoldenLocales) {
    if (hasImageUnder(files, join({root, "test", "goldens", "fastlane", "screenshots", locale}))) return true;
  }
  return hasRootGoldenToolkitScreenshots(files, root);
}

std::vector<std::string> parseFilter(std::string_view text) { return core::SplitTrimmed(text, ","); }

// Findings pile up in issues_ while the tree is walked, and Run hands them over by move.
class Checker {
 public:
  // deferred_ is read once here. It suppresses every missing-screenshot finding, but not the
  // featureGraphic or listing-icon findings.
  Checker(const core::FileView& files, std::string root, const LookupEnv& env)
      : files_(files), root_(std::move(root)), env_(env), deferred_(ScreenshotsDeferred(files_, root_)) {}

  std::vector<Issue> Run(std::string_view filter) {
    // A repository that is not an app yields a single finding for the root, and nothing else is
    // checked.
    if (!IsAppRepo(files_, root_)) {
      return {Issue{root_, "kein App-Repository erkannt (pubspec.yaml / expo / ios / android)"}};
    }
    needs_ = ResolvePlatformNeeds(root_, env_);
    // When neither platform is needed the result is empty, with no finding at all.
    if (needs_.None()) return {};
    if (IsWhitelabel(files_, root_)) {
      checkWhitelabel(filter);
    } else {
      checkStatic();
    }
    return std::move(issues_);
  }

 private:
  // Paths are stored relative to the root by rel. `return add(...)` in the callers works because
  // both return void.
  void add(const std::string& path, std::string message) { issues_.push_back(Issue{rel(root_, path), std::move(message)}); }

  void checkWhitelabel(std::string_view filterText) {
    const std::string variants = join({root_, ".velmora", "variants"});
    auto entries = files_.ReadDir(variants);
    if (!entries) return add(variants, kNoFolder);
    std::vector<std::string> ids = parseFilter(filterText);
    // An explicit filter wins. The environment variable is read only when the filter is empty, and
    // when both are empty every variant folder is checked.
    if (ids.empty()) ids = parseFilter(core::TrimSpace(env_("WHITELABEL_PRETEST_VARIANTS").value_or("")));
    const std::set<std::string, std::less<>> filter(ids.begin(), ids.end());
    int checked = 0;
    for (const core::DirEntry& e : *entries) {
      // Plain files in variants are ignored. With a filter, a folder name must equal one id
      // exactly.
      if (!e.isDir || (!filter.empty() && !filter.contains(e.name))) continue;
      checkVariant(join({variants, e.name}));
      ++checked;
    }
    // Reported both when variants holds no folder and when the filter matches none.
    if (checked == 0) add(variants, "keine Whitelabel-Varianten zum Prüfen (Filter leer oder keine Treffer)");
  }

  void checkVariant(const std::string& variant) {
    const std::string variantJSON = join({variant, "variant.json"});
    const std::string icon = join({variant, "app-icon.png"});
    if (!fileExists(files_, variantJSON)) add(variantJSON, "Datei fehlt");
    if (!fileNonEmpty(files_, icon)) add(icon, "Datei fehlt oder leer");
    if (needs_.iOS) checkIOSLocaleTree(join({variant, "ios", "fastlane", "metadata"}), Mode::Whitelabel);
    if (needs_.android) checkAndroidLocaleTree(join({variant, "android", "fastlane", "metadata"}), Mode::Whitelabel);
    // Looks at the variant's own curated locale folders first, then at the repository's goldens,
    // which all variants share.
    if (needs_.iOS && !deferred_ && !hasIOSScreenshots(variant)) {
      add(join({variant, "ios", "fastlane", "screenshots"}),
          "keine iOS-Screenshots (curated oder test/goldens/fastlane/screenshots)");
    }
    if (needs_.android) checkAndroidScreenshots(variant);
  }

  // The locale folders of a metadata tree; findings for a missing or empty tree.
  std::optional<std::vector<std::string>> localeFolders(const std::string& folder,
                                                        bool (*isLocale)(const std::string&)) {
    // Returns nullopt only when the folder cannot be listed, after adding a finding. An empty
    // vector comes with a kNoLocales finding.
    auto entries = files_.ReadDir(folder);
    if (!entries) {
      add(folder, readDirError(folder));
      return std::nullopt;
    }
    std::vector<std::string> locales;
    for (const core::DirEntry& e : *entries) {
      if (e.isDir && isLocale(e.name)) locales.push_back(e.name);
    }
    if (locales.empty()) add(folder, kNoLocales);
    return locales;
  }

  // Opens the folder again with std::filesystem only to get an error text. If that open succeeds,
  // a generic "cannot be listed" text is used.
  static std::string readDirError(const std::string& folder) {
    std::error_code ec;
    std::filesystem::directory_iterator it(core::FsPath(folder), ec);
    if (!ec) return Sprintf("open %s: cannot be listed", folder);
    return Sprintf("open %s: %s", folder, core::LowerErrorText(ec.message()));
  }

  void checkIOSLocaleTree(const std::string& folder, Mode mode) {
    if (!dirExists(files_, folder)) return add(folder, kNoFolder);
    if (mode == Mode::Static) {
      for (const char* name : kStaticIOSFiles) {
        const std::string path = join({folder, name});
        if (!fileNonEmpty(files_, path)) add(path, kMissingOrBlank);
      }
    }
    // For iOS, review_information, images and any name containing a dot are not locales.
    auto locales = localeFolders(folder, [](const std::string& name) {
      return name != "review_information" && name.find('.') == std::string::npos && name != "images";
    });
    if (!locales) return;
    for (const std::string& locale : *locales) checkIOSLocaleDir(join({folder, locale}));
  }

  void checkIOSLocaleDir(const std::string& dir) {
    for (const IOSFile& f : kIOSFiles) {
      const std::string path = join({dir, f.name});
      if (!fileNonEmpty(files_, path)) {
        add(path, kMissingOrBlank);
        continue;
      }
      // The length and https tests both run on the trimmed text, and one file can get both
      // findings. A 51-byte name.txt gives "zu lang: 51 (max 50)"; since bytes are counted, a
      // multibyte character counts more than once.
      const std::string text = readTrimmed(files_, path);
      if (f.https && !isHTTPSURL(text)) add(path, kNeedsHTTPS);
      if (text.size() > static_cast<std::size_t>(f.maxBytes)) add(path, Sprintf("zu lang: %d (max %d)", static_cast<int>(text.size()), f.maxBytes));
    }
  }

  void checkAndroidLocaleTree(const std::string& folder, Mode mode) {
    if (!dirExists(files_, folder)) return add(folder, kNoFolder);
    // For Android, every folder except images and changelogs is a locale, dotted names included.
    auto locales =
        localeFolders(folder, [](const std::string& name) { return name != "images" && name != "changelogs"; });
    if (!locales) return;
    for (const std::string& locale : *locales) checkAndroidLocaleDir(join({folder, locale}), mode);
  }

  void checkAndroidLocaleDir(const std::string& dir, Mode mode) {
    for (const char* name : kAndroidTexts) {
      const std::string path = join({dir, name});
      if (!fileNonEmpty(files_, path)) add(path, kMissingOrBlank);
    }
    // The three URL files are required only for variants.
    if (mode != Mode::Whitelabel) return;
    for (const char* name : kURLFiles) {
      const std::string path = join({dir, name});
      if (!fileNonEmpty(files_, path)) {
        add(path, kMissingOrBlank);
      } else if (!isHTTPSURL(readTrimmed(files_, path))) {
        add(path, kNeedsHTTPS);
      }
    }
  }

  bool hasIOSScreenshots(const std::string& variant) const {
    for (const char* locale : kVariantIOSScreenshotLocales) {
      if (hasImageUnder(files_, join({variant, "ios", "fastlane", "screenshots", locale}))) return true;
    }
    return hasGoldenScreenshots(files_, root_);
  }

  void checkAndroidScreenshots(const std::string& variant) {
    const std::string m = join({variant, "android", "fastlane", "metadata"});
    const std::string icon = join({variant, "app-icon.png"});
    // The listing icon is satisfied by the variant's app-icon.png or by images/icon.png in any
    // probed locale.
    bool phone = false, feature = false, tablet = false, listingIcon = fileNonEmpty(files_, icon);
    // A featureGraphic.png counts at the metadata root, in metadata/images, in a probed locale's
    // images folder or directly in that locale folder. Any one of them is enough.
    feature = fileExists(files_, join({m, "featureGraphic.png"})) || fileExists(files_, join({m, "images", "featureGraphic.png"}));
    for (const char* locale : kAndroidLocales) {
      const std::string images = join({m, locale, "images"});
      phone = phone || hasImageUnder(files_, join({images, "phoneScreenshots"}));
      feature = feature || fileExists(files_, join({images, "featureGraphic.png"})) ||
                fileExists(files_, join({m, locale, "featureGraphic.png"}));
      tablet = tablet || hasImageUnder(files_, join({images, "sevenInchScreenshots"})) ||
               hasImageUnder(files_, join({images, "tenInchScreenshots"}));
      listingIcon = listingIcon || fileNonEmpty(files_, join({images, "icon.png"}));
    }
    // Goldens stand in only for phone screenshots, never for tablet ones.
    phone = phone || hasGoldenScreenshots(files_, root_);
    if (!deferred_ && !phone) add(m, "keine Android phoneScreenshots (curated oder goldens)");
    if (!feature) add(m, "featureGraphic.png fehlt");
    if (!deferred_ && !tablet) add(m, "keine Android tablet screenshots (sevenInch/tenInch)");
    // The finding names app-icon.png even though images/icon.png would also have satisfied it.
    if (!listingIcon) add(icon, "Play listing icon fehlt");
  }

  void checkStatic() {
    if (needs_.iOS) checkStaticIOS();
    if (needs_.android) checkStaticAndroid();
  }

  void checkStaticIOS() {
    checkIOSLocaleTree(join({root_, "ios", "fastlane", "metadata"}), Mode::Static);
    const std::string screenshots = join({root_, "ios", "fastlane", "screenshots"});
    // Any one source is enough: the repository's own screenshots tree, the goldens locale tree, or
    // loose golden-toolkit files.
    if (!deferred_ && !hasImageUnder(files_, screenshots) && !hasImageUnder(files_, goldens()) &&
        !hasRootGoldenToolkitScreenshots(files_, root_)) {
      add(screenshots, "keine iOS-Screenshots gefunden");
    }
  }

  void checkStaticAndroid() {
    const std::string m = join({root_, "android", "fastlane", "metadata"});
    checkAndroidLocaleTree(m, Mode::Static);
    // A missing metadata folder was already reported by checkAndroidLocaleTree. Returning here
    // keeps phone and featureGraphic findings from being added for it as well.
    if (!dirExists(files_, m)) return;
    bool phone = false, feature = false;
    // Every subfolder is scanned here, images and changelogs included, unlike in the locale text
    // check.
    for (const std::string& sub : subFolders(files_, m)) {
      phone = phone || hasImageUnder(files_, join({m, sub, "images", "phoneScreenshots"}));
      feature = feature || fileExists(files_, join({m, sub, "images", "featureGraphic.png"}));
    }
    if (!deferred_ && !phone && !hasImageUnder(files_, goldens()) && !hasRootGoldenToolkitScreenshots(files_, root_)) {
      add(m, "keine Android phoneScreenshots");
    }
    if (!feature) add(m, "featureGraphic.png fehlt");
  }

  std::string goldens() const { return join({root_, "test", "goldens", "fastlane", "screenshots"}); }

  const core::FileView& files_;
  const std::string root_;
  const LookupEnv& env_;
  const bool deferred_;
  PlatformNeeds needs_;
  std::vector<Issue> issues_;
};

// Pads to 35 characters, so notes start in column 36. indent 6 + "<locale>/" is 15 characters,
// padded with 20 spaces. An entry already 35 or longer gets the note appended with no space
// between.
std::string layoutLine(int indent, std::string_view entry, std::string_view note = {}) {
  std::string line(static_cast<std::size_t>(indent), ' ');
  line += entry;
  if (!note.empty()) {
    // Notes start in the 36th column.
    if (line.size() < 35) line.resize(35, ' ');
    line += note;
  }
  return line + "\n";
}

std::string buildLayoutHelp() {
  // Lists more files than the checker requires (release_notes.txt, recent_changes.txt,
  // changelogs).
  std::string s = "\nErwartete Whitelabel-Fastlane-Struktur (pro Variante, wie deliver/supply):\n\n";
  s += layoutLine(2, ".velmora/variants/<variant-id>/");
  s += layoutLine(4, "variant.json");
  s += layoutLine(4, "app-icon.png");
  s += layoutLine(4, "ios/fastlane/metadata/");
  s += layoutLine(6, "<locale>/", "z. B. de-DE, en-US, es-ES, fr-FR, it, nl-NL, pl");
  for (const char* f : {"name.txt", "subtitle.txt", "description.txt", "keywords.txt", "promotional_text.txt",
                        "release_notes.txt"}) {
    s += layoutLine(8, f);
  }
  for (const char* f : kURLFiles) s += layoutLine(8, f, kNeedsHTTPS);
  s += layoutLine(4, "ios/fastlane/screenshots/<locale>/");
  s += layoutLine(4, "android/fastlane/metadata/");
  s += layoutLine(6, "<locale>/", "z. B. de-DE, en-US");
  for (const char* f : {"title.txt", "short_description.txt", "full_description.txt", "recent_changes.txt",
                        "support_url.txt", "marketing_url.txt", "privacy_url.txt", "changelogs/default.txt",
                        "images/phoneScreenshots/", "images/sevenInchScreenshots/", "images/tenInchScreenshots/"}) {
    s += layoutLine(8, f);
  }
  s += "\n";
  s += "Store-Texte liegen in diesen Fastlane-Dateien, nicht unter translations/ und\n";
  s += "nicht in variant.json. iOS-Locales nutzen Bindestrich (de-DE); it/pl wie bei\n";
  s += "App Store Connect.\n\n";
  return s;
}

}  // namespace

// Uses the host's path style, so stored findings carry that separator.
std::string join(std::initializer_list<std::string_view> elems) {
  return core::JoinPaths(core::HostPathStyle(), elems);
}

// Root "/r" and path "/r/ios/x" give "ios/x". The separator in the prefix keeps "/rx/y" from being
// cut, and a path outside the root is returned whole.
std::string rel(const std::string& root, const std::string& path) {
  if (root == ".") return path;  // joined onto "." the paths are relative already
  if (path == root) return ".";
  std::string prefix = root;
  if (prefix.empty() || !core::IsPathSeparator(core::HostPathStyle(), prefix.back())) {
    prefix += core::PathSeparator(core::HostPathStyle());
  }
  return path.starts_with(prefix) ? path.substr(prefix.size()) : path;
}

// Also true when a folder has that name.
bool fileExists(const core::FileView& files, const std::string& path) {
  return files.IsFile(path) || files.IsDir(path);
}
bool dirExists(const core::FileView& files, const std::string& path) { return files.IsDir(path); }

// An unreadable file counts as empty, and so does one holding only whitespace.
bool fileNonEmpty(const core::FileView& files, const std::string& path) {
  auto text = files.ReadFile(path);
  return text && !core::IsBlank(*text);
}

std::string readTrimmed(const core::FileView& files, const std::string& path) {
  auto text = files.ReadFile(path);
  // An unreadable file gives "", which then fails the https test.
  return text ? core::TrimSpace(*text) : "";
}

std::vector<std::string> subFolders(const core::FileView& files, const std::string& path) {
  std::vector<std::string> out;
  auto entries = files.ReadDir(path);
  if (!entries) return out;
  for (const core::DirEntry& e : *entries) {
    if (e.isDir) out.push_back(e.name);
  }
  return out;
}

std::vector<Issue> Check(const core::FileView& files, const std::string& root, std::string_view filter,
                         const LookupEnv& env) {
  return Checker(files, root, env).Run(filter);
}

const std::string& LayoutHelp() {
  // Built on the first call; later calls return the same string.
  static const std::string text = buildLayoutHelp();
  return text;
}

bool HasStoreMetadataLayoutIssues(const std::vector<Issue>& issues) {
  for (const Issue& issue : issues) {
    std::string path = issue.Path;
    // Backslashes are turned into slashes so that Windows-style relative paths also match
    // "fastlane/metadata".
    std::replace(path.begin(), path.end(), '\\', '/');
    // The message tests match the German texts of kNoLocales and kNoFolder. If those constants
    // change, these strings must change with them, or the layout help stops printing for such
    // findings.
    if (path.find("fastlane/metadata") != std::string::npos ||
        issue.Message.find("Locale-Ordner") != std::string::npos ||
        issue.Message.find("Verzeichnis fehlt") != std::string::npos) {
      return true;
    }
  }
  return false;
}

void ReportIssues(std::ostream& err, const std::vector<Issue>& issues) {
  // One indented line per finding; the layout help follows once, after all of them.
  for (const Issue& issue : issues) err << VisibleText(Sprintf("  - %s: %s\n", issue.Path, issue.Message));
  if (HasStoreMetadataLayoutIssues(issues)) err << LayoutHelp();
  err.flush();
}

}  // namespace vel::appmetadata
