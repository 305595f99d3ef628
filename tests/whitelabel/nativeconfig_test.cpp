#include <gtest/gtest.h>

#include "whitelabel/fixture.h"
#include "whitelabel/internal.h"
#include "whitelabel/whitelabel.h"

namespace vel::whitelabel {
namespace {

// Mixes string and numeric values, snake_case and camelCase keys, and nested objects, so each
// schema shows which values it converts and which it passes through unchanged.
constexpr const char* kCityVariant = R"({
  "system_properties": {"id": "koeln", "name": "Köln"},
  "additional_properties": {"data_url": "https://data.example.test/a?x=1&y=<2>", "map_span": "0.25", "dataSource": 7},
  "properties": {"city_name": "Köln am Rhein", "primary_color": "#112233", "map_center_lat": " 50.9375 ",
                 "mapCenterLng": 6.96, "nested": {"b": 1, "a": [true, null]}}
})";

// An empty kind with the output named CityConfig.JSON selects the city schema despite the
// upper-case extension. accentColor comes from primary_color and cityId from the system id.
// mapCenterLat is parsed from a string with spaces around it, and mapSpan from "0.25". dataSource
// is always "osm" here even though the variant sets 7. The output folder is created as needed.
TEST(WriteNativeConfig, CitySchemaByteForByte) {
  testing::Tree t;
  t.Write("variant.json", kCityVariant);
  ASSERT_TRUE(WriteNativeConfig("", t.Path("variant.json"), t.Path("out/ios/CityConfig.JSON")));
  EXPECT_EQ(t.Read("out/ios/CityConfig.JSON"),
            "{\n"
            "  \"accentColor\": \"#112233\",\n"
            "  \"cityId\": \"koeln\",\n"
            "  \"cityName\": \"Köln am Rhein\",\n"
            "  \"dataSource\": \"osm\",\n"
            "  \"dataSourceName\": \"OpenStreetMap\",\n"
            "  \"dataSourceUrl\": \"" VEL_MAP_ATTRIBUTION_URL "\",\n"
            "  \"dataUrl\": \"https://data.example.test/a?x=1\\u0026y=\\u003c2\\u003e\",\n"
            "  \"displayName\": \"Köln\",\n"
            "  \"feedbackEmail\": \"" VEL_OPERATOR_CONTACT_EMAIL "\",\n"
            "  \"mapCenterLat\": 50.9375,\n"
            "  \"mapCenterLng\": 6.96,\n"
            "  \"mapSpan\": 0.25\n"
            "}\n");
  EXPECT_EQ(t.Mode("out/ios/CityConfig.JSON"), testing::CreatedMode(0644));
}

// A whitespace-only kind counts as empty, and config.json infers the generic schema. The output is
// the additional and plain properties merged, without the system properties. Keys are sorted at
// every depth while arrays keep their order, values such as " 50.9375 " pass through untouched,
// and an existing file is replaced.
TEST(WriteNativeConfig, GenericSchemaIsTheMergedViewSorted) {
  testing::Tree t;
  t.Write("variant.json", kCityVariant);
  t.Write("out/config.json", "old content that is replaced");
  ASSERT_TRUE(WriteNativeConfig("  ", t.Path("variant.json"), t.Path("out/config.json")));
  EXPECT_EQ(t.Read("out/config.json"),
            "{\n"
            "  \"city_name\": \"Köln am Rhein\",\n"
            "  \"dataSource\": 7,\n"
            "  \"data_url\": \"https://data.example.test/a?x=1\\u0026y=\\u003c2\\u003e\",\n"
            "  \"mapCenterLng\": 6.96,\n"
            "  \"map_center_lat\": \" 50.9375 \",\n"
            "  \"map_span\": \"0.25\",\n"
            "  \"nested\": {\n"
            "    \"a\": [\n"
            "      true,\n"
            "      null\n"
            "    ],\n"
            "    \"b\": 1\n"
            "  },\n"
            "  \"primary_color\": \"#112233\"\n"
            "}\n");
}

// The padded, capitalised kind is trimmed and matched as provider. apiBaseUrl prefixes the
// homepage host with "api." and drops the path. dataSourceUrl prefers de_DE over en_US, while the
// name comes from en_US because de_DE lacks one. The snake_case map_center_lat wins over
// mapCenterLat, and keys not in the schema, such as translations, are left out.
TEST(WriteNativeConfig, ProviderSchemaByteForByte) {
  testing::Tree t;
  t.Write("variant.json", R"({
    "system_properties": {"id": "vrs-live"},
    "properties": {"homepage_prod_url": "https://www.vrs.example.test/start/", "primary_color": "Colors.green",
                   "features": {"map": false, "failures": "no"}, "ios_bundle_id": "com.vrs.app",
                   "map_center_lat": 50.1, "mapCenterLat": 1, "api_token": "t0k",
                   "translations": {"en_US": {"custom_app_data_source_name": "VRS Open Data",
                                              "custom_app_data_source_url": "https://en.example.test"},
                                    "de_DE": {"custom_app_data_source_url": "https://de.example.test"}}}
  })");
  ASSERT_TRUE(WriteNativeConfig(" Provider ", t.Path("variant.json"), t.Path("whatever.json")));
  EXPECT_EQ(t.Read("whatever.json"),
            "{\n"
            "  \"apiBaseUrl\": \"https://api.www.vrs.example.test\",\n"
            "  \"apiToken\": \"t0k\",\n"
            "  \"backendBasePath\": \"/v1\",\n"
            "  \"dataSourceName\": \"VRS Open Data\",\n"
            "  \"dataSourceUrl\": \"https://de.example.test\",\n"
            "  \"demoSearchString\": \"\",\n"
            "  \"displayName\": \"vrs-live\",\n"
            "  \"features\": {\n"
            "    \"failures\": true,\n"
            "    \"map\": false\n"
            "  },\n"
            "  \"iosBundleId\": \"com.vrs.app\",\n"
            "  \"mapCenterLat\": 50.1,\n"
            "  \"primaryColorHex\": \"#008000\",\n"
            "  \"providerId\": \"vrs\",\n"
            "  \"variantId\": \"vrs-live\"\n"
            "}\n");
}

