// White-label variants: the variant folder and its variant.json, icon
// seeding, the local apply, the native project patches, the Fastlane store
// texts and the native configuration JSON.
#pragma once

#include <initializer_list>
#include <iosfwd>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "json/value.h"

namespace vel::whitelabel {

// ---- Variant ----------------------------------------------------------------

// Locale as written (de_DE) to text key to text.
using TranslationMap = std::map<std::string, std::map<std::string, std::string>>;

// The content of variant.json; the three maps are always objects.
struct Variant {
  json::Value SystemProperties = json::Value::Object();
  json::Value Properties = json::Value::Object();
  json::Value AdditionalProperties = json::Value::Object();

  // additional_properties overridden by properties (system_properties left out).
  json::Value Merged() const;
  // The merged "translations" object, normalised; anything else gives none.
  TranslationMap Translations() const;
  // "displayName", "display_name" of the merged view, else system_properties "name".
  std::string DisplayName() const;
  // "cityId", "city_id" of the merged view, else system_properties "id".
  std::string CityID() const;
  // "cityName", "city_name" of the merged view, else the display name.
  std::string CityName() const;
};

// Reads a variant.json; a decoding failure reads "variant.json: <cause>".
Result<Variant> LoadVariant(const std::string& path);
// The variant.json of a named variant folder; one that links outside the folder
// is refused, since its content becomes the app's.
Result<Variant> LoadVariantIn(const std::string& variantDir);

// The first of the keys whose value is a non-blank JSON text, trimmed; else "".
std::string StringField(const json::Value& map, std::initializer_list<std::string_view> keys);
// The first of the keys whose value is a JSON number, or a text that starts
// with a decimal number (alone or followed by a blank and more words).
std::optional<double> FloatField(const json::Value& map, std::initializer_list<std::string_view> keys);
// Keeps per locale object the entries whose text form, trimmed, is neither
// empty nor "<nil>"; locales left empty, and non-object locales, are dropped.
TranslationMap NormalizeTranslations(const json::Value& raw);

// A variant id is one path segment: a letter or digit, then letters, digits, ".", "_" or "-".
Result<void> ValidateVariantID(std::string_view id);
// <root>/.velmora/variants/<id>, else <root>/../local-configuration/.velmora/variants/<id>,
// the first holding variant.json; "variant directory not found for %s" when
// neither does. The id is validated first, a folder that resolves (through
// links) outside its variants folder is refused, and one whose variant.json
// links outside the folder is passed over with a warning on `warnings`
// (the caller's standard error, as for every warning of this package).
Result<std::string> ResolveVariantDir(const std::string& root, const std::string& id, std::ostream& warnings);

// Whether path, with every link in it resolved, exists inside folder. Content
// of a variant folder is read only when this holds; a link that leads out is
// skipped with a warning naming it.
bool IsInsideFolder(const std::string& folder, const std::string& path);
// Content of a variant folder: true when path exists and stays inside the
// folder; a link leading out is reported with a warning and gives false.
bool ReadableInsideVariant(const std::string& variantFolder, const std::string& path, std::ostream& warnings);

// ---- Icons ------------------------------------------------------------------

// Android, then iOS; the summaries joined by "; ". An empty summary means no
// source icon was found and nothing was written.
Result<std::string> SeedIcons(const std::string& root, const std::string& variantFolder, const std::string& iconPath,
                              std::ostream& warnings);
Result<std::string> SeedAndroidIcons(const std::string& root, const std::string& variantFolder,
                                     const std::string& iconPath, std::ostream& warnings);
Result<std::string> SeedIOSIcons(const std::string& root, const std::string& variantFolder,
                                 const std::string& iconPath, std::ostream& warnings);

// ---- Local apply and project patches ----------------------------------------

// Resolves the variant folder, copies its app-icon.png to the tech stack's
// places and every AppIcon.appiconset, then seeds the icons.
Result<void> ApplyLocal(const std::string& root, const std::string& id, const std::string& techStack,
                        std::ostream& warnings);
// The file's bytes and permission bits to destination, its folders made.
Result<void> CopyFile(const std::string& source, const std::string& destination);
Result<void> CopyAppIcon(const std::string& root, const std::string& variantFolder, const std::string& techStack,
                         std::ostream& warnings);

// The first cityconfig.json or opnvconfig.json (any letter case) in a walk of
// folder; "" when none, or when the walk fails before one is found.
std::string DetectNativeConfigPath(const std::string& folder);

// Refused: a bundle id outside [A-Za-z0-9.-]; an application id without
// package syntax; a display name with control characters.
Result<void> PatchIOSBundleIDs(const std::string& root, const std::string& bundleID);
Result<void> PatchIOSDisplayName(const std::string& root, const std::string& name);
Result<void> PatchAndroidIdentifiers(const std::string& root, const std::string& applicationID,
                                     const std::string& appName);
// <folder>/whitelabel-bundle-ids.env: three export lines a shell takes literally.
Result<void> WriteBundleEnv(const std::string& folder, const std::string& iosID, const std::string& androidID,
                            const std::string& displayName);

// ---- Store metadata ---------------------------------------------------------

struct MaterializeOptions {
  std::string Workdir;
  std::string VariantDir;
  TranslationMap Translations;
  std::vector<std::string> Platforms;  // empty: ios and android
  std::string TitleStyle;              // carried along, not read
  std::string DisplayName;
  std::string CityID;    // carried along, not read
  std::string CityName;  // carried along, not read
};

struct MetadataCounts {
  int iosFiles = 0;
  int androidFiles = 0;
};

// Copies the variant's Fastlane tree per platform when it has locale texts,
// else generates them from the translations and overlay files.
Result<MetadataCounts> MaterializeStoreMetadata(const MaterializeOptions& options, std::ostream& warnings);

// ---- Native configuration ---------------------------------------------------

// "city" for cityconfig.json, "provider" for opnvconfig.json, else "generic".
std::string InferNativeConfigKind(const std::string& path);
json::Value BuildCityConfig(const Variant& variant);
json::Value BuildProviderConfig(const Variant& variant);
// Loads the variant, builds the object of the kind (blank: inferred from the
// output path) and writes it with sorted keys and a final line feed.
Result<void> WriteNativeConfig(const std::string& kind, const std::string& variantJSONPath,
                               const std::string& outputPath);

// ---- CI preparation ---------------------------------------------------------

struct PrepareOptions {
  std::string Workdir;     // the CI work folder to change
  std::string VariantDir;  // holds variant.json
  std::string Kind;        // native configuration kind; empty: from the file name
  std::vector<std::string> Platforms;  // empty: ios and android
  std::string TitleStyle;              // carried along to the store texts
  std::string IOSBundleID;             // overrides the variant's when not empty
  std::string AndroidBundleID;         // overrides the variant's when not empty
  std::string NativeConfig;            // output path; empty: the one found in the work folder
};

struct PrepareResult {
  int iosFiles = 0;
  int androidFiles = 0;
  std::string icons;  // the icon summary; empty when no icon was found
};

// Turns the work folder into the variant's edition: native configuration,
// bundle ids and display name, the bundle env file, store texts and icons.
// Files written before a failing step stay.
Result<PrepareResult> Prepare(const PrepareOptions& options, std::ostream& warnings);

}  // namespace vel::whitelabel
