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

// Each of these lists names a record's members once; the same list expands into the struct body
// through VEL_JSON_MEMBERS and into VEL_JSON_RECORD after it, so a member is added with one X line
// in its list. merge is the only key read under settings.content.
#define VEL_HOMEPAGECONTENT_CONTENT_SETTINGS_MEMBERS(X) \
  X(bool, merge, Always)
struct ContentSettings {
  VEL_JSON_MEMBERS(VEL_HOMEPAGECONTENT_CONTENT_SETTINGS_MEMBERS)
};
VEL_JSON_RECORD(ContentSettings, VEL_HOMEPAGECONTENT_CONTENT_SETTINGS_MEMBERS)

#define VEL_HOMEPAGECONTENT_COMMIT_SETTINGS_MEMBERS(X) \
  X(std::string, identity, Always)                     \
  X(json::Map<std::string>, templates, Always)
struct CommitSettings {
  VEL_JSON_MEMBERS(VEL_HOMEPAGECONTENT_COMMIT_SETTINGS_MEMBERS)
};
VEL_JSON_RECORD(CommitSettings, VEL_HOMEPAGECONTENT_COMMIT_SETTINGS_MEMBERS)

#define VEL_HOMEPAGECONTENT_PLATFORM_SETTINGS_MEMBERS(X)                      \
  X(int, version, Always)                                                     \
  X(std::string, assetMetadata, Always) /* path of the asset metadata file */
struct PlatformSettings {
  // A missing version reads as 0 and so fails the validator's version check; an empty
  // assetMetadata means no metadata file is checked, otherwise it is a path below the root.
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
  // name is what image and file fields point at through options.platform.assetFolder; input must
  // survive normalizeContentPath.
  VEL_JSON_MEMBERS(VEL_HOMEPAGECONTENT_MEDIA_SOURCE_MEMBERS)
};
VEL_JSON_RECORD(MediaSource, VEL_HOMEPAGECONTENT_MEDIA_SOURCE_MEMBERS)

#define VEL_HOMEPAGECONTENT_FIELD_MEMBERS(X) \
  X(std::string, name, Always)               \
  X(std::string, type, Always)               \
  X(std::string, component, Always)          \
  X(yaml::Node, label, Always)               \
  X(yaml::Node, list, Always)                \
  X(yaml::Node, pattern, Always)             \
  X(bool, required, Always)                  \
  X(std::vector<Field>, fields, Always)      \
  X(json::Map<yaml::Node>, options, Always)
struct Field {
  // A Field holds its own nested fields, walked when type is "object"; label, list and pattern
  // stay raw YAML nodes, so any shape loads. component, when set, must be a key of PagesConfig's
  // components.
  VEL_JSON_MEMBERS(VEL_HOMEPAGECONTENT_FIELD_MEMBERS)
};
VEL_JSON_RECORD(Field, VEL_HOMEPAGECONTENT_FIELD_MEMBERS)

#define VEL_HOMEPAGECONTENT_COMPONENT_MEMBERS(X) \
  X(std::string, type, Always)                   \
  X(std::string, label, Always)                  \
  X(std::vector<Field>, fields, Always)          \
  X(json::Map<yaml::Node>, options, Always)
struct Component {
  // Referenced by name from Field.component; the validator checks only that the name exists, not
  // this record's contents.
  VEL_JSON_MEMBERS(VEL_HOMEPAGECONTENT_COMPONENT_MEMBERS)
};
VEL_JSON_RECORD(Component, VEL_HOMEPAGECONTENT_COMPONENT_MEMBERS)

#define VEL_HOMEPAGECONTENT_CONTENT_ENTRY_MEMBERS(X) \
  X(std::string, name, Always)                       \
  X(std::string, type, Always)                       \
  X(std::string, label, Always)                      \
  X(std::string, description, Always)                \
  X(std::string, format, Always)                     \
  X(std::string, filename, Always)                   \
  X(std::string, path, Always)                       \
  X(yaml::Node, list, Always)                        \
  X(std::vector<Field>, fields, Always)              \
  X(std::vector<ContentEntry>, items, Always)        \
  X(json::Map<yaml::Node>, view, Always)             \
  X(json::Map<yaml::Node>, options, Always)          \
  X(json::Map<bool>, operations, Always)
struct ContentEntry {
  // type selects which members matter: "group" uses items, which nest further entries;
  // "collection" and "file" use path and fields; list counts only on a file entry, through the
  // validator's isTrue.
  VEL_JSON_MEMBERS(VEL_HOMEPAGECONTENT_CONTENT_ENTRY_MEMBERS)
};
VEL_JSON_RECORD(ContentEntry, VEL_HOMEPAGECONTENT_CONTENT_ENTRY_MEMBERS)

#define VEL_HOMEPAGECONTENT_PAGES_CONFIG_MEMBERS(X) \
  X(Settings, settings, Always)                     \
  X(std::vector<MediaSource>, media, Always)        \
  X(json::Map<Component>, components, Always)       \
  X(std::vector<ContentEntry>, content, Always)
struct PagesConfig {
  // The document root; components is keyed by the name that Field.component uses, and media order
  // gives the media[i] labels in findings.
  VEL_JSON_MEMBERS(VEL_HOMEPAGECONTENT_PAGES_CONFIG_MEMBERS)
};
VEL_JSON_RECORD(PagesConfig, VEL_HOMEPAGECONTENT_PAGES_CONFIG_MEMBERS)

// Reads `<root>/.pages.yml`; the error texts are the findings' messages.
Result<PagesConfig> LoadPagesYml(std::string_view root);

// One leading "/" removed, then surrounding white space; "" (invalid) when
// nothing is left or the path contains "..".
std::string normalizeContentPath(std::string_view path);

}  // namespace vel::homepagecontent