// TOILETS writes the city schema, opnv the provider schema with the default id "provider", and the
// remaining names the plain merge. An unknown kind is quoted verbatim in the error, and no output
// folder is created. With a missing variant file, even the unknown kind "weather" fails on "open
// ", so the variant is read before the kind is checked.
TEST(WriteNativeConfig, KindsAndErrors) {
  testing::Tree t;
  t.Write("variant.json", R"({"properties": {"a": 1}})");
  for (const char* kind : {"city", "TOILETS", "opnv", "expo", "flutter", "unknown", "generic"}) {
    EXPECT_TRUE(WriteNativeConfig(kind, t.Path("variant.json"), t.Path(std::string("k/") + kind + ".json"))) << kind;
  }
  EXPECT_NE(t.Read("k/TOILETS.json").find("\"cityId\""), std::string::npos);
  EXPECT_NE(t.Read("k/opnv.json").find("\"providerId\": \"provider\""), std::string::npos);
  EXPECT_EQ(t.Read("k/expo.json"), "{\n  \"a\": 1\n}\n");

  auto unknown = WriteNativeConfig(" weather", t.Path("variant.json"), t.Path("w/out.json"));
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().Message(), "unknown native config kind \" weather\"");
  EXPECT_FALSE(t.Exists("w"));

  auto missing = WriteNativeConfig("weather", t.Path("none.json"), t.Path("m/out.json"));
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().Message().starts_with("open ")) << missing.error().Message();
  EXPECT_FALSE(t.Exists("m"));
}

// The match is on the whole base name ignoring case, so a ".bak" suffix falls back to generic.
TEST(InferNativeConfigKind, ByFileName) {
  EXPECT_EQ(InferNativeConfigKind("a/b/CityConfig.JSON"), "city");
  EXPECT_EQ(InferNativeConfigKind("opnvconfig.json"), "provider");
  EXPECT_EQ(InferNativeConfigKind("x/config.json"), "generic");
  EXPECT_EQ(InferNativeConfigKind("cityconfig.json.bak"), "generic");
}

TEST(ProviderRules, IdColourAndAPIBase) {
  auto obj = [](std::string_view text) {
    auto v = json::Parse(text);
    EXPECT_TRUE(v);
    return *v;
  };
  struct IDCase {
    const char* merged;
    const char* system;
    const char* want;
  };
  const IDCase ids[] = {
      {"{}", R"({"id": "demo-live"})", "demo"},  {"{}", R"({"id": "x-fahrplan"})", "x"},
      {"{}", R"({"id": "a-b-c"})", "a"},         {"{}", R"({"id": " solo "})", "solo"},
      {"{}", "{}", "provider"},                  {R"({"provider_id": " own "})", R"({"id": "a-b"})", "own"},
  };
  for (const auto& c : ids) EXPECT_EQ(resolveProviderID(obj(c.merged), obj(c.system)), c.want) << c.system;

  struct ColourCase {
    const char* merged;
    const char* want;
  };
  const ColourCase colours[] = {
      {R"({"primary_color": "#ABCDEF"})", "#ABCDEF"},
      {R"({"primary_color": "Colors.green"})", "#008000"},
      {R"({"primary_color": "Colors.yellow"})", "#F9A825"},
      {R"({"primary_color": "red", "icon_color": "#010203"})", "#010203"},
      {R"({"primary_color": "red", "icon_color": "blue"})", "#3366CC"},
      {"{}", "#3366CC"},
  };
  for (const auto& c : colours) EXPECT_EQ(resolvePrimaryColor(obj(c.merged)), c.want) << c.merged;

  struct BaseCase {
    const char* properties;
    const char* want;
  };
  const BaseCase bases[] = {
      {R"({"homepage_prod_url": "example.test/"})", "https://api.example.test"},
      {R"({"homepageProdUrl": "https://example.test"})", "https://api.example.test"},
      {R"({"homepage_prod_url": "http://user@example.test:8080/path?q#f"})", "https://api.example.test:8080"},
      {R"({"api_base_url": "https://backend.example.test///", "homepage_prod_url": "x.test"})",
       "https://backend.example.test"},
      {"{}", "http://localhost:3000"},
      {R"({"homepage_prod_url": "https://"})", "http://localhost:3000"},
  };
  for (const auto& c : bases) {
    Variant v;
    v.Properties = obj(c.properties);
    const json::Value config = BuildProviderConfig(v);
    EXPECT_EQ(config.Find("apiBaseUrl")->AsString(), c.want) << c.properties;
  }
}

// An empty variant still yields a cityId key, as an empty string, and a default colour, source and
// span. Both map centre keys are omitted rather than set to zero.
TEST(CityRules, Defaults) {
  Variant v;
  const json::Value c = BuildCityConfig(v);
  EXPECT_EQ(c.Find("cityId")->AsString(), "");
  EXPECT_EQ(c.Find("accentColor")->AsString(), "#E2001A");
  EXPECT_EQ(c.Find("dataSource")->AsString(), "osm");
  EXPECT_EQ(c.Find("mapSpan")->AsDouble(), 0.1);
  EXPECT_EQ(c.Find("mapCenterLat"), nullptr);
  EXPECT_EQ(c.Find("mapCenterLng"), nullptr);
}

}  // namespace
}  // namespace vel::whitelabel
