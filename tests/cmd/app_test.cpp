// The app and whitelabel commands through the real root command: the store
// metadata check's statuses, the CI preparation of a fixture work folder,
// option defaults from the environment, the hidden duplicates and apply.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "appmetadata/appmetadata.h"
#include "auth/credentials.h"
#include "cmd/commands.h"
#include "cmd/root.h"
#include "core/context.h"
#include "imaging/imaging.h"
#include "platform/platform.h"
#include "support/support.h"
#include "whitelabel/fixture.h"

namespace vel::cmd {
namespace {

namespace fs = std::filesystem;
using whitelabel::testing::Tree;

using support::kOK;
using support::kInfo;
using support::kErr;

class App : public ::testing::Test {
 protected:
  // Every test starts from the temporary home's environment; tests then edit proc.env before
  // calling Vel, and each Vel call builds its dependencies inside the run, so it takes proc's
  // context as it is at that moment.
  App() : proc(home.Env()) {}

  // Builds a fresh root command for every call, runs argv through it in process and returns the
  // captured status, stdout and stderr. The client factory always returns a failure with "no
  // backend", so a path that asks for the backend client gets an error rather than a client. A
  // false return from Execute becomes status 1; the statuses 2 and 4 that the tests expect are not
  // set on this line.
  support::RunResult Vel(const std::vector<std::string>& argv) {
    return proc.Run([&] {
      Deps deps{proc.Context(), runner,
                [](const Deps&) -> Result<std::shared_ptr<velapi::Client>> { return Fail("no backend"); }};
      if (!NewRootCmd("0.10.1", "72", deps)->Execute(deps.ctx, argv)) core::Exit(1);
    });
  }

