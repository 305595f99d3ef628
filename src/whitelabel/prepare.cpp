// The CI preparation of a variant in a generated work folder.
#include "core/strings.h"
#include "whitelabel/files.h"
#include "whitelabel/whitelabel.h"

namespace vel::whitelabel {
namespace {

// An empty list means every platform. Entries are trimmed and compared ignoring ASCII case, so "
// iOS " selects "ios".
bool wants(const std::vector<std::string>& platforms, std::string_view platform) {
  if (platforms.empty()) return true;
  for (const std::string& p : platforms) {
    if (core::EqualFoldASCII(core::TrimSpace(p), platform)) return true;
  }
  return false;
}

}  // namespace

// Steps run in a fixed order: native configuration, iOS and Android patches, the env file, store
// texts, then icons. The first failing step ends the run.
Result<PrepareResult> Prepare(const PrepareOptions& options, std::ostream& warnings) {
  const std::string variantJSON = files::Join(options.VariantDir, "variant.json");
  auto variant = LoadVariantIn(options.VariantDir);
  if (!variant) return std::unexpected(variant.error());
  const json::Value merged = variant->Merged();
  const std::string displayName = variant->DisplayName();

  std::string nativeConfig = core::TrimSpace(options.NativeConfig);
  // When no path is given and none is found in the work folder, no native configuration is
  // written.
  if (nativeConfig.empty()) nativeConfig = DetectNativeConfigPath(options.Workdir);
  if (!nativeConfig.empty()) {
    if (auto r = WriteNativeConfig(options.Kind, variantJSON, nativeConfig); !r) return std::unexpected(r.error());
  }

  // A non-empty option overrides the variant's id. The ids then go to the env file as they are,
  // even when empty.
  const std::string iosID = options.IOSBundleID.empty() ? StringField(merged, {"ios_bundle_id"}) : options.IOSBundleID;
  const std::string androidID =
      options.AndroidBundleID.empty() ? StringField(merged, {"android_bundle_id"}) : options.AndroidBundleID;
  if (wants(options.Platforms, "ios")) {
    if (auto r = PatchIOSBundleIDs(options.Workdir, iosID); !r) return std::unexpected(r.error());
    if (auto r = PatchIOSDisplayName(options.Workdir, displayName); !r) return std::unexpected(r.error());
  }
  if (wants(options.Platforms, "android")) {
    if (auto r = PatchAndroidIdentifiers(options.Workdir, androidID, displayName); !r) {
      return std::unexpected(r.error());
    }
  }
  // Both ids always: later pipeline steps source the file whatever was patched.
  if (auto r = WriteBundleEnv(options.Workdir, iosID, androidID, displayName); !r) return std::unexpected(r.error());

  MaterializeOptions store;
  store.Workdir = options.Workdir;
  store.VariantDir = options.VariantDir;
  store.Translations = variant->Translations();
  store.Platforms = options.Platforms;
  store.TitleStyle = options.TitleStyle;
  store.DisplayName = displayName;
  store.CityID = variant->CityID();
  store.CityName = variant->CityName();
  auto counts = MaterializeStoreMetadata(store, warnings);
  if (!counts) return std::unexpected(counts.error());

  // SeedIcons receives no platform list, so the Platforms option does not limit this step.
  auto icons = SeedIcons(options.Workdir, options.VariantDir, "", warnings);
  if (!icons) return std::unexpected(icons.error());
  // The counts come from the store metadata step and the summary from SeedIcons.
  return PrepareResult{counts->iosFiles, counts->androidFiles, std::move(*icons)};
}

}  // namespace vel::whitelabel
