// The store metadata check on fixture trees: one complete layout per kind,
// and per finding the change that provokes it.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "appmetadata/appmetadata.h"
#include "core/context.h"
#include "core/fspath.h"
#include "core/fsutil.h"
#include "support/support.h"

namespace vel::appmetadata {
namespace {

namespace fs = std::filesystem;

using Files = std::map<std::string, std::string>;
// Apply creates a folder for this value instead of writing it as file content.
constexpr const char* kDir = "<dir>";  // a folder instead of a file

// Copies env into the callback; an unset name gives nullopt, while a name set to "" is found with
// empty text, which the IS_IOS_APP cases rely on.
LookupEnv EnvOf(const support::EnvMap& env) {
  return [env](std::string_view name) -> std::optional<std::string> {
    auto it = env.find(std::string(name));
    if (it == env.end()) return std::nullopt;
    return it->second;
  };
}

// Adds the files (kDir: a folder) and removes those mapped to "-".
void Apply(const support::TempDir& dir, const Files& files) {
  // Runs in the map's sorted path order, so a folder removed with "-" is handled before any path
  // added below it.
  for (const auto& [rel, content] : files) {
    const fs::path p = dir / rel;
    if (content == "-") {
      fs::remove_all(p);
    } else if (content == kDir) {
      fs::create_directories(p);
    } else {
      support::WriteFile(p, content);
    }
  }
}

// The eight text files of an iOS locale, none empty; the trailing line breaks in name and support
// address still pass in the complete cases.
Files IOSLocale(const std::string& dir) {
  return {{dir + "/name.txt", "Stadt Nord\n"},
          {dir + "/subtitle.txt", "Untertitel"},
          {dir + "/description.txt", "Beschreibung"},
          {dir + "/keywords.txt", "a,b"},
          {dir + "/promotional_text.txt", "Neu"},
          {dir + "/support_url.txt", "https://example.test/support\n"},
          {dir + "/marketing_url.txt", "https://example.test/"},
          {dir + "/privacy_url.txt", "https://example.test/privacy"}};
}

// urls adds the three address files; the variant layout needs them in Android locales, while the
// static layout passes without them.
Files AndroidLocale(const std::string& dir, bool urls) {
  Files f = {{dir + "/title.txt", "Stadt Nord"},
             {dir + "/short_description.txt", "Kurz"},
             {dir + "/full_description.txt", "Lang"}};
  if (urls) {
    for (const char* name : {"support_url.txt", "marketing_url.txt", "privacy_url.txt"}) {
      f[dir + "/" + name] = "https://example.test/" + std::string(name);
    }
  }
  return f;
}

// Later parts overwrite earlier ones on the same path.
Files Merge(std::initializer_list<Files> parts) {
  Files out;
  for (const Files& p : parts) {
    for (const auto& [k, v] : p) out[k] = v;
  }
  return out;
}

// The variant that the whitelabel cases and kVM and kVI point into.
const std::string kV = ".velmora/variants/nord";

// A variant with everything both stores need.
Files ValidVariant(const std::string& v = kV) {
  // pubspec.yaml makes the folder an app repository. Beside the locale texts the variant holds
  // variant.json, app-icon.png, one iOS screenshot and the Android phone, seven-inch and feature
  // graphic images.
  return Merge({{{"pubspec.yaml", "name: app\n"},
                 {v + "/variant.json", "{}"},
                 {v + "/app-icon.png", "png"},
                 {v + "/ios/fastlane/screenshots/de-DE/home.png", "png"},
                 {v + "/android/fastlane/metadata/de-DE/images/phoneScreenshots/1.png", "png"},
                 {v + "/android/fastlane/metadata/de-DE/images/sevenInchScreenshots/1.png", "png"},
                 {v + "/android/fastlane/metadata/de-DE/images/featureGraphic.png", "png"}},
                IOSLocale(v + "/ios/fastlane/metadata/de-DE"),
                AndroidLocale(v + "/android/fastlane/metadata/de-DE", true)});
}

Files ValidStatic() {
  return Merge({{{"pubspec.yaml", "name: app\n"},
                 {"ios/fastlane/metadata/primary_category.txt", "TRAVEL"},
                 {"ios/fastlane/metadata/secondary_category.txt", "NAVIGATION"},
                 {"ios/fastlane/metadata/copyright.txt", "2025 Stadt"},
                 {"ios/fastlane/screenshots/de-DE/iphone/1.jpg", "jpg"},
                 {"android/fastlane/metadata/de-DE/images/phoneScreenshots/1.png", "png"},
                 {"android/fastlane/metadata/de-DE/images/featureGraphic.png", "png"}},
                IOSLocale("ios/fastlane/metadata/de-DE"), AndroidLocale("android/fastlane/metadata/de-DE", false)});
}

// Both platforms on, so Check examines iOS and Android.
const support::EnvMap kBoth = {{"IS_IOS_APP", "true"}, {"IS_ANDROID_APP", "true"}};

// Converts to the platform's separators, matching how Check reports paths (backslashes on
// Windows).
std::string P(const std::string& rel) { return fs::path(rel).make_preferred().string(); }

// An Issue reduced to path and message; the defaulted == compares both, and << prints failures as
// "path: message".
struct Finding {
  std::string path, message;
  bool operator==(const Finding&) const = default;
};
std::ostream& operator<<(std::ostream& os, const Finding& f) { return os << f.path << ": " << f.message; }

// Keeps Check's order, so the tests also pin the order in which findings are reported.
std::vector<Finding> Findings(const support::TempDir& dir, const support::EnvMap& env, const std::string& filter = "") {
  std::vector<Finding> out;
  for (const Issue& i : Check(core::RealFiles(), dir.Str(), filter, EnvOf(env))) out.push_back({i.Path, i.Message});
  return out;
}

const std::string kVM = kV + "/android/fastlane/metadata";
const std::string kVI = kV + "/ios/fastlane/metadata";

// Each case applies its change to a fresh complete variant; env defaults to both platforms.
TEST(Check, WhitelabelFindings) {
  struct Case {
    const char* name;
    Files change;
    std::vector<Finding> want;
    support::EnvMap env = kBoth;
  };
  // One byte over the name limit of 50.
  const std::string name51(51, 'n');
  // The case expects no finding, so the name limit counts characters, not bytes.
  const std::string umlauts = "Äöüß" + std::string(26, 'x');  // 30 characters, 34 bytes
  const std::string longURL = "https://" + std::string(242, 'u');
  const Case cases[] = {
      {"complete", {}, {}},
      {"variant.json missing", {{kV + "/variant.json", "-"}}, {{P(kV + "/variant.json"), "Datei fehlt"}}},
      {"blank icon, no listing icon",
       {{kV + "/app-icon.png", " \n"}},
       {{P(kV + "/app-icon.png"), "Datei fehlt oder leer"}, {P(kV + "/app-icon.png"), "Play listing icon fehlt"}}},
      {"blank icon, listing icon in the locale",
       {{kV + "/app-icon.png", ""}, {kVM + "/de-DE/images/icon.png", "png"}},
       {{P(kV + "/app-icon.png"), "Datei fehlt oder leer"}}},
      {"name of 51 bytes", {{kVI + "/de-DE/name.txt", name51}}, {{P(kVI + "/de-DE/name.txt"), "zu lang: 51 (max 50)"}}},
      {"name of 30 characters in 34 bytes", {{kVI + "/de-DE/name.txt", umlauts}}, {}},
      {"subtitle of 31 bytes", {{kVI + "/de-DE/subtitle.txt", std::string(31, 's')}},
       {{P(kVI + "/de-DE/subtitle.txt"), "zu lang: 31 (max 30)"}}},
      {"plain http support address",
       {{kVI + "/de-DE/support_url.txt", "http://example.test"}},
       {{P(kVI + "/de-DE/support_url.txt"), "muss mit https:// beginnen"}}},
      {"HTTPS in capitals", {{kVI + "/de-DE/support_url.txt", "HTTPS://EXAMPLE.TEST"}}, {}},
      {"https address of 250 bytes",
       {{kVI + "/de-DE/privacy_url.txt", longURL}},
       {{P(kVI + "/de-DE/privacy_url.txt"), "zu lang: 250 (max 200)"}}},
      {"http and too long at once",
       {{kVI + "/de-DE/marketing_url.txt", "http://" + std::string(200, 'm')}},
       {{P(kVI + "/de-DE/marketing_url.txt"), "muss mit https:// beginnen"},
        {P(kVI + "/de-DE/marketing_url.txt"), "zu lang: 207 (max 200)"}}},
      {"blank keywords", {{kVI + "/de-DE/keywords.txt", "\t\n"}}, {{P(kVI + "/de-DE/keywords.txt"), "fehlt oder leer"}}},
      {"iOS metadata without locale folders",
       {{kVI + "/de-DE", "-"}, {kVI + "/review_information", kDir}, {kVI + "/images", kDir}, {kVI + "/de.lproj", kDir},
        {kVI + "/notes.txt", "x"}},
       {{P(kVI), "keine Locale-Ordner"}}},
      {"Android metadata with only images and changelogs",
       {{kVM + "/de-DE", "-"}, {kVM + "/images/phoneScreenshots/1.png", "png"}, {kVM + "/changelogs", kDir},
        {kVM + "/images/sevenInchScreenshots/1.png", "png"}, {kVM + "/images/featureGraphic.png", "png"}},
       {{P(kVM), "keine Locale-Ordner"}, {P(kVM), "keine Android phoneScreenshots (curated oder goldens)"},
        {P(kVM), "keine Android tablet screenshots (sevenInch/tenInch)"}}},
      {"iOS metadata missing",
       {{kV + "/ios/fastlane/metadata", "-"}},
       {{P(kVI), "Verzeichnis fehlt"}}},
      {"Android address missing and plain http",
       {{kVM + "/de-DE/support_url.txt", "-"}, {kVM + "/de-DE/privacy_url.txt", "http://x"}},
       {{P(kVM + "/de-DE/support_url.txt"), "fehlt oder leer"},
        {P(kVM + "/de-DE/privacy_url.txt"), "muss mit https:// beginnen"}}},
      {"Android title blank", {{kVM + "/de-DE/title.txt", ""}}, {{P(kVM + "/de-DE/title.txt"), "fehlt oder leer"}}},
      {"no iOS screenshots",
       {{kV + "/ios/fastlane/screenshots", "-"}},
       {{P(kV + "/ios/fastlane/screenshots"), "keine iOS-Screenshots (curated oder test/goldens/fastlane/screenshots)"}}},
      {"iOS screenshots from the goldens",
       {{kV + "/ios/fastlane/screenshots", "-"}, {"test/goldens/fastlane/screenshots/en_US/a/b.webp", "x"}},
       {}},
      {"golden toolkit screenshot",
       {{kV + "/ios/fastlane/screenshots", "-"}, {"test/goldens/home.iphone.de_DE.png", "png"}},
       {}},
      {"a golden without device and locale does not count",
       {{kV + "/ios/fastlane/screenshots", "-"}, {"test/goldens/home.png", "png"},
        {"test/goldens/home.iphone.de_DE.png", kDir}},
       {{P(kV + "/ios/fastlane/screenshots"), "keine iOS-Screenshots (curated oder test/goldens/fastlane/screenshots)"}}},
      {"a screenshot that is no image",
       {{kV + "/ios/fastlane/screenshots/de-DE/home.png", "-"}, {kV + "/ios/fastlane/screenshots/de-DE/a.gif", "x"}},
       {{P(kV + "/ios/fastlane/screenshots"), "keine iOS-Screenshots (curated oder test/goldens/fastlane/screenshots)"}}},
      {"no Android images",
       {{kVM + "/de-DE/images", "-"}},
       {{P(kVM), "keine Android phoneScreenshots (curated oder goldens)"}, {P(kVM), "featureGraphic.png fehlt"},
        {P(kVM), "keine Android tablet screenshots (sevenInch/tenInch)"}}},
      {"feature graphic beside the locales, tablet screenshots in another locale",
       {{kVM + "/de-DE/images/featureGraphic.png", "-"}, {kVM + "/de-DE/images/sevenInchScreenshots", "-"},
        {kVM + "/featureGraphic.png", "x"}, {kVM + "/en_US/images/tenInchScreenshots/t.jpeg", "x"}},
       {{P(kVM + "/en_US/title.txt"), "fehlt oder leer"},
        {P(kVM + "/en_US/short_description.txt"), "fehlt oder leer"},
        {P(kVM + "/en_US/full_description.txt"), "fehlt oder leer"},
        {P(kVM + "/en_US/support_url.txt"), "fehlt oder leer"},
        {P(kVM + "/en_US/marketing_url.txt"), "fehlt oder leer"},
        {P(kVM + "/en_US/privacy_url.txt"), "fehlt oder leer"}}},
      {"screenshots deferred: only the feature graphic is still required",
       {{".ostrel-create-new-screenshots", ""}, {kV + "/ios/fastlane/screenshots", "-"}, {kVM + "/de-DE/images", "-"}},
       {{P(kVM), "featureGraphic.png fehlt"}}},
      {"iOS only: Android is not examined",
       {{kV + "/android", "-"}},
       {},
       {{"IS_IOS_APP", " YES "}}},
      {"Android only: iOS is not examined",
       {{kV + "/ios", "-"}},
       {},
       {{"IS_ANDROID_APP", "1"}}},
  };
  // Screenshot cases: goldens named name.device.locale.png, or any file under
  // test/goldens/fastlane/screenshots, replace iOS screenshots, but a plain home.png, a folder
  // with a golden's name or a .gif do not; a feature graphic directly under metadata and tablet
  // screenshots in another locale count, though that en_US locale then needs all six text files;
  // the marker file, even empty, leaves only the feature graphic required; a lone platform
  // variable leaves the other store unexamined.
  for (const auto& c : cases) {
    support::TempDir dir;
    Apply(dir, ValidVariant());
    Apply(dir, c.change);
    // Comparing whole vectors also checks order, e.g. the three Android findings when the images
    // folder is gone.
    EXPECT_EQ(Findings(dir, c.env), c.want) << c.name;
  }
}

TEST(Check, StaticFindings) {
  struct Case {
    const char* name;
    Files change;
    std::vector<Finding> want;
  };
  const Case cases[] = {
      {"complete", {}, {}},
      {"copyright missing, category blank",
       {{"ios/fastlane/metadata/copyright.txt", "-"}, {"ios/fastlane/metadata/secondary_category.txt", " "}},
       {{P("ios/fastlane/metadata/secondary_category.txt"), "fehlt oder leer"},
        {P("ios/fastlane/metadata/copyright.txt"), "fehlt oder leer"}}},
      {"no iOS screenshots", {{"ios/fastlane/screenshots", "-"}},
       {{P("ios/fastlane/screenshots"), "keine iOS-Screenshots gefunden"}}},
      {"iOS screenshots from any golden locale",
       {{"ios/fastlane/screenshots", "-"}, {"test/goldens/fastlane/screenshots/fr_FR/1.png", "x"}},
       {}},
      {"feature graphic directly in the metadata folder",
       {{"android/fastlane/metadata/de-DE/images/featureGraphic.png", "-"},
        {"android/fastlane/metadata/featureGraphic.png", "png"}},
       {{P("android/fastlane/metadata"), "featureGraphic.png fehlt"}}},
      {"phone screenshots and feature graphic in the images folder",
       {{"android/fastlane/metadata/de-DE/images", "-"},
        {"android/fastlane/metadata/images/images/phoneScreenshots/1.png", "png"},
        {"android/fastlane/metadata/images/images/featureGraphic.png", "png"}},
       {}},
      {"no Android phone screenshots",
       {{"android/fastlane/metadata/de-DE/images/phoneScreenshots", "-"}},
       {{P("android/fastlane/metadata"), "keine Android phoneScreenshots"}}},
      {"screenshots deferred",
       {{".ostrel-create-new-screenshots", "1"}, {"ios/fastlane/screenshots", "-"},
        {"android/fastlane/metadata/de-DE/images/phoneScreenshots", "-"}},
       {}},
      {"Android metadata missing",
       {{"android/fastlane", "-"}},
       {{P("android/fastlane/metadata"), "Verzeichnis fehlt"}}},
  };
  // Same scheme as the variant cases, always with both platforms.
  for (const auto& c : cases) {
    support::TempDir dir;
    Apply(dir, ValidStatic());
    Apply(dir, c.change);
    EXPECT_EQ(Findings(dir, kBoth), c.want) << c.name;
  }
}

// Variants a to d each lack only variant.json, so the expected "Datei fehlt" findings list exactly
// the variants checked, in order. The filter option is split on commas, trimmed, and empty pieces
// dropped; when it yields nothing, WHITELABEL_PRETEST_VARIANTS decides, and with neither every
// variant folder is checked.
TEST(Check, VariantFilter) {
  struct Case {
    const char* name;
    std::string filter;
    support::EnvMap env;
    std::vector<std::string> checked;
  };
  const Case cases[] = {
      {"all", "", {}, {"a", "b", "c", "d"}},
      {"option with blanks and empty pieces", "a, b,,c", {}, {"a", "b", "c"}},
      {"variable when the option is empty", "", {{"WHITELABEL_PRETEST_VARIANTS", " d "}}, {"d"}},
      {"the option wins over the variable", "b", {{"WHITELABEL_PRETEST_VARIANTS", "d"}}, {"b"}},
      {"only commas fall back to the variable", " , ", {{"WHITELABEL_PRETEST_VARIANTS", "c"}}, {"c"}},
  };
  for (const auto& c : cases) {
    support::TempDir dir;
    // An empty pubspec.yaml is enough to make the folder an app repository.
    support::WriteFile(dir / "pubspec.yaml", "");
    // Each variant lacks only variant.json, so its finding shows that it was checked.
    for (const char* id : {"a", "b", "c", "d"}) {
      Files v = ValidVariant(std::string(".velmora/variants/") + id);
      v[std::string(".velmora/variants/") + id + "/variant.json"] = "-";
      Apply(dir, v);
    }
    // A plain file in the variants folder is not taken as a variant.
    support::WriteFile(dir / ".velmora/variants/e.txt", "not a variant");
    support::EnvMap env = kBoth;
    // insert keeps existing keys, so the case variables only add to kBoth.
    env.insert(c.env.begin(), c.env.end());
    std::vector<Finding> want;
    for (const std::string& id : c.checked) want.push_back({P(".velmora/variants/" + id + "/variant.json"), "Datei fehlt"});
    EXPECT_EQ(Findings(dir, env, c.filter), want) << c.name;
  }
}

TEST(Check, NoVariantMatchesTheFilter) {
  support::TempDir dir;
  Apply(dir, ValidVariant());
  // A filter matching no variant yields one finding on the variants folder rather than none.
  EXPECT_EQ(Findings(dir, kBoth, "zzz"),
            (std::vector<Finding>{{P(".velmora/variants"),
                                   "keine Whitelabel-Varianten zum Prüfen (Filter leer oder keine Treffer)"}}));
}

// Neither run-local.json nor a package.json without expo marks an app repository; the finding
// names the root exactly as passed in, without P.
TEST(Check, NoAppRepository) {
  support::TempDir dir;
  support::WriteFile(dir / ".velmora/run-local.json", R"({"techStack":"flutter","mobile":{"hasIos":true}})");
  support::WriteFile(dir / "package.json", R"({"dependencies":{"react":"1"}})");
  EXPECT_EQ(Findings(dir, {}),
            (std::vector<Finding>{{dir.Str(), "kein App-Repository erkannt (pubspec.yaml / expo / ios / android)"}}));
  // Without any store to serve, an app repository has nothing to check.
  support::WriteFile(dir / "pubspec.yaml", "");
  // IS_IOS_APP set but empty turns both platforms off, so nothing is checked.
  EXPECT_EQ(Findings(dir, {{"IS_IOS_APP", ""}}), std::vector<Finding>{});
}

// Complete layouts below C:\Users\Jürgen or C:\Users\日本: the folders are listed there.
TEST(Check, RepositoryInAFolderOutsideASCII) {
  // Both complete layouts below folders whose names are outside ASCII must give no findings; the
  // files are written through FsPath and the root joined with JoinPath.
  for (const char* user : {"Jürgen", "日本"}) {
    for (const Files& files : {ValidVariant(), ValidStatic()}) {
      support::TempDir dir;
      const std::string root = core::JoinPath(dir.Str(), user);
      for (const auto& [rel, content] : files) support::WriteFile(core::FsPath(root) / rel, content);
      std::vector<Finding> got;
      for (const Issue& i : Check(core::RealFiles(), root, "", EnvOf(kBoth))) got.push_back({i.Path, i.Message});
      EXPECT_EQ(got, std::vector<Finding>{}) << user;
    }
  }
}

TEST(IsAppRepo, Markers) {
  struct Case {
    Files files;
    bool want;
  };
  // Markers: pubspec.yaml, .native-ios or .native-android as file or folder, ios or android only
  // as folders, or a package.json with expo as a dependency, as a top-level key or as the exact
  // name; a name that merely contains "expo" does not count.
  const Case cases[] = {
      {{}, false},
      {{{"pubspec.yaml", ""}}, true},
      {{{".native-ios", kDir}}, true},
      {{{".native-android", ""}}, true},
      {{{"ios", kDir}}, true},
      {{{"android", kDir}}, true},
      {{{"ios", "a file"}, {"android", "a file"}}, false},
      {{{"package.json", R"({"dependencies":{"expo":"~50"}})"}}, true},
      {{{"package.json", R"({"name":"expo-like","expo":1})"}}, true},
      {{{"package.json", R"({"name":"expo"})"}}, true},
      {{{"package.json", R"({"name":"my-expo-app"})"}}, false},
  };
  for (const auto& c : cases) {
    support::TempDir dir;
    Apply(dir, c.files);
    // Each case is labelled by its first path in sorted order, or "" for the empty tree.
    EXPECT_EQ(IsAppRepo(core::RealFiles(), dir.Str()), c.want) << (c.files.empty() ? "" : c.files.begin()->first);
  }
}

// Only a folder below .velmora/variants makes a whitelabel repository; a file there is not enough.
TEST(IsWhitelabel, NeedsAVariantFolder) {
  support::TempDir dir;
  EXPECT_FALSE(IsWhitelabel(core::RealFiles(), dir.Str()));
  support::WriteFile(dir / ".velmora/variants/readme.txt", "");
  EXPECT_FALSE(IsWhitelabel(core::RealFiles(), dir.Str()));
  fs::create_directories(dir / ".velmora/variants/nord");
  EXPECT_TRUE(IsWhitelabel(core::RealFiles(), dir.Str()));
}

TEST(ResolvePlatformNeeds, VariablesWinOverRunLocal) {
  struct Case {
    const char* name;
    support::EnvMap env;
    const char* runLocal;  // nullptr: no file
    bool ios, android;
  };
  const char* both = R"({"techStack":"flutter","mobile":{"hasIos":true,"hasAndroid":true}})";
  // A platform variable that is set, even empty, decides alone and run-local.json is not read;
  // trimmed, "true", "True", "YES" and "1" count as true, other words such as y or on as false.
  // Without variables run-local.json decides: a mobile block is read before an expo block, a
  // native-ios or native-android techStack picks its platform over the mobile block, and a missing
  // or unparsable file means neither.
  const Case cases[] = {
      {"IS_IOS_APP YES with blanks", {{"IS_IOS_APP", " YES "}}, both, true, false},
      {"IS_IOS_APP empty: nothing, run-local.json not read", {{"IS_IOS_APP", ""}}, both, false, false},
      {"IS_ANDROID_APP 1", {{"IS_ANDROID_APP", "1"}}, nullptr, false, true},
      {"both true words", {{"IS_IOS_APP", "true"}, {"IS_ANDROID_APP", "True"}}, nullptr, true, true},
      {"other words are false", {{"IS_IOS_APP", "y"}, {"IS_ANDROID_APP", "on"}}, both, false, false},
      {"mobile block", {}, both, true, true},
      {"native-ios", {}, R"({"techStack":"native-ios","mobile":{"hasAndroid":true}})", true, false},
      {"native-android", {}, R"({"techStack":"native-android"})", false, true},
      {"mobile before expo", {}, R"({"mobile":{"hasAndroid":true},"expo":{"hasIos":true}})", false, true},
      {"expo block", {}, R"({"techStack":"react-native-expo","expo":{"hasIos":true}})", true, false},
      {"web only", {}, R"({"techStack":"nextjs"})", false, false},
      {"no run-local.json", {}, nullptr, false, false},
      {"run-local.json unreadable", {}, "{", false, false},
  };
  for (const auto& c : cases) {
    support::TempDir dir;
    if (c.runLocal != nullptr) support::WriteFile(dir / ".velmora/run-local.json", c.runLocal);
    PlatformNeeds got = ResolvePlatformNeeds(dir.Str(), EnvOf(c.env));
    EXPECT_EQ(got.iOS, c.ios) << c.name;
    EXPECT_EQ(got.android, c.android) << c.name;
    // None() is true exactly when neither platform is needed.
    EXPECT_EQ(got.None(), !c.ios && !c.android) << c.name;
  }
}

TEST(ResolveRoot, VariablesTrimmedThenTheFolder) {
  struct Case {
    support::EnvMap env;
    std::string folder, want;
  };
  // CI_PROJECT_DIR wins when not blank, trimmed; else PROJECT_ROOT; else the folder argument. Each
  // result is cleaned: "/p/./q" becomes "/p/q" and "/a/b/../c/" becomes "/a/c".
  const Case cases[] = {
      {{{"CI_PROJECT_DIR", " /builds/app/ "}, {"PROJECT_ROOT", "/other"}}, "/here", "/builds/app"},
      {{{"CI_PROJECT_DIR", " \t"}, {"PROJECT_ROOT", "/p/./q"}}, "/here", "/p/q"},
      {{}, "/a/b/../c/", "/a/c"},
  };
  for (const auto& c : cases) {
    auto root = ResolveRoot(c.folder, EnvOf(c.env), core::ProcessContext().workDir);
    ASSERT_TRUE(root) << root.error().Message();
    // P turns the expected slashes into the platform's separators.
    EXPECT_EQ(*root, P(c.want)) << c.folder;
  }
  // With an empty folder and no variables the working folder is the root.
  auto cwd = ResolveRoot("", EnvOf({}), core::ProcessContext().workDir);
  ASSERT_TRUE(cwd);
  EXPECT_EQ(*cwd, fs::current_path().string());
}

// The layout help, expected verbatim from LayoutHelp and after layout findings in ReportIssues.
const std::string kLayout =
    "\n"
    "Erwartete Whitelabel-Fastlane-Struktur (pro Variante, wie deliver/supply):\n"
    "\n"
    "  .velmora/variants/<variant-id>/\n"
    "    variant.json\n"
    "    app-icon.png\n"
    "    ios/fastlane/metadata/\n"
    "      <locale>/                    z. B. de-DE, en-US, es-ES, fr-FR, it, nl-NL, pl\n"
    "        name.txt\n"
    "        subtitle.txt\n"
    "        description.txt\n"
    "        keywords.txt\n"
    "        promotional_text.txt\n"
    "        release_notes.txt\n"
    "        support_url.txt            muss mit https:// beginnen\n"
    "        marketing_url.txt          muss mit https:// beginnen\n"
    "        privacy_url.txt            muss mit https:// beginnen\n"
    "    ios/fastlane/screenshots/<locale>/\n"
    "    android/fastlane/metadata/\n"
    "      <locale>/                    z. B. de-DE, en-US\n"
    "        title.txt\n"
    "        short_description.txt\n"
    "        full_description.txt\n"
    "        recent_changes.txt\n"
    "        support_url.txt\n"
    "        marketing_url.txt\n"
    "        privacy_url.txt\n"
    "        changelogs/default.txt\n"
    "        images/phoneScreenshots/\n"
    "        images/sevenInchScreenshots/\n"
    "        images/tenInchScreenshots/\n"
    "\n"
    "Store-Texte liegen in diesen Fastlane-Dateien, nicht unter translations/ und\n"
    "nicht in variant.json. iOS-Locales nutzen Bindestrich (de-DE); it/pl wie bei\n"
    "App Store Connect.\n"
    "\n";

TEST(ReportIssues, LayoutTextOnceAfterLayoutFindings) {
  struct Case {
    const char* name;
    std::vector<Issue> issues;
    std::string want;
  };
  // Each issue prints as "  - path: message". The layout text follows once, after all issues, when
  // any of them concerns the locale structure: a locale file, a metadata path written with
  // backslashes, a missing folder or missing locale folders; variant.json and icon findings alone
  // do not add it.
  const Case cases[] = {
      {"a missing locale file",
       {{P(kVI + "/de-DE/name.txt"), "fehlt oder leer"}, {P(kVI + "/de-DE/keywords.txt"), "fehlt oder leer"}},
       "  - " + P(kVI + "/de-DE/name.txt") + ": fehlt oder leer\n  - " + P(kVI + "/de-DE/keywords.txt") +
           ": fehlt oder leer\n" + kLayout},
      {"only icon and variant.json",
       {{P(kV + "/variant.json"), "Datei fehlt"}, {P(kV + "/app-icon.png"), "Datei fehlt oder leer"}},
       "  - " + P(kV + "/variant.json") + ": Datei fehlt\n  - " + P(kV + "/app-icon.png") + ": Datei fehlt oder leer\n"},
      {"a backslash path", {{"ios\\fastlane\\metadata", "x"}}, "  - ios\\fastlane\\metadata: x\n" + kLayout},
      {"a missing folder anywhere", {{"x", "Verzeichnis fehlt"}}, "  - x: Verzeichnis fehlt\n" + kLayout},
      {"no locale folders", {{"x", "keine Locale-Ordner"}}, "  - x: keine Locale-Ordner\n" + kLayout},
  };
  for (const auto& c : cases) {
    std::ostringstream err;
    ReportIssues(err, c.issues);
    EXPECT_EQ(err.str(), c.want) << c.name;
  }
  // LayoutHelp returns the same text that ReportIssues appends.
  EXPECT_EQ(LayoutHelp(), kLayout);
}

}  // namespace
}  // namespace vel::appmetadata