  // Its Env() is the base environment: the constructor starts proc from it and the metadata-check
  // loop resets proc.env to it for each case.
  support::TempHome home;
  support::InProcess proc;
  support::RunnerStub runner;  // a program nobody registered fails the test
};

// ---- metadata-check -----------------------------------------------------------

void IOSLocale(const Tree& t, const std::string& dir) {
  // Writes the five text files and the three URL files of one locale folder. The white-label case
  // deletes name.txt from this set to get exactly one finding.
  t.Write(dir + "/name.txt", "Stadt Nord");
  t.Write(dir + "/subtitle.txt", "Untertitel");
  t.Write(dir + "/description.txt", "Beschreibung");
  t.Write(dir + "/keywords.txt", "a,b");
  t.Write(dir + "/promotional_text.txt", "Neu");
  // All three URL files get the same placeholder address.
  for (const char* f : {"support_url.txt", "marketing_url.txt", "privacy_url.txt"}) t.Write(dir + "/" + f, "https://x.test");
}

// Table-driven test. Each case builds its own tree and points CI_PROJECT_DIR at it, padded with
// spaces. It lays the case's variables over the base environment and runs "app metadata-check"
// plus the case's extra arguments. It then compares the status and the whole of stderr, and stdout
// must stay empty.
TEST_F(App, MetadataCheckStatuses) {
  struct Case {
    const char* name;
    void (*fixture)(const Tree&);
    support::EnvMap env;
    std::vector<std::string> args;
    int status;
    // A function of the root rather than a fixed text, because most expected messages embed the
    // tree's path.
    std::string (*err)(const std::string& root);
  };
  // The one message shared by the two cases that end up with no store platform; both of those
  // cases end with status 0.
  static const std::string skip =
      kOK + "Keine Store-Plattform konfiguriert (Web-only) \u2014 Store-Metadaten-Check \u00fcbersprungen.\n";
  const Case cases[] = {
      {"web only, no Fastlane folder",
       [](const Tree& t) { t.Write(".velmora/run-local.json", R"({"techStack":"nextjs"})"); },
       {}, {}, 0, [](const std::string&) { return skip; }},
      {"IS_IOS_APP empty wins over run-local.json",
       [](const Tree& t) {
         // run-local.json declares both iOS and Android, yet IS_IOS_APP set to an empty value
         // turns iOS off. With Android not given by the environment either, the check falls back
         // to web-only, so the variable beats the file even when empty.
         t.Write(".velmora/run-local.json", R"({"techStack":"flutter","mobile":{"hasIos":true,"hasAndroid":true}})");
       },
       {{"IS_IOS_APP", ""}}, {}, 0, [](const std::string&) { return skip; }},
      {"static iOS layout complete",
       [](const Tree& t) {
         // An ios folder with its metadata at ios/fastlane/metadata selects the static layout. The
         // layout has the three top-level files, one en-US locale and one screenshot under
         // test/goldens. " YES " with spaces around it counts as true, and the message reports
         // iOS=true Android=false.
         t.Mkdir("ios");
         for (const char* f : {"primary_category.txt", "secondary_category.txt", "copyright.txt"}) {
           t.Write(std::string("ios/fastlane/metadata/") + f, "x");
         }
         IOSLocale(t, "ios/fastlane/metadata/en-US");
         t.Write("test/goldens/fastlane/screenshots/en_US/1.png", "png");
       },
       {{"IS_IOS_APP", " YES "}}, {}, 0,
       [](const std::string& root) {
         return kInfo + "App metadata-check (static) in " + root + " (iOS=true Android=false)\n" + kOK +
                "Store-Metadaten sind g\u00fcltig.\n";
       }},
      {"white-label finding with the trigger present",
       [](const Tree& t) {
         // pubspec.yaml together with a variant folder switches the check to whitelabel mode. The
         // trigger file makes the screenshot requirement be skipped, and the info line says so.
         t.Write("pubspec.yaml", "");
         t.Write(".ostrel-create-new-screenshots", "");
         t.Write(".velmora/variants/nord/variant.json", "{}");
         t.Write(".velmora/variants/nord/app-icon.png", "png");
         IOSLocale(t, ".velmora/variants/nord/ios/fastlane/metadata/de-DE");
         // Removing name.txt leaves exactly one finding, which is why the header reads "(1)". The
         // path is printed in native form relative to the root, the help text from LayoutHelp
         // follows, and the status is 1.
         fs::remove(t.Path(".velmora/variants/nord/ios/fastlane/metadata/de-DE/name.txt"));
       },
       {{"IS_IOS_APP", "true"}}, {}, 1,
       [](const std::string& root) {
         return kInfo + "App metadata-check (whitelabel) in " + root + " (iOS=true Android=false)\n" + kInfo +
                "Trigger .ostrel-create-new-screenshots vorhanden \u2014 Screenshot-Pflicht \u00fcbersprungen "
                "(werden in dieser Pipeline erzeugt).\n" +
                kErr + "Store-Metadaten-Check fehlgeschlagen (1):\n" +
                "  - " + support::NativePath(".velmora/variants/nord/ios/fastlane/metadata/de-DE/name.txt") +
                ": fehlt oder leer\n" +
                appmetadata::LayoutHelp();
       }},
      {"the variant option picks the sound variant",
       [](const Tree& t) {
         // "broken" is an empty variant folder, and WHITELABEL_PRETEST_VARIANTS names it. The
         // --variant option " nord " is trimmed and wins, so only the complete nord variant is
         // checked and the result is valid with status 0.
         t.Write("pubspec.yaml", "");
         t.Write(".ostrel-create-new-screenshots", "");
         t.Mkdir(".velmora/variants/broken");
         t.Write(".velmora/variants/nord/variant.json", "{}");
         t.Write(".velmora/variants/nord/app-icon.png", "png");
         IOSLocale(t, ".velmora/variants/nord/ios/fastlane/metadata/de-DE");
       },
       {{"IS_IOS_APP", "1"}, {"WHITELABEL_PRETEST_VARIANTS", "broken"}}, {"--variant", " nord "}, 0,
       [](const std::string& root) {
         return kInfo + "App metadata-check (whitelabel) in " + root + " (iOS=true Android=false)\n" + kInfo +
                "Trigger .ostrel-create-new-screenshots vorhanden \u2014 Screenshot-Pflicht \u00fcbersprungen "
                "(werden in dieser Pipeline erzeugt).\n" +
                kOK + "Store-Metadaten sind g\u00fcltig.\n";
       }},
      {"no app repository",
       [](const Tree& t) { t.Write(".velmora/run-local.json", R"({"mobile":{"hasAndroid":true}})"); },
       {}, {}, 1,
       [](const std::string& root) {
         // run-local.json enables Android only, and the tree has no pubspec.yaml, expo, ios or
         // android folder. The single finding names the root folder itself.
         return kInfo + "App metadata-check (static) in " + root + " (iOS=false Android=true)\n" + kErr +
                "Store-Metadaten-Check fehlgeschlagen (1):\n  - " + root +
                ": kein App-Repository erkannt (pubspec.yaml / expo / ios / android)\n";
       }},
  };
  for (const auto& c : cases) {
    Tree t;
    c.fixture(t);
    // Resetting to the home's environment keeps one case's variables, such as IS_IOS_APP, from
    // leaking into the next case.
    proc.env = home.Env();
    // The padding spaces test trimming: the expected messages embed the path without them.
    proc.env["CI_PROJECT_DIR"] = " " + t.Path() + " ";
    for (const auto& [k, v] : c.env) proc.env[k] = v;
    std::vector<std::string> argv = {"app", "metadata-check"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    // Extra arguments are appended after the two command words, as in the --variant case.
    auto r = Vel(argv);
    EXPECT_EQ(r.status, c.status) << c.name << "\n" << r.err;
    EXPECT_EQ(r.err, c.err(t.Path())) << c.name;
    EXPECT_EQ(r.out, "") << c.name;
  }
}

TEST_F(App, MetadataCheckWithoutAWorkingFolderEndsWithStatusTwo) {
  support::TempDir base;
  // The test enters a folder and then deletes it, so the current working folder can no longer be
  // read.
  fs::create_directories(base / "gone");
  support::InFolder in(base / "gone");
  fs::remove(base / "gone");
  // Both variables are removed so that neither can supply the project root; the command must then
  // ask for the working folder, and that fails with status 2.
  proc.env.erase("CI_PROJECT_DIR");
  proc.env.erase("PROJECT_ROOT");
  auto r = Vel({"app", "metadata-check"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, kErr + "cannot read the working folder: no such file or directory\n");

  // The variable is read first: the working folder is not needed then.
  proc.env["CI_PROJECT_DIR"] = base.Str();
  // base is now empty after "gone" was removed, so the root has no store platform and the web-only
  // skip message follows.
  r = Vel({"app", "metadata-check"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, kOK + "Keine Store-Plattform konfiguriert (Web-only) — Store-Metadaten-Check übersprungen.\n");
}

// ---- required options, defaults and the tree ----------------------------------

TEST_F(App, MissingRequiredOptionsEndWithStatusTwo) {
  Tree t;
  // The path of a real variant.json, used in the case where only --output is missing.
  const std::string variantJSON = t.Path("variant.json");
  t.Write("variant.json", "{}");
  struct Case {
    std::vector<std::string> argv;
    std::string message;
  };
  // Each case covers one command. Extra positional words do not satisfy a required option, an
  // empty --variant counts as missing, and the hidden duplicates give the same messages as the
  // commands they copy.
  const Case cases[] = {
      {{"app", "whitelabel", "apply"}, "--variant is required"},
      {{"homepage", "whitelabel", "apply", "extra", "words"}, "--variant is required"},
      {{"backend", "whitelabel", "apply", "--variant", ""}, "--variant is required"},
      {{"app", "whitelabel", "prepare", "--workdir", t.Path()}, "--workdir and --variant-dir are required"},
      {{"app", "prepare-whitelabel", "--variant-dir", t.Path()}, "--workdir and --variant-dir are required"},
      {{"app", "whitelabel", "materialize-store-metadata", "--workdir", t.Path()},
       "--workdir and --variant-dir are required"},
      {{"app", "materialize-store-metadata"}, "--workdir and --variant-dir are required"},
      {{"app", "whitelabel", "seed-icons", "--variant-dir", t.Path()}, "--workdir is required"},
      {{"app", "seed-android-icons"}, "--workdir is required"},
      {{"app", "whitelabel", "write-config", "--output", t.Path("out.json")}, "--variant-json and --output are required"},
      {{"app", "write-native-config", "--variant-json", variantJSON}, "--variant-json and --output are required"},
  };
  for (const auto& c : cases) {
    auto r = Vel(c.argv);
    // Every case must end with status 2 and only the one-line message; the two command words label
    // a failing case.
    EXPECT_EQ(r.status, 2) << c.argv[1] << " " << c.argv[2];
    EXPECT_EQ(r.err, kErr + c.message + "\n") << c.argv[1] << " " << c.argv[2];
  }
  // None of the failed commands may write anything: the tree still holds only the variant.json
  // written above.
  EXPECT_EQ(t.Files(), (std::map<std::string, std::string>{{"variant.json", "{}"}}));
}

// Walks the command names down from root. Once a name is not found the pointer stays nullptr for
// the rest of the path, so a missing path returns nullptr instead of dereferencing null.
cli::Command* Find(cli::Command& root, const std::vector<std::string>& path) {
  cli::Command* c = &root;
  for (const std::string& name : path) {
    c = c == nullptr ? nullptr : c->Find(name);
  }
  return c;
}

// Lists child names in the order Commands() returns them, and adds " (hidden)" to hidden ones. c
// must not be null.
std::vector<std::string> Children(cli::Command* c) {
  std::vector<std::string> names;
  for (const auto& child : c->Commands()) names.push_back(child->Name() + (child->hidden ? " (hidden)" : ""));
  return names;
}

TEST_F(App, TreeShape) {
  // The tree is only inspected here, so the client factory is left empty.
  Deps deps{proc.Context(), runner, {}};
  auto root = NewRootCmd("0.10.1", "72", deps);
  // The order matters: the shown commands come first, then the hidden duplicates.
  EXPECT_EQ(Children(Find(*root, {"app"})),
            (std::vector<std::string>{"metadata-check", "whitelabel", "prepare-whitelabel (hidden)",
                                      "seed-android-icons (hidden)", "write-native-config (hidden)",
                                      "materialize-store-metadata (hidden)"}));
  EXPECT_EQ(Children(Find(*root, {"app", "whitelabel"})),
            (std::vector<std::string>{"apply", "prepare", "materialize-store-metadata", "seed-icons", "write-config"}));
  // One group per name: its own check, then whitelabel with apply only.
  EXPECT_EQ(Children(Find(*root, {"homepage"})), (std::vector<std::string>{"validate", "whitelabel"}));
  // Each group's own check command differs, validate or check, but every group has a whitelabel
  // subgroup.
  EXPECT_EQ(Children(Find(*root, {"backend"})), (std::vector<std::string>{"check", "whitelabel"}));
  for (const char* group : {"homepage", "backend"}) {
    EXPECT_EQ(Children(Find(*root, {group, "whitelabel"})), std::vector<std::string>{"apply"}) << group;
  }
  // The duplicates are instances of their own, with the same options.
  for (auto [hiddenName, path] : std::vector<std::pair<std::string, std::vector<std::string>>>{
           {"prepare-whitelabel", {"whitelabel", "prepare"}},
           {"seed-android-icons", {"whitelabel", "seed-icons"}},
           {"write-native-config", {"whitelabel", "write-config"}},
           {"materialize-store-metadata", {"whitelabel", "materialize-store-metadata"}}}) {
    cli::Command* hidden = Find(*root, {"app", hiddenName});
    std::vector<std::string> p = {"app"};
    p.insert(p.end(), path.begin(), path.end());
    cli::Command* shown = Find(*root, p);
    // The duplicate must be a separate command object, not the shown command registered twice.
    ASSERT_NE(hidden, shown);
    EXPECT_EQ(hidden->shortHelp, shown->shortHelp);
    std::vector<std::string> a, b;
    // Each flag is rendered as name=default:usage. Both lists must match entry for entry and in
    // the same order, so a flag added to only one of the two breaks this test.
    for (const auto& f : hidden->Flags().All()) a.push_back(f->name + "=" + f->defValue + ":" + f->usage);
    for (const auto& f : shown->Flags().All()) b.push_back(f->name + "=" + f->defValue + ":" + f->usage);
    EXPECT_EQ(a, b) << hiddenName;
  }

  // The help lists metadata-check but leaves out the hidden prepare-whitelabel.
  auto help = Vel({"app", "--help"});
  EXPECT_NE(help.out.find("metadata-check"), std::string::npos);
  EXPECT_EQ(help.out.find("prepare-whitelabel"), std::string::npos) << help.out;
  // The homepage group has no prepare: the word only shows the group's help,
  // and prepare's options are unknown there.
  auto noPrepare = Vel({"homepage", "whitelabel", "prepare"});
  // An unknown word under a group prints the group's usage to stdout and ends with status 0.
  EXPECT_EQ(noPrepare.status, 0);
  EXPECT_NE(noPrepare.out.find("vel homepage whitelabel [command]"), std::string::npos) << noPrepare.out;
  auto noWorkdir = Vel({"homepage", "whitelabel", "prepare", "--workdir", "w"});
  EXPECT_EQ(noWorkdir.status, 1);
  // rfind with position 0 is a prefix check. Execute returned false here, which Vel turns into
  // status 1.
  EXPECT_EQ(noWorkdir.err.rfind("Error: unknown flag: --workdir\n", 0), 0u) << noWorkdir.err;
}

TEST_F(App, OptionDefaultsComeFromTheEnvironmentWhenTheTreeIsBuilt) {
  struct Case {
    std::optional<std::string> platforms;
    std::string want;
  };
  // An unset or blank PLATFORMS falls back to "ios,android". " ios " is trimmed, and a given order
  // such as "android,ios" is kept.
  const Case cases[] = {{std::nullopt, "ios,android"}, {"  ", "ios,android"}, {" ios ", "ios"}, {"android,ios", "android,ios"}};
  for (const auto& c : cases) {
    // WORKDIR is padded with spaces, and the padding survives into the default value: defaults are
    // stored as read, not trimmed.
    proc.env = {{"WORKDIR", " /ci/work "}, {"SOURCE_VARIANT_DIR", "/ci/v"}, {"NATIVE_APP_KIND", "city"},
                {"WHITELABEL_TITLE_STYLE", "short"}, {"IOS_APP_IDENTIFIER", "de.a"},
                {"ANDROID_APP_IDENTIFIER", "de.b"}, {"APP_ICON_PATH", "/i.png"}, {"VARIATION_ID", "nord"}};
    // nullopt leaves PLATFORMS unset, which differs from the blank case that sets it to spaces.
    if (c.platforms) proc.env["PLATFORMS"] = *c.platforms;
    Deps deps{proc.Context(), runner, {}};
    auto root = NewRootCmd("0.10.1", "72", deps);
    // The groups are built when first reached: build every one, then take the environment away.
    for (const std::vector<std::string>& group : {std::vector<std::string>{"app", "whitelabel"}, {"homepage", "whitelabel"},
                                                  {"backend", "whitelabel"}}) {
      (void)Find(*root, group)->Commands();
    }
    proc.env.clear();  // read once, at building
    // Returns the default the flag recorded when the tree was built. Lookup's result is
    // dereferenced, so the flag must exist on that command.
    auto def = [&](const std::vector<std::string>& path, const char* flag) {
      return Find(*root, path)->Flags().Lookup(flag)->defValue;
    };
    for (const std::vector<std::string>& path :
         {std::vector<std::string>{"app", "whitelabel", "prepare"}, {"app", "prepare-whitelabel"},
          {"app", "whitelabel", "materialize-store-metadata"}}) {
      EXPECT_EQ(def(path, "platforms"), c.want) << path.back();
      EXPECT_EQ(def(path, "workdir"), " /ci/work ");  // unchanged
      EXPECT_EQ(def(path, "variant-dir"), "/ci/v");
      EXPECT_EQ(def(path, "title-style"), "short");
    }
    const std::vector<std::string> prepare = {"app", "whitelabel", "prepare"};
    // Only prepare takes NATIVE_APP_KIND and the two bundle identifiers from the environment.
    EXPECT_EQ(def(prepare, "kind"), "city");
    EXPECT_EQ(def(prepare, "ios-bundle-id"), "de.a");
    EXPECT_EQ(def(prepare, "android-bundle-id"), "de.b");
    // native-config and display-name have no variable behind them, so their defaults stay empty.
    EXPECT_EQ(def(prepare, "native-config"), "");
    EXPECT_EQ(def({"app", "whitelabel", "seed-icons"}, "icon"), "/i.png");
    EXPECT_EQ(def({"app", "whitelabel", "materialize-store-metadata"}, "display-name"), "");
    // write-native-config copies write-config, whose kind does not come from NATIVE_APP_KIND, so
    // it stays empty although prepare's kind is "city".
    EXPECT_EQ(def({"app", "write-native-config"}, "kind"), "");
    for (const char* group : {"app", "homepage", "backend"}) {
      // VARIATION_ID supplies the --variant default for the apply command of all three groups.
      EXPECT_EQ(def({group, "whitelabel", "apply"}, "variant"), "nord") << group;
    }
  }
}

// ---- prepare -------------------------------------------------------------------

std::string Picture(int side) {
  // Builds a fully opaque square picture. The loop steps through the RGBA bytes four at a time and
  // sets only the first channel and the alpha. The first channel takes i % 251, which always fits
  // in a byte; for example i=256 gives 5. Side 64 gives 64*64*4 = 16384 bytes.
  imaging::Image img = imaging::Image::Transparent(side, side);
  for (std::size_t i = 0; i < img.pix.size(); i += 4) {
    img.pix[i] = static_cast<std::uint8_t>(i % 251);
    img.pix[i + 3] = 255;
  }
  auto png = imaging::EncodePNG(img);
  // An encoding failure is recorded as a test failure, and the helper then returns an empty string
  // rather than throwing.
  EXPECT_TRUE(png);
  return png ? *png : "";
}

// displayName holds an ampersand and quotes, and ios_bundle_id has spaces around it. The expected
// outputs below show how each file format escapes the first and trims the second.
constexpr const char* kVariantJSON = R"({
  "system_properties": {"id": "nord", "name": "Sys"},
  "properties": {
    "displayName": "Nord & \"Mitte\"", "ios_bundle_id": " de.stadt.nord ", "android_bundle_id": "de.stadt.nord.android",
    "city_name": "Nordstadt", "primary_color": "#123456",
    "translations": {"de_DE": {"app_name": "Stadt Nord", "app_subtitle": "Kurz", "support_url": "https://nord.example/hilfe"}}
  }
})";

// Three bundle identifier lines: the app, the UI tests and the tests. After prepare they become
// "de.stadt.nord", "de.stadt.nord.uitests" and "de.stadt.nord.tests", all quoted.
constexpr const char* kPbxproj =
    "// !$*UTF8*$!\n"
    "\t\tPRODUCT_BUNDLE_IDENTIFIER = com.old.app;\n"
    "\t\tINFOPLIST_KEY_CFBundleDisplayName = Old;\n"
    "\t\tPRODUCT_BUNDLE_IDENTIFIER = com.old.app.RunnerUITests;\n"
    "\t\tPRODUCT_BUNDLE_IDENTIFIER = com.old.app.tests;\n";
constexpr const char* kGradle = "android {\n    defaultConfig {\n        applicationId \"com.old.app\"\n    }\n}\n";
// The app_name value "Old" is replaced by the display name in XML form.
constexpr const char* kStrings = "<resources>\n    <string name=\"app_name\">Old</string>\n</resources>\n";
constexpr const char* kContents = R"({"images":[]})";

// A generated work folder (iOS and Android projects, a city config to
// replace, an icon set) and the variant with its own iOS store texts.
void PrepareFixture(const Tree& t) {
  t.Write("work/ios/Runner.xcodeproj/project.pbxproj", kPbxproj);
  t.Write("work/ios/Runner/Assets.xcassets/AppIcon.appiconset/Contents.json", kContents);
  t.Write("work/android/app/build.gradle", kGradle);
  t.Write("work/android/app/src/main/res/values/strings.xml", kStrings);
  // The config lies two folders deep, and prepare still finds it and replaces it in place.
  t.Write("work/config/nested/CityConfig.json", "{\"old\": true}\n");
  t.Write("variant/variant.json", kVariantJSON);
  // A 64-pixel source icon; the seeded icons are generated from it.
  t.Write("variant/app-icon.png", Picture(64));
  t.Write("variant/ios/fastlane/metadata/de-DE/name.txt", "Stadt Nord (iOS)\n");
  t.Write("variant/ios/fastlane/metadata/de-DE/subtitle.txt", "Untertitel");
}

const std::string kCityConfig =
    "{\n"
    "  \"accentColor\": \"#123456\",\n"
    "  \"cityId\": \"nord\",\n"
    "  \"cityName\": \"Nordstadt\",\n"
    "  \"dataSource\": \"osm\",\n"
    "  \"dataSourceName\": \"OpenStreetMap\",\n"
    "  \"dataSourceUrl\": \"" VEL_MAP_ATTRIBUTION_URL "\",\n"
    "  \"dataUrl\": \"\",\n"
    "  \"displayName\": \"Nord \\u0026 \\\"Mitte\\\"\",\n"
    "  \"feedbackEmail\": \"" VEL_OPERATOR_CONTACT_EMAIL "\",\n"
    "  \"mapSpan\": 0.1\n"
    "}\n";

// The iOS identifier appears trimmed. In the display name the quotes are escaped with backslashes
// and the ampersand is left as it is.
const std::string kBundleEnv =
    "export IOS_APP_IDENTIFIER=\"de.stadt.nord\"\n"
    "export ANDROID_APP_IDENTIFIER=\"de.stadt.nord.android\"\n"
    "export APP_DISPLAY_NAME=\"Nord & \\\"Mitte\\\"\"\n";

const std::string kPatchedGradle =
    "android {\n    defaultConfig {\n        applicationId \"de.stadt.nord.android\"\n    }\n}\n";

// Keeps only the non-PNG files under rel, keyed by relative path; pictures are checked separately
// by PNG path because their bytes are generated.
std::map<std::string, std::string> TextFiles(const Tree& t, const std::string& rel) {
  std::map<std::string, std::string> out;
  for (auto& [path, content] : t.Files(rel)) {
    if (!path.ends_with(".png")) out[path] = content;
  }
  return out;
}

// Returns only the PNG paths under rel, in the map's key order, which is the order the expected
// list uses.
std::vector<std::string> Pictures(const Tree& t, const std::string& rel) {
  std::vector<std::string> out;
  for (auto& [path, content] : t.Files(rel)) {
    if (path.ends_with(".png")) out.push_back(path);
  }
  return out;
}

TEST_F(App, PrepareTurnsTheWorkFolderIntoTheVariant) {
  Tree t;
  PrepareFixture(t);
  // The environment supplies both folders, and the extra words on the command line below are
  // ignored.
  proc.env["WORKDIR"] = t.Path("work");
  proc.env["SOURCE_VARIANT_DIR"] = t.Path("variant");
  auto r = Vel({"app", "whitelabel", "prepare", "ignored", "words"});
  ASSERT_EQ(r.status, 0) << r.err;
  // "ios files=2" counts the variant's two iOS store texts copied over. "android files=4" counts
  // the two titles, the short description and the support URL. "play icons=2" and "iconsets=1"
  // match the two locale images and the single appiconset.
  EXPECT_EQ(r.err, kOK + "Whitelabel prepare done (ios files=2, android files=4)\n" + kOK + "Icons: " +
                       t.Path("work/android/fastlane/metadata/app_icon.png") + " (play icons=2); " +
                       t.Path("work/ios/fastlane/metadata/app_icon.png") + " (iconsets=1)\n");
  // The de-DE title takes app_name, while the en-US title falls back to displayName. strings.xml
  // turns the ampersand into &amp; and escapes the quotes with backslashes.
  EXPECT_EQ(TextFiles(t, "work"),
            (std::map<std::string, std::string>{
                {"android/app/build.gradle", kPatchedGradle},
                {"android/app/src/main/res/values/strings.xml",
                 "<resources>\n    <string name=\"app_name\">Nord &amp; \\\"Mitte\\\"</string>\n</resources>\n"},
                {"android/fastlane/metadata/de-DE/short_description.txt", "Kurz\n"},
                {"android/fastlane/metadata/de-DE/support_url.txt", "https://nord.example/hilfe\n"},
                {"android/fastlane/metadata/de-DE/title.txt", "Stadt Nord\n"},
                {"android/fastlane/metadata/en-US/title.txt", "Nord & \"Mitte\"\n"},
                {"config/nested/CityConfig.json", kCityConfig},
                {"ios/Runner.xcodeproj/project.pbxproj",
                 "// !$*UTF8*$!\n"
                 "\t\tPRODUCT_BUNDLE_IDENTIFIER = \"de.stadt.nord\";\n"
                 "\t\tINFOPLIST_KEY_CFBundleDisplayName = \"Nord & \\\"Mitte\\\"\";\n"
                 "\t\tPRODUCT_BUNDLE_IDENTIFIER = \"de.stadt.nord.uitests\";\n"
                 "\t\tPRODUCT_BUNDLE_IDENTIFIER = \"de.stadt.nord.tests\";\n"},
                {"ios/Runner/Assets.xcassets/AppIcon.appiconset/Contents.json", kContents},
                {"ios/fastlane/metadata/de-DE/name.txt", "Stadt Nord (iOS)\n"},
                {"ios/fastlane/metadata/de-DE/subtitle.txt", "Untertitel"},
                {"whitelabel-bundle-ids.env", kBundleEnv},
            }));
  EXPECT_EQ(Pictures(t, "work"),
            (std::vector<std::string>{
                "android/app/src/main/res/mipmap-hdpi/ic_launcher.png",
                "android/app/src/main/res/mipmap-hdpi/ic_launcher_round.png",
                "android/app/src/main/res/mipmap-mdpi/ic_launcher.png",
                "android/app/src/main/res/mipmap-mdpi/ic_launcher_round.png",
                "android/app/src/main/res/mipmap-xhdpi/ic_launcher.png",
                "android/app/src/main/res/mipmap-xhdpi/ic_launcher_round.png",
                "android/app/src/main/res/mipmap-xxhdpi/ic_launcher.png",
                "android/app/src/main/res/mipmap-xxhdpi/ic_launcher_round.png",
                "android/app/src/main/res/mipmap-xxxhdpi/ic_launcher.png",
                "android/app/src/main/res/mipmap-xxxhdpi/ic_launcher_round.png",
                "android/fastlane/metadata/app_icon.png",
                "android/fastlane/metadata/de-DE/images/icon.png",
                "android/fastlane/metadata/en-US/images/icon.png",
                "ios/Runner/Assets.xcassets/AppIcon.appiconset/icon.png",
                "ios/fastlane/metadata/app_icon.png",
            }));
  // The one iconset gets the variant icon byte for byte; Contents.json above stays unchanged.
  EXPECT_EQ(t.Read("work/ios/Runner/Assets.xcassets/AppIcon.appiconset/icon.png"), t.Read("variant/app-icon.png"));

  // The hidden duplicate does the same to a fresh copy.
  Tree again;
  PrepareFixture(again);
  auto dup = Vel({"app", "prepare-whitelabel", "--workdir", again.Path("work"), "--variant-dir", again.Path("variant")});
  ASSERT_EQ(dup.status, 0) << dup.err;
  // Running the duplicate on an identical fixture must leave a work folder that matches the first
  // run exactly, pictures included.
  EXPECT_EQ(again.Files("work"), t.Files("work"));
}

TEST_F(App, PrepareForAndroidOnly) {
  Tree t;
  PrepareFixture(t);
  // " , android ," loses its blank entries and leaves only android. --ios-bundle-id overrides the
  // variant's iOS identifier even though iOS is skipped.
  auto r = Vel({"app", "whitelabel", "prepare", "--workdir", t.Path("work"), "--variant-dir", t.Path("variant"),
                "--platforms", " , android ,", "--kind", "provider", "--ios-bundle-id", "de.override.ios"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(r.err.starts_with(kOK + "Whitelabel prepare done (ios files=0, android files=4)\n")) << r.err;
  // With iOS left out, the Xcode project is left untouched and no iOS store texts are written.
  EXPECT_EQ(t.Read("work/ios/Runner.xcodeproj/project.pbxproj"), kPbxproj);
  EXPECT_FALSE(t.Exists("work/ios/fastlane/metadata/de-DE"));
  EXPECT_EQ(t.Read("work/android/app/build.gradle"), kPatchedGradle);
  // The env file still records the iOS identifier, and it is the override rather than the
  // variant's.
  EXPECT_EQ(t.Read("work/whitelabel-bundle-ids.env"),
            "export IOS_APP_IDENTIFIER=\"de.override.ios\"\n"
            "export ANDROID_APP_IDENTIFIER=\"de.stadt.nord.android\"\n"
            "export APP_DISPLAY_NAME=\"Nord & \\\"Mitte\\\"\"\n");
  // --kind wins over the found file's name: the provider schema, as write-config gives it.
  auto config = Vel({"app", "whitelabel", "write-config", "--kind", "provider", "--variant-json",
                     t.Path("variant/variant.json"), "--output", t.Path("provider.json")});
  ASSERT_EQ(config.status, 0) << config.err;
  EXPECT_EQ(config.err, kOK + "Wrote " + t.Path("provider.json") + "\n");
  EXPECT_NE(t.Read("provider.json").find("\"providerId\""), std::string::npos);
  // The nested CityConfig.json receives exactly what write-config produces for the provider kind.
  EXPECT_EQ(t.Read("work/config/nested/CityConfig.json"), t.Read("provider.json"));
}

TEST_F(App, PrepareWritesTheNamedNativeConfigAndStopsAtAFailure) {
  Tree t;
  PrepareFixture(t);
  // The padded path is trimmed. Prepare writes the config there instead of into the found file,
  // which keeps its old content.
  auto r = Vel({"app", "whitelabel", "prepare", "--workdir", t.Path("work"), "--variant-dir", t.Path("variant"),
                "--native-config", " " + t.Path("out/cityconfig.json") + " "});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(t.Read("out/cityconfig.json"), kCityConfig);
  EXPECT_EQ(t.Read("work/config/nested/CityConfig.json"), "{\"old\": true}\n");

  Tree empty;
  empty.Mkdir("work");
  empty.Mkdir("variant");
  // Both folders exist, but variant.json is missing. The run ends with status 1 and the open
  // error, and nothing is written.
  auto failed = Vel({"app", "whitelabel", "prepare", "--workdir", empty.Path("work"), "--variant-dir", empty.Path("variant")});
  EXPECT_EQ(failed.status, 1);
  EXPECT_EQ(failed.err, kErr + "open " + empty.Path("variant/variant.json") + ": " + support::FileNotFoundText() + "\n");
  EXPECT_TRUE(empty.Files().empty());
}

// ---- the single steps --------------------------------------------------------------

TEST_F(App, MaterializeStoreMetadata) {
  Tree t;
  PrepareFixture(t);
  // The android-only run writes the trimmed display name "Anders" as the en-US title instead of
  // the variant's displayName.
  auto r = Vel({"app", "materialize-store-metadata", "--workdir", t.Path("work"), "--variant-dir", t.Path("variant"),
                "--platforms", "android", "--display-name", " Anders "});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, kOK + "Fastlane store metadata written (ios files=0, android files=4)\n");
  EXPECT_EQ(t.Read("work/android/fastlane/metadata/en-US/title.txt"), "Anders\n");
  // No iOS store folder is created when iOS is left out.
  EXPECT_FALSE(t.Exists("work/ios/fastlane"));

  // work2 does not exist yet; with both platforms by default the counts are ios 2 and android 4,
  // and the title falls back to displayName.
  auto both = Vel({"app", "whitelabel", "materialize-store-metadata", "--workdir", t.Path("work2"), "--variant-dir",
                   t.Path("variant")});
  ASSERT_EQ(both.status, 0) << both.err;
  EXPECT_EQ(both.err, kOK + "Fastlane store metadata written (ios files=2, android files=4)\n");
  EXPECT_EQ(t.Read("work2/android/fastlane/metadata/en-US/title.txt"), "Nord & \"Mitte\"\n");
}

TEST_F(App, SeedIcons) {
  Tree t;
  t.Mkdir("work");
  t.Mkdir("variant");
  t.Write("icon.png", Picture(40));
  // The variant folder has no app-icon.png, so seeding is skipped with an info line, status 0 and
  // nothing written.
  auto none = Vel({"app", "whitelabel", "seed-icons", "--workdir", t.Path("work"), "--variant-dir", t.Path("variant")});
  EXPECT_EQ(none.status, 0);
  EXPECT_EQ(none.err, kInfo + "No app-icon.png found \u2014 skipping icon seeding\n");
  EXPECT_TRUE(t.Files("work").empty());

  proc.env["APP_ICON_PATH"] = t.Path("icon.png");
  proc.env["WORKDIR"] = t.Path("work");
  // The hidden command takes both the icon and the work folder from the environment. "iconsets=0"
  // is reported because the work folder has no appiconset.
  auto seeded = Vel({"app", "seed-android-icons"});
  EXPECT_EQ(seeded.status, 0) << seeded.err;
  EXPECT_EQ(seeded.err, kOK + "Seeded icons: " + t.Path("work/android/fastlane/metadata/app_icon.png") +
                            " (play icons=2); " + t.Path("work/ios/fastlane/metadata/app_icon.png") + " (iconsets=0)\n");
  auto store = imaging::DecodePNG(t.Read("work/android/fastlane/metadata/app_icon.png"));
  ASSERT_TRUE(store);
  // The 40-pixel source becomes a 1024-pixel store icon.
  EXPECT_EQ(store->width, 1024);
}

TEST_F(App, WriteConfig) {
  Tree t;
  t.Write("variant.json", kVariantJSON);
  // The default kind gives the city config, and the missing folder "a" is created for the output.
  auto r = Vel({"app", "write-native-config", "--variant-json", t.Path("variant.json"), "--output", t.Path("a/CityConfig.json")});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, kOK + "Wrote " + t.Path("a/CityConfig.json") + "\n");
  EXPECT_EQ(t.Read("a/CityConfig.json"), kCityConfig);

  auto bad = Vel({"app", "whitelabel", "write-config", "--kind", "weather", "--variant-json", t.Path("variant.json"),
                  "--output", t.Path("b.json")});
  // An unknown kind fails with status 1 before the output file is written.
  EXPECT_EQ(bad.status, 1);
  EXPECT_EQ(bad.err, kErr + "unknown native config kind \"weather\"\n");
  EXPECT_FALSE(t.Exists("b.json"));
}

// ---- apply ---------------------------------------------------------------------

// A text matched as itself in a stub's pattern (Windows paths hold backslashes).
std::string StubLiteral(const std::string& text) {
  // Puts a backslash before each regex special character, so a native path such as C:\a.sh becomes
  // C:\\a\.sh and is matched as itself.
  std::string out;
  for (char c : text) {
    if (std::string_view("\\^$.|?*+()[]{}").find(c) != std::string_view::npos) out += '\\';
    out += c;
  }
  return out;
}

class Apply : public App {
 protected:
  // A repository folder with the variant v1 and its icon.
  Apply() {
    // A repository folder named repo with variant v1, plus a subfolder sub that some tests enter.
    t.Write("repo/.velmora/variants/v1/variant.json", "{}");
    t.Write("repo/.velmora/variants/v1/app-icon.png", Picture(48));
    t.Mkdir("repo/sub");
    // All expected paths are built from this canonical path of repo.
    root = fs::canonical(t.Path("repo")).string();
    if (platform::IsWindows()) {
      // bash is looked up on PATH first (Git's bash on Windows); the stub runs nothing.
      support::WriteFile(bin / "bash.exe", "");
      // PATH holds only the stub folder and PATHEXT allows .COM and .EXE, so the bash lookup finds
      // the empty stub.
      proc.env["PATH"] = bin.Str();
      proc.env["PATHEXT"] = ".COM;.EXE";
    }
  }
  // Joins rel under root and converts it to native separators, matching the paths the command
  // prints and passes on.
  std::string Under(const std::string& rel) const { return support::NativePath(root + "/" + rel); }

  void NotARepository() {
    // git exits with 128 and an error, so apply must work without a repository root from git.
    runner.Register("^git rev-parse --show-toplevel$").PrintsErr("fatal: not a git repository\n").Exits(128);
  }
  void Repository() {
    // git prints the repository root; the check confirms that git ran in repo/sub, the folder
    // these tests enter.
    runner.Register("^git rev-parse --show-toplevel$").Prints(root + "\n").Inspect([this](const executil::Command& c) {
      EXPECT_EQ(c.dir, Under("sub"));
    });
  }
  // The create script, run by bash with the variant and the three variables.
  void CreateScript(const std::string& techStack, int status = 0) {
    // The script's content does not matter: the file only has to exist, and the registered run
    // below stands in for it.
    t.Write("repo/dev-scripts/create-whitelabel-variation.sh", "exit 0\n");
    const std::string script = Under("dev-scripts/create-whitelabel-variation.sh");
    // The pattern matches bash, or bash.exe, after a slash or backslash, then the literal script
    // path, with v1 as the last argument.
    runner.Register("[/\\\\]bash(\\.exe)? " + StubLiteral(script) + " v1$").Exits(status).Inspect([this, techStack](const executil::Command& c) {
      EXPECT_EQ(c.dir, root);
      // TECH_STACK is passed only when a stack is known; the comparison is exact, so order and
      // count matter.
      std::vector<std::string> want = {"VARIATION_ID=v1", "REPO_ROOT=" + root};
      if (!techStack.empty()) want.push_back("TECH_STACK=" + techStack);
      EXPECT_EQ(c.extraEnv, want);
      // The script's output goes straight to the terminal rather than being captured.
      EXPECT_EQ(c.out, executil::Stream::Inherit);
    });
  }

  Tree t;
  std::string root;
  // A separate temporary folder holding the bash stub on Windows.
  support::TempDir bin{"vel-bin-"};
};

TEST_F(Apply, OutsideARepositoryWithTheStackFromTheEnvironment) {
  NotARepository();
  CreateScript("flutter");
  // " flutter " is passed on trimmed, and VARIATION_ID supplies the variant because no --variant
  // is given.
  proc.env["TECH_STACK"] = " flutter ";
  proc.env["VARIATION_ID"] = "v1";
  support::InFolder in(root);
  auto r = Vel({"homepage", "whitelabel", "apply"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, kInfo + "Running " + Under("dev-scripts/create-whitelabel-variation.sh") + "\n" + kOK +
                       "Whitelabel variant v1 applied (homepage)\n");
  const std::string icon = t.Read("repo/.velmora/variants/v1/app-icon.png");
  // For this stack the icon is copied to both assets/app-icon.png and assets/icon.png, and the
  // store icon is seeded as well.
  EXPECT_EQ(t.Read("repo/assets/app-icon.png"), icon);
  EXPECT_EQ(t.Read("repo/assets/icon.png"), icon);
  EXPECT_TRUE(t.Exists("repo/android/fastlane/metadata/app_icon.png"));
}

TEST_F(Apply, InARepositoryTheStackComesFromRunLocal) {
  t.Write("repo/.velmora/run-local.json", R"({"techStack":"nextjs"})");
  // No script file exists and no script run is registered, and the output has no "Running" line.
  Repository();
  support::InFolder in(Under("sub"));
  auto r = Vel({"backend", "whitelabel", "apply", "--variant", "v1"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, kOK + "Whitelabel variant v1 applied (backend)\n");
  // The icons land under the repository root from git, not under the current folder sub.
  EXPECT_TRUE(t.Exists("repo/public/app-icon.png"));
  EXPECT_TRUE(t.Exists("repo/public/favicon.png"));
  EXPECT_FALSE(t.Exists("repo/sub/public"));
}

TEST_F(Apply, TheEnvironmentStackWinsOverRunLocal) {
  t.Write("repo/.velmora/run-local.json", R"({"techStack":"nextjs"})");
  Repository();
  // TECH_STACK hugo beats run-local.json's nextjs and puts the icon under assets/img rather than
  // public.
  proc.env["TECH_STACK"] = "hugo";
  support::InFolder in(Under("sub"));
  auto r = Vel({"app", "whitelabel", "apply", "--variant", "v1"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, kOK + "Whitelabel variant v1 applied (app)\n");
  EXPECT_TRUE(t.Exists("repo/assets/img/app-icon.png"));
  EXPECT_FALSE(t.Exists("repo/public"));
}

TEST_F(Apply, AFailingScriptEndsWithItsStatusBeforeTheIconIsCopied) {
  NotARepository();
  CreateScript("", 4);
  support::InFolder in(root);
  auto r = Vel({"app", "whitelabel", "apply", "--variant", "v1"});
  // The script's status 4 becomes the command's status. Only the "Running" line appears, and no
  // android folder exists, so no icon step ran.
  EXPECT_EQ(r.status, 4);
  EXPECT_EQ(r.err, kInfo + "Running " + Under("dev-scripts/create-whitelabel-variation.sh") + "\n");
  EXPECT_FALSE(t.Exists("repo/android"));
}

TEST_F(Apply, FailuresEndWithStatusOne) {
  struct Case {
    std::string variant, err;
  };
  const Case cases[] = {
      {"v9", kErr + "variant directory not found for v9\n"},
      {"../v1", kErr + "invalid variant id \"../v1\" (expected letters, digits, \".\", \"_\" or \"-\")\n"},
  };
  for (const auto& c : cases) {
    // The git stub is registered again for every case.
    NotARepository();
    support::InFolder in(root);
    auto r = Vel({"app", "whitelabel", "apply", "--variant", c.variant});
    EXPECT_EQ(r.status, 1) << c.variant;
    EXPECT_EQ(r.err, c.err);
  }
  // Neither failure reached the icon steps.
  EXPECT_FALSE(t.Exists("repo/android"));
}

}  // namespace
}  // namespace vel::cmd
