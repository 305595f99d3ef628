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

#define VEL_HOMEPAGECONTENT_CONTENT_SETTINGS_MEMBERS(X) \
  X(bool, merge, Always)
struct ContentSettings {
  VEL_JSON_MEMBERS(VEL_HOMEPAGECONTENT_CONTENT_SETTINGS_MEMBERS)
};
VEL_JSON_RECORD(ContentSettings, VEL_HOMEPAGECONTENT_CONTENT_SETTINGS_MEMBERS)

struct CommitSettings {
  std::string identity;
  std::map<std::string, std::string> templates;
};
VEL_JSON_FIELDS(CommitSettings, VEL_FIELD("identity", identity, Always), VEL_FIELD("templates", templates, Always))

#define VEL_HOMEPAGECONTENT_PLATFORM_SETTINGS_MEMBERS(X)                      \
  X(int, version, Always)                                                     \
  X(std::string, assetMetadata, Always) /* path of the asset metadata file */
struct PlatformSettings {
  VEL_JSON_MEMBERS(VEL_HOMEPAGECONTENT_PLATFORM_SETTINGS_MEMBERS)
};
VEL_JSON_RECORD(PlatformSettings, VEL_HOMEPAGECONTENT_PLATFORM_SETTINGS_MEMBERS)

#define VEL_HOMEPAGECONTENT_SETTINGS_MEMBERS(X) \
  X(ContentSettings, content, Always)           \
  X(CommitSettings, commit, Always)             \
  X(PlatformSettings, platform, Always)
struct Settings {
  VEL_JSON_MEMBERS(VEL_HOMEPAGECONTENT_SETTINGS_MEMBERS)
};
VEL_JSON_RECORD(Settings, VEL_HOMEPAGECONTENT_SETTINGS_MEMBERS)

#define VEL_HOMEPAGECONTENT_MEDIA_SOURCE_MEMBERS(X) \
  X(std::string, name, Always)                      \
  X(std::string, label, Always)                     \
  X(std::string, input, Always)                     \
  X(std::string, output, Always)                    \
  X(std::vector<std::string>, extensions, Always)
struct MediaSource {
  VEL_JSON_MEMBERS(VEL_HOMEPAGECONTENT_MEDIA_SOURCE_MEMBERS)
};
VEL_JSON_RECORD(MediaSource, VEL_HOMEPAGECONTENT_MEDIA_SOURCE_MEMBERS)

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
