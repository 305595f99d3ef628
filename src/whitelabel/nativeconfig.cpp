// The per-variant settings file of native white-label apps, in the city, the
// transit provider or the plain merged schema.
#include <filesystem>
#include <map>

#include "core/format.h"
#include "core/fsutil.h"
#include "core/fspath.h"
#include "core/strings.h"
#include "whitelabel/files.h"
#include "whitelabel/internal.h"
#include "whitelabel/whitelabel.h"

#ifndef VEL_OPERATOR_CONTACT_EMAIL
// Used, unless defined at build time, as the feedbackEmail fallback in BuildCityConfig.
#define VEL_OPERATOR_CONTACT_EMAIL "apps@velmora.example"
#endif
#ifndef VEL_MAP_ATTRIBUTION_URL
// Used, unless defined at build time, as the dataSourceUrl fallback in BuildCityConfig.
#define VEL_MAP_ATTRIBUTION_URL "https://www.openstreetmap.org/copyright"
#endif

namespace vel::whitelabel {
namespace {

// Only an empty value is replaced. Callers pass StringField results, which are already trimmed, so
// a whitespace-only setting arrives here as "" and also gets the fallback.
std::string orDefault(std::string value, std::string_view fallback) {
  return value.empty() ? std::string(fallback) : value;
}

// Leaves the key out when there is no value, so a missing coordinate is absent from the output
// rather than written as null or 0.
void setNumber(json::Value& object, const char* name, std::optional<double> value) {
  if (value) object.Set(name, *value);
}

// German wins over English: the first of de_DE, then en_US, with a non-empty text for key supplies
// it. Other locales are never consulted. Returns "" when neither has one, so orDefault can supply
// a fallback.
std::string translated(const TranslationMap& translations, const char* key) {
  for (const char* locale : {"de_DE", "en_US"}) {
    auto l = translations.find(locale);
    if (l == translations.end()) continue;
    auto t = l->second.find(key);
    if (t != l->second.end() && !t->second.empty()) return t->second;
  }
  return "";
}

// Features are on unless switched off. A missing or non-object "features", a missing key or a
// non-boolean value all give true, so only an explicit false disables one.
bool featureFlag(const json::Value& merged, const char* key) {
  const json::Value* features = merged.Find("features");
  if (features == nullptr || !features->IsObject()) return true;
  const json::Value* v = features->Find(key);
  return v != nullptr && v->IsBool() ? v->AsBool() : true;
}

}  // namespace

// Only the file name counts, compared in ASCII lower case, so "/x/CityConfig.JSON" gives "city"
// whatever the folders are.
std::string InferNativeConfigKind(const std::string& path) {
  std::string base = core::ToLowerASCII(core::PathText(core::FsPath(path).filename()));
  if (base == "cityconfig.json") return "city";
  if (base == "opnvconfig.json") return "provider";
  return "generic";
}

// The camelCase spelling of each key is tried before the snake_case one. mapSpan is always written
// (0.1 when absent or not a number), while the two centre coordinates appear only when found.
json::Value BuildCityConfig(const Variant& variant) {
  const json::Value merged = variant.Merged();
  const std::string display = variant.DisplayName();
  json::Value c = json::Value::Object();
  c.Set("cityId", variant.CityID());
  c.Set("cityName", variant.CityName());
  c.Set("displayName", display);
  c.Set("accentColor", orDefault(StringField(merged, {"accentColor", "accent_color", "primary_color"}), "#E2001A"));
  c.Set("dataSource", orDefault(StringField(merged, {"dataSource", "data_source"}), "osm"));
  c.Set("dataUrl", StringField(merged, {"dataUrl", "data_url"}));
  c.Set("feedbackEmail", orDefault(StringField(merged, {"feedbackEmail", "feedback_email"}), VEL_OPERATOR_CONTACT_EMAIL));
  c.Set("dataSourceName", orDefault(StringField(merged, {"dataSourceName", "data_source_name"}), "OpenStreetMap"));
  c.Set("dataSourceUrl", orDefault(StringField(merged, {"dataSourceUrl", "data_source_url"}), VEL_MAP_ATTRIBUTION_URL));
  setNumber(c, "mapCenterLat", FloatField(merged, {"mapCenterLat", "map_center_lat"}));
  setNumber(c, "mapCenterLng", FloatField(merged, {"mapCenterLng", "map_center_lng"}));
  c.Set("mapSpan", FloatField(merged, {"mapSpan", "map_span"}).value_or(0.1));
  return c;
}

// An explicit provider_id wins. Otherwise the system id loses a "-live" or "-fahrplan" suffix, or
// else everything from its first dash: "abc-live" and "abc-x-y" both give "abc", "abc" stays
// "abc", and an empty id gives "provider".
std::string resolveProviderID(const json::Value& merged, const json::Value& systemProperties) {
  std::string explicitID = StringField(merged, {"provider_id"});
  if (!explicitID.empty()) return explicitID;
  std::string id = StringField(systemProperties, {"id"});
  for (std::string_view suffix : {"-live", "-fahrplan"}) {
    // Suffixes are checked before the dash rule, so "a-b-live" gives "a-b" rather than "a".
    if (id.ends_with(suffix)) return id.substr(0, id.size() - suffix.size());
  }
  std::size_t dash = id.find('-');
  if (dash == std::string::npos) return id.empty() ? "provider" : id;
  return id.substr(0, dash);
}

// A primary_color starting with "#" is taken as written, and one of the listed names is mapped
// through the table. Anything else falls back to icon_color when that starts with "#", then to the
// fixed default.
std::string resolvePrimaryColor(const json::Value& merged) {
  static const std::map<std::string, std::string, std::less<>> kNamed = {
      {"Colors.red", "#D50000"},    {"Colors.blue", "#2962FF"},   {"Colors.green", "#008000"},
      {"Colors.orange", "#EF6C00"}, {"Colors.purple", "#7C4DFF"}, {"Colors.yellow", "#F9A825"},
  };
  std::string primary = StringField(merged, {"primary_color"});
  if (primary.starts_with("#")) return primary;
  if (auto it = kNamed.find(primary); it != kNamed.end()) return it->second;
  std::string icon = StringField(merged, {"icon_color"});
  if (icon.starts_with("#")) return icon;
  return "#3366CC";
}

std::string apiBaseFromHomepage(const std::string& homepage) {
  std::string_view host = homepage;
  if (std::size_t scheme = host.find("://"); scheme != std::string_view::npos) host.remove_prefix(scheme + 3);
  while (host.starts_with("/")) host.remove_prefix(1);
  host = host.substr(0, host.find_first_of("/?#"));
  if (std::size_t at = host.rfind('@'); at != std::string_view::npos) host.remove_prefix(at + 1);
  if (host.empty()) return "";
  return "https://api." + std::string(host);
}

// Snake_case keys are tried before camelCase here, the reverse of BuildCityConfig. The variant id
// is the system id, falling back to the derived provider id, and it also stands in for a missing
// display name.
json::Value BuildProviderConfig(const Variant& variant) {
  const json::Value merged = variant.Merged();
  const TranslationMap translations = variant.Translations();
  const std::string providerID = resolveProviderID(merged, variant.SystemProperties);
  const std::string variantID = orDefault(StringField(variant.SystemProperties, {"id"}), providerID);

  std::string apiBase = StringField(merged, {"api_base_url", "apiBaseUrl"});
  if (apiBase.empty()) apiBase = apiBaseFromHomepage(StringField(merged, {"homepage_prod_url", "homepageProdUrl"}));
  // The base URL falls back step by step: explicit setting, then one derived from the production
  // homepage, then the local default. Trailing slashes are removed from whichever is chosen.
  if (apiBase.empty()) apiBase = "http://localhost:3000";
  apiBase = core::TrimRight(apiBase, "/");

  json::Value features = json::Value::Object();
  features.Set("map", featureFlag(merged, "map"));
  features.Set("failures", featureFlag(merged, "failures"));

  json::Value c = json::Value::Object();
  c.Set("variantId", variantID);
  c.Set("displayName", orDefault(variant.DisplayName(), variantID));
  c.Set("providerId", providerID);
  c.Set("primaryColorHex", resolvePrimaryColor(merged));
  c.Set("apiBaseUrl", apiBase);
  c.Set("backendBasePath", orDefault(StringField(merged, {"backend_base_path"}), "/v1"));
  // Written even when empty, as are the other plain StringField values in this object.
  c.Set("apiToken", StringField(merged, {"api_token"}));
  c.Set("features", std::move(features));
  c.Set("demoSearchString", StringField(merged, {"demo_search_string"}));
  // Both data source texts come from the translations, not from the merged properties.
  c.Set("dataSourceName", orDefault(translated(translations, "custom_app_data_source_name"), "Open Data"));
  c.Set("dataSourceUrl", translated(translations, "custom_app_data_source_url"));
  c.Set("iosBundleId", StringField(merged, {"ios_bundle_id"}));
  setNumber(c, "mapCenterLat", FloatField(merged, {"map_center_lat", "mapCenterLat"}));
  setNumber(c, "mapCenterLng", FloatField(merged, {"map_center_lng", "mapCenterLng"}));
  return c;
}

Result<void> WriteNativeConfig(const std::string& kind, const std::string& variantJSONPath,
                               const std::string& outputPath) {
  auto variant = LoadVariant(variantJSONPath);
  if (!variant) return std::unexpected(variant.error());
  // A blank kind is inferred from the output file name. Otherwise it is trimmed and lower-cased,
  // so " City " selects "city". The error below quotes the kind as given.
  const std::string k = core::IsBlank(kind) ? InferNativeConfigKind(outputPath) : core::ToLowerASCII(core::TrimSpace(kind));
  json::Value config;
  if (k == "city" || k == "toilets") {
    config = BuildCityConfig(*variant);
  } else if (k == "provider" || k == "opnv") {
    config = BuildProviderConfig(*variant);
  } else if (k == "generic" || k == "expo" || k == "flutter" || k == "unknown") {
    // The generic kinds write the merged properties unchanged apart from key order.
    config = variant->Merged();
  } else {
    return Fail(Sprintf("unknown native config kind %q", kind));
  }
  // Keys are sorted before writing, so their order in the output does not depend on their order in
  // the variant.
  json::SortKeys(config);
  // The parent folder is created first so that a fresh output path can be written.
  auto made = files::MkdirAll(files::Parent(outputPath));
  if (!made) return made;
  // Whole or not at all, and a link at the path is replaced, as every white-label write treats one.
  return core::WriteFileWhole(outputPath, json::Write(config, {.indent = 2, .finalNewline = true}), 0644,
                              core::AtLink::Replace);
}

}  // namespace vel::whitelabel
