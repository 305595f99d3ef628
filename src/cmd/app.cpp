// app: the store metadata check and the white-label commands (the whitelabel
// group is also built for homepage and backend, with apply only).
#include <ostream>

#include "appmetadata/appmetadata.h"
#include "cmd/commands.h"
#include "core/context.h"
#include "core/filepath.h"
#include "core/fileview.h"
#include "core/strings.h"
#include "executil/host.h"
#include "output/output.h"
#include "platform/platform.h"
#include "repo/repo.h"
#include "runlocal/runlocal.h"
#include "whitelabel/whitelabel.h"

namespace vel::cmd {
namespace {

// Splits the --platforms text at commas and trims each piece, so "ios, android" yields "ios" and
// "android"; prepare and materialize-store-metadata both pass their flag through here.
std::vector<std::string> parsePlatforms(std::string_view text) { return core::SplitTrimmed(text, ","); }

// The variable trimmed, or def when that is empty.
std::string getenvDefault(const Deps& deps, std::string_view name, std::string_view def) {
  // The value is trimmed before the empty test, so a variable holding only spaces counts as unset:
  // PLATFORMS="  " gives the default "ios,android".
  std::string value = core::TrimSpace(deps.ctx.Getenv(name));
  return value.empty() ? std::string(def) : value;
}

// Adapts the command context into appmetadata's lookup function, so the metadata code reads
// variables through deps.ctx rather than directly.
appmetadata::LookupEnv lookupEnv(const Deps& deps) {
  // The context is captured by reference, so the returned function may only be called while deps
  // is alive.
  return [&ctx = deps.ctx](std::string_view name) { return ctx.LookupEnv(name); };
}

// ---- metadata-check ---------------------------------------------------------

struct appMetadataCheckOptions {
  // Raw --variant text, handed unchanged to appmetadata::Check along with env; the flag help names
  // WHITELABEL_PRETEST_VARIANTS as the other source of the filter.
  std::string variant;
};

// Resolves the project root, picks the layout label, and skips the check when no store platform is
// configured. Otherwise it notes deferred screenshots, runs appmetadata::Check, and ends with
// status 1 on any issue.
Result<void> runAppMetadataCheck(const Deps& deps, const appMetadataCheckOptions& o) {
  const appmetadata::LookupEnv env = lookupEnv(deps);
  // The working folder only when neither variable names the project (as for backend check).
  auto root = appmetadata::ResolveRoot("", env, deps.ctx.workDir);
  // Status 2 marks a root that cannot be resolved, which keeps it apart from status 1 for invalid
  // metadata.
  if (!root) output::Die(2, "%v", root.error());
  // The layout label is used only in the info line below; appmetadata::Check receives the same
  // files and root and is not told the label.
  const char* layout = appmetadata::IsWhitelabel(deps.ctx.Files(), *root) ? "whitelabel" : "static";
  const appmetadata::PlatformNeeds needs = appmetadata::ResolvePlatformNeeds(*root, env);
  // A web-only project succeeds here without Check ever running, so missing store files are never
  // reported for it.
  if (needs.None()) {
    output::OK(deps.ctx.Err(), "Keine Store-Plattform konfiguriert (Web-only) — Store-Metadaten-Check übersprungen.");
    return {};
  }
  output::Info(deps.ctx.Err(), "App metadata-check (%s) in %s (iOS=%t Android=%t)", layout, *root, needs.iOS,
               needs.android);
  // Only informational: the run continues to Check either way.
  if (appmetadata::ScreenshotsDeferred(deps.ctx.Files(), *root)) {
    output::Info(deps.ctx.Err(),
                 "Trigger %s vorhanden — Screenshot-Pflicht übersprungen (werden in dieser Pipeline erzeugt).",
                 appmetadata::kScreenshotTrigger);
  }
  const std::vector<appmetadata::Issue> issues = appmetadata::Check(deps.ctx.Files(), *root, o.variant, env);
  if (!issues.empty()) {
    output::Error(deps.ctx.Err(), "Store-Metadaten-Check fehlgeschlagen (%d):", static_cast<int>(issues.size()));
    appmetadata::ReportIssues(deps.ctx.Err(), issues);
    // Leaves through core::Exit after listing every issue, instead of returning an error through
    // the Result.
    core::Exit(1);
  }
  output::OK(deps.ctx.Err(), "Store-Metadaten sind gültig.");
  return {};
}

// Long help for metadata-check, shown as is; the two detection rules it lists are whitelabel and
// static.
constexpr const char* kMetadataCheckLong =
    "Prüft App-Store-/Play-Listing-Metadaten.\n\n"
    "Erkennt automatisch:\n"
    "  - Whitelabel: .velmora/variants/ vorhanden\n"
    "  - Static: ios/android/fastlane/metadata\n\n"
    "Pflicht u. a. support_url, marketing_url, privacy_url (https) pro Locale.\n"
    "Filter: --variant / WHITELABEL_PRETEST_VARIANTS.\n\n"
    "Fehlen ios/android/fastlane/metadata-Locale-Dateien, listet der Check die\n"
    "Fundstellen und gibt danach einmal die erwartete Fastlane-Ordnerstruktur aus.";

// The options live in a shared_ptr so the pointer bound to the flag stays valid after this
// returns, because the run lambda keeps the object alive. deps is captured by reference and must
// outlive the command.
std::unique_ptr<cli::Command> newAppMetadataCheckCmd(const Deps& deps) {
  auto c = std::make_unique<cli::Command>("metadata-check", "Validate store metadata (static or whitelabel, auto-detected)");
  c->longHelp = kMetadataCheckLong;
  auto o = std::make_shared<appMetadataCheckOptions>();
  c->Flags().String(&o->variant, "variant", "", "comma-separated whitelabel variant IDs (or WHITELABEL_PRETEST_VARIANTS)");
  c->run = [&deps, o](cli::Command&, const cli::Args&) { return runAppMetadataCheck(deps, *o); };
  return c;
}

// ---- whitelabel apply -------------------------------------------------------

struct whitelabelApplyOptions {
  std::string dir;     // the working folder
  std::string parent;  // the group's parent: app, homepage or backend
  std::string variant;
};

// Requires a variant, settles the folder and tech stack, then runs the variant's apply scripts
// before ApplyLocal. Both steps get the same folder, variant and stack.
Result<void> runWhitelabelApply(const Deps& deps, const whitelabelApplyOptions& o) {
  if (o.variant.empty()) output::Die(2, "--variant is required");
  std::string folder = o.dir;
  // The TECH_STACK variable wins over the repository config, which only fills the stack when the
  // variable is empty or blank.
  std::string techStack = getenvDefault(deps, "TECH_STACK", "");
  // Outside a repository with run-local.json the working folder and TECH_STACK serve.
  if (auto repository = repo::Detect(deps.runner, folder)) {
    folder = repository->Root;
    if (techStack.empty()) techStack = repository->Config.techStack;
  }
  executil::Host host(deps.runner, executil::Environment::Of(deps.ctx), deps.ctx.Files(), platform::Name(),
                      deps.ctx);
  must(runlocal::ApplyWhitelabelScripts(host, folder, o.variant, techStack));
  must(whitelabel::ApplyLocal(folder, o.variant, techStack, deps.ctx.Err()));
  output::OK(deps.ctx.Err(), "Whitelabel variant %s applied (%s)", o.variant, o.parent);
  return {};
}

// parent is stored only for the success message. The variant default comes from VARIATION_ID when
// the command is built, not when it runs.
std::unique_ptr<cli::Command> newWhitelabelApplyCmd(const Deps& deps, const std::string& parent) {
  auto c = std::make_unique<cli::Command>("apply", "Copy variant assets and app-icon into the current repository");
  auto o = std::make_shared<whitelabelApplyOptions>();
  o->parent = parent;
  c->Flags().String(&o->variant, "variant", deps.ctx.Getenv("VARIATION_ID"), "Whitelabel variant id");
  c->run = [&deps, o](cli::Command&, const cli::Args&) {
    // The working folder is read when the command runs, so it is the folder the user is in at that
    // moment.
    o->dir = mustGetwd(deps);
    return runWhitelabelApply(deps, *o);
  };
  return c;
}

// ---- whitelabel prepare -----------------------------------------------------

struct whitelabelPrepareOptions {
  // Each field is bound to the flag of the same meaning; the flags take their defaults from the
  // environment when the command is built.
  std::string workdir, variantDir, kind, platforms, titleStyle, iosBundleID, androidBundleID, nativeConfig;
};

Result<void> runWhitelabelPrepare(const Deps& deps, const whitelabelPrepareOptions& o) {
  if (o.workdir.empty() || o.variantDir.empty()) output::Die(2, "--workdir and --variant-dir are required");
  // PrepareOptions is filled by position, so the order here must match the member order of
  // whitelabel::PrepareOptions. Swapping two strings there would compile and then pass the values
  // into the wrong fields.
  auto done = must(whitelabel::Prepare(whitelabel::PrepareOptions{o.workdir, o.variantDir, o.kind,
                                                                  parsePlatforms(o.platforms), o.titleStyle,
                                                                  o.iosBundleID, o.androidBundleID, o.nativeConfig},
                                               deps.ctx.Err()));
  output::OK(deps.ctx.Err(), "Whitelabel prepare done (ios files=%d, android files=%d)", done.iosFiles,
             done.androidFiles);
  // The icon summary is printed only when Prepare reported icons; an empty string means none were
  // handled.
  if (!done.icons.empty()) output::OK(deps.ctx.Err(), "Icons: %s", done.icons);
  return {};
}

// use is the command's name, so the same builder serves "prepare" in the group and the hidden
// "prepare-whitelabel" under app.
std::unique_ptr<cli::Command> newWhitelabelPrepareCmd(const Deps& deps, const std::string& use) {
  auto c = std::make_unique<cli::Command>(use, "Apply a variant into a generated CI workdir (Fastlane, icons, bundle ids)");
  auto o = std::make_shared<whitelabelPrepareOptions>();
  const core::Context& env = deps.ctx;
  auto& f = c->Flags();
  f.String(&o->workdir, "workdir", env.Getenv("WORKDIR"), "Whitelabel workdir");
  f.String(&o->variantDir, "variant-dir", env.Getenv("SOURCE_VARIANT_DIR"), "Variant directory");
  f.String(&o->kind, "kind", env.Getenv("NATIVE_APP_KIND"),
           "Optional config kind; inferred from native config filename when empty");
  f.String(&o->platforms, "platforms", getenvDefault(deps, "PLATFORMS", "ios,android"), "Comma list: ios,android");
  f.String(&o->titleStyle, "title-style", env.Getenv("WHITELABEL_TITLE_STYLE"),
           "Optional store-title fallback (unused when Fastlane metadata exists)");
  f.String(&o->iosBundleID, "ios-bundle-id", env.Getenv("IOS_APP_IDENTIFIER"), "Override iOS bundle id");
  f.String(&o->androidBundleID, "android-bundle-id", env.Getenv("ANDROID_APP_IDENTIFIER"),
           "Override Android applicationId");
  // --native-config has no environment default, unlike most of the other flags here.
  f.String(&o->nativeConfig, "native-config", "", "Optional native config output path (filename selects the schema)");
  c->run = [&deps, o](cli::Command&, const cli::Args&) { return runWhitelabelPrepare(deps, *o); };
  return c;
}

// ---- whitelabel materialize-store-metadata ----------------------------------

struct materializeStoreMetadataOptions {
  std::string workdir, variantDir, platforms, titleStyle, displayName, cityID, cityName;
};

// Loads the variant only to get its translations and display name. All other settings come from
// the flags.
Result<void> runMaterializeStoreMetadata(const Deps& deps, const materializeStoreMetadataOptions& o) {
  if (o.workdir.empty() || o.variantDir.empty()) output::Die(2, "--workdir and --variant-dir are required");
  const auto variant =
      must(whitelabel::LoadVariantIn(o.variantDir));
  whitelabel::MaterializeOptions store;
  store.Workdir = o.workdir;
  store.VariantDir = o.variantDir;
  store.Translations = variant.Translations();
  store.Platforms = parsePlatforms(o.platforms);
  store.TitleStyle = o.titleStyle;
  // A non-empty --display-name replaces the variant's own name; with the flag left empty the
  // variant's name is used.
  store.DisplayName = o.displayName.empty() ? variant.DisplayName() : o.displayName;
  store.CityID = o.cityID;
  store.CityName = o.cityName;
  const auto counts = must(whitelabel::MaterializeStoreMetadata(store, deps.ctx.Err()));
  output::OK(deps.ctx.Err(), "Fastlane store metadata written (ios files=%d, android files=%d)", counts.iosFiles,
             counts.androidFiles);
  return {};
}

// Registered twice, in the whitelabel group and hidden under app, under the same name
// "materialize-store-metadata".
std::unique_ptr<cli::Command> newMaterializeStoreMetadataCmd(const Deps& deps) {
  auto c = std::make_unique<cli::Command>("materialize-store-metadata",
                                          "Copy Fastlane store metadata from the variant into the workdir");
  auto o = std::make_shared<materializeStoreMetadataOptions>();
  const core::Context& env = deps.ctx;
  auto& f = c->Flags();
  f.String(&o->workdir, "workdir", env.Getenv("WORKDIR"), "Whitelabel workdir (ios/, android/)");
  f.String(&o->variantDir, "variant-dir", env.Getenv("SOURCE_VARIANT_DIR"), "Variant directory");
  f.String(&o->platforms, "platforms", getenvDefault(deps, "PLATFORMS", "ios,android"), "Comma list: ios,android");
  f.String(&o->titleStyle, "title-style", env.Getenv("WHITELABEL_TITLE_STYLE"), "Optional store-title fallback");
  f.String(&o->displayName, "display-name", "", "Fallback app name");
  f.String(&o->cityID, "city-id", "", "Optional city id for store-text fallbacks");
  f.String(&o->cityName, "city-name", "", "Optional city name for store-text fallbacks");
  c->run = [&deps, o](cli::Command&, const cli::Args&) { return runMaterializeStoreMetadata(deps, *o); };
  return c;
}

// ---- whitelabel seed-icons --------------------------------------------------

struct seedIconsOptions {
  std::string workdir, variantDir, icon;
};

// Only --workdir is required. An empty summary from SeedIcons means no icon was found and is
// reported as info, not as a failure.
Result<void> runSeedIcons(const Deps& deps, const seedIconsOptions& o) {
  if (o.workdir.empty()) output::Die(2, "--workdir is required");
  const std::string summary = must(whitelabel::SeedIcons(o.workdir, o.variantDir, o.icon, deps.ctx.Err()));
  if (summary.empty()) {
    output::Info(deps.ctx.Err(), "No app-icon.png found — skipping icon seeding");
  } else {
    output::OK(deps.ctx.Err(), "Seeded icons: %s", summary);
  }
  return {};
}

std::unique_ptr<cli::Command> newSeedIconsCmd(const Deps& deps, const std::string& use) {
  auto c = std::make_unique<cli::Command>(use, "Seed launcher and store icons from app-icon.png");
  auto o = std::make_shared<seedIconsOptions>();
  const core::Context& env = deps.ctx;
  auto& f = c->Flags();
  f.String(&o->workdir, "workdir", env.Getenv("WORKDIR"), "Whitelabel workdir");
  f.String(&o->variantDir, "variant-dir", env.Getenv("SOURCE_VARIANT_DIR"), "Variant directory");
  f.String(&o->icon, "icon", env.Getenv("APP_ICON_PATH"), "Explicit PNG path");
  c->run = [&deps, o](cli::Command&, const cli::Args&) { return runSeedIcons(deps, *o); };
  return c;
}

// ---- whitelabel write-config ------------------------------------------------

struct writeConfigOptions {
  std::string kind, variantJSON, output;
};

// --kind may stay empty; the flag help says the schema is then taken from the --output filename.
Result<void> runWriteConfig(const Deps& deps, const writeConfigOptions& o) {
  if (o.variantJSON.empty() || o.output.empty()) output::Die(2, "--variant-json and --output are required");
  must(whitelabel::WriteNativeConfig(o.kind, o.variantJSON, o.output));
  output::OK(deps.ctx.Err(), "Wrote %s", o.output);
  return {};
}

std::unique_ptr<cli::Command> newWriteConfigCmd(const Deps& deps, const std::string& use) {
  auto c = std::make_unique<cli::Command>(
      use, "Write a native config JSON from variant.json (schema inferred from the output filename)");
  auto o = std::make_shared<writeConfigOptions>();
  auto& f = c->Flags();
  f.String(&o->kind, "kind", "", "Optional schema override; otherwise inferred from --output filename");
  f.String(&o->variantJSON, "variant-json", "", "Path to variant.json");
  f.String(&o->output, "output", "", "Output JSON path");
  c->run = [&deps, o](cli::Command&, const cli::Args&) { return runWriteConfig(deps, *o); };
  return c;
}

// Marks the command hidden and hands ownership back, so a builder call can be wrapped inline when
// it is registered.
std::unique_ptr<cli::Command> hidden(std::unique_ptr<cli::Command> c) {
  c->hidden = true;
  return c;
}

}  // namespace

// Subcommands are added through AddOnDemand, which takes a callback that fills in the subcommands.
// parent is captured by copy, so the caller's string need not outlive the group, while deps is
// captured by reference.
std::unique_ptr<cli::Command> newWhitelabelGroupCmd(const Deps& deps, const std::string& parent) {
  auto group = std::make_unique<cli::Command>("whitelabel", "Apply and prepare whitelabel variants");
  group->AddOnDemand([&deps, parent](cli::Command& sub) {
    sub.Add(newWhitelabelApplyCmd(deps, parent));
    // Only the app group gets prepare, materialize-store-metadata, seed-icons and write-config;
    // homepage and backend get apply alone.
    if (parent == "app") {
      sub.Add(newWhitelabelPrepareCmd(deps, "prepare"));
      sub.Add(newMaterializeStoreMetadataCmd(deps));
      sub.Add(newSeedIconsCmd(deps, "seed-icons"));
      sub.Add(newWriteConfigCmd(deps, "write-config"));
    }
  });
  return group;
}

// Builds the app group with metadata-check, the full whitelabel group, and four hidden names that
// run the same builders as the group's commands.
std::unique_ptr<cli::Command> newAppCmd(const Deps& deps) {
  auto app = std::make_unique<cli::Command>("app", "Mobile app helpers");
  app->AddOnDemand([&deps](cli::Command& sub) {
    sub.Add(newAppMetadataCheckCmd(deps));
    sub.Add(newWhitelabelGroupCmd(deps, "app"));
    // Older pipelines call these names directly under app.
    sub.Add(hidden(newWhitelabelPrepareCmd(deps, "prepare-whitelabel")));
    sub.Add(hidden(newSeedIconsCmd(deps, "seed-android-icons")));
    sub.Add(hidden(newWriteConfigCmd(deps, "write-native-config")));
    sub.Add(hidden(newMaterializeStoreMetadataCmd(deps)));
  });
  return app;
}

}  // namespace vel::cmd
