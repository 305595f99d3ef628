// The model of `.pages.yml`; keys not listed are ignored, a missing key reads
// as empty, zero or false.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "json/record.h"
#include "yaml/yaml.h"

namespace vel::homepagecontent {

struct ContentSettings {
  bool merge = false;
};
VEL_JSON_FIELDS(ContentSettings, VEL_FIELD("merge", merge, Always))

struct CommitSettings {
  std::string identity;
  std::map<std::string, std::string> templates;
};
VEL_JSON_FIELDS(CommitSettings, VEL_FIELD("identity", identity, Always), VEL_FIELD("templates", templates, Always))

struct PlatformSettings {
  int version = 0;
  std::string assetMetadata;  // path of the asset metadata file
};
VEL_JSON_FIELDS(PlatformSettings, VEL_FIELD("version", version, Always),
                VEL_FIELD("assetMetadata", assetMetadata, Always))

struct Settings {
  ContentSettings content;
  CommitSettings commit;
  PlatformSettings platform;
};
VEL_JSON_FIELDS(Settings, VEL_FIELD("content", content, Always), VEL_FIELD("commit", commit, Always),
                VEL_FIELD("platform", platform, Always))

struct MediaSource {
  std::string name;
  std::string label;
  std::string input;
  std::string output;
  std::vector<std::string> extensions;
};
VEL_JSON_FIELDS(MediaSource, VEL_FIELD("name", name, Always), VEL_FIELD("label", label, Always),
                VEL_FIELD("input", input, Always), VEL_FIELD("output", output, Always),
                VEL_FIELD("extensions", extensions, Always))

struct Field {
  std::string name;
  std::string type;
  std::string component;
  yaml::Node label;
  yaml::Node list;
  yaml::Node pattern;
  bool required = false;
  std::vector<Field> fields;
  std::map<std::string, yaml::Node> options;
};
VEL_JSON_FIELDS(Field, VEL_FIELD("name", name, Always), VEL_FIELD("type", type, Always),
                VEL_FIELD("component", component, Always), VEL_FIELD("label", label, Always),
                VEL_FIELD("list", list, Always), VEL_FIELD("pattern", pattern, Always),
                VEL_FIELD("required", required, Always), VEL_FIELD("fields", fields, Always),
                VEL_FIELD("options", options, Always))

struct Component {
  std::string type;
  std::string label;
  std::vector<Field> fields;
  std::map<std::string, yaml::Node> options;
};
VEL_JSON_FIELDS(Component, VEL_FIELD("type", type, Always), VEL_FIELD("label", label, Always),
                VEL_FIELD("fields", fields, Always), VEL_FIELD("options", options, Always))

struct ContentEntry {
  std::string name;
  std::string type;
  std::string label;
  std::string description;
  std::string format;
  std::string filename;
  std::string path;
  yaml::Node list;
  std::vector<Field> fields;
  std::vector<ContentEntry> items;
  std::map<std::string, yaml::Node> view;
  std::map<std::string, yaml::Node> options;
  std::map<std::string, bool> operations;
};
VEL_JSON_FIELDS(ContentEntry, VEL_FIELD("name", name, Always), VEL_FIELD("type", type, Always),
                VEL_FIELD("label", label, Always), VEL_FIELD("description", description, Always),
                VEL_FIELD("format", format, Always), VEL_FIELD("filename", filename, Always),
                VEL_FIELD("path", path, Always), VEL_FIELD("list", list, Always),
                VEL_FIELD("fields", fields, Always), VEL_FIELD("items", items, Always),
                VEL_FIELD("view", view, Always), VEL_FIELD("options", options, Always),
                VEL_FIELD("operations", operations, Always))

struct PagesConfig {
  Settings settings;
  std::vector<MediaSource> media;
  std::map<std::string, Component> components;
  std::vector<ContentEntry> content;
};
VEL_JSON_FIELDS(PagesConfig, VEL_FIELD("settings", settings, Always), VEL_FIELD("media", media, Always),
                VEL_FIELD("components", components, Always), VEL_FIELD("content", content, Always))

// Reads `<root>/.pages.yml`; the error texts are the findings' messages.
Result<PagesConfig> LoadPagesYml(std::string_view root);

// One leading "/" removed, then surrounding white space; "" (invalid) when
// nothing is left or the path contains "..".
std::string normalizeContentPath(std::string_view path);

}  // namespace vel::homepagecontent
