/*
 * Checks `.pages.yml` and the asset metadata file it may name, collecting findings instead of
 * failing. ValidatePagesYml loads the document, where a load error becomes the only finding. It
 * then checks the version, gathers media names and walks the content tree recursively. The Walk
 * record carries the config, the media and entry names seen so far and the findings list through
 * every step. Media names are gathered before the walk because image and file fields are checked
 * against them; the metadata file comes last, only when it exists.
 */
#include <filesystem>
#include <ostream>
#include <set>

#include "core/format.h"
#include "core/fspath.h"
#include "core/fsutil.h"
#include "core/glob.h"
#include "core/strings.h"
#include "homepagecontent/homepagecontent.h"
#include "homepagecontent/internal.h"
#include "homepagecontent/pages_yml.h"
#include "json/record.h"
#include "json/record_impl.h"

namespace vel::homepagecontent {
namespace {

// settings.platform.version must equal this; a missing key reads as 0 and gives one finding.
constexpr int kPlatformVersion = 3;
constexpr std::string_view kTriggerPatterns[] = {".pages.yml", ".velmora/asset-metadata.json", "data/**",
                                                 "content/**"};

#define VEL_HOMEPAGECONTENT_ASSET_METADATA_MEMBERS(X) \
  X(std::string, title, Always)                       \
  X(std::string, alt, Always)
// Each value in the metadata file must decode as this record, through json::Decode below.
struct AssetMetadata {
  VEL_JSON_MEMBERS(VEL_HOMEPAGECONTENT_ASSET_METADATA_MEMBERS)
};
VEL_JSON_RECORD(AssetMetadata, VEL_HOMEPAGECONTENT_ASSET_METADATA_MEMBERS)
VEL_JSON_CODEC(AssetMetadata)

// What the checks of one document share.
struct Walk {
  const PagesConfig& config;
  std::set<std::string> mediaNames;
  std::set<std::string> entryNames;  // unique across all levels of the content tree
  std::vector<Issue>& issues;

  // Every finding added here is filed under `.pages.yml`; the metadata file's findings carry its
  // own path.
  void Add(std::string message) { issues.push_back(Issue{std::string(kConfigFile), std::move(message)}); }
};

// "/x", "\x" or "C:x" would lead out of the repository.
bool isRooted(std::string_view p) {
  if (p.starts_with("/") || p.starts_with("\\")) return true;
  // A letter and a colon, checked on every platform: "C:x" and "c:\x" both count.
  return p.size() >= 2 && p[1] == ':' && ((p[0] >= 'a' && p[0] <= 'z') || (p[0] >= 'A' && p[0] <= 'Z'));
}

// The YAML boolean true or the text "true".
bool isTrue(const yaml::Node& n) {
  if (!n.IsScalar()) return false;
  std::string tag = n.ShortTag();
  // Any of the three YAML spellings of true, or the quoted string "true"; a quoted "True" counts
  // as false.
  if (tag == "!!bool") return n.value == "true" || n.value == "True" || n.value == "TRUE";
  return tag == "!!str" && n.value == "true";
}

void validateFields(Walk& w, const std::vector<Field>& fields, const std::string& prefix) {
  for (std::size_t i = 0; i < fields.size(); ++i) {
    const Field& f = fields[i];
    // Prefix "content[0].fields" and i = 2 give "content[0].fields[2]".
    std::string label = Sprintf("%s[%d]", prefix, i);
    if (core::IsBlank(f.name)) {
      w.Add(label + ": name fehlt");
      continue;
    }
    // A field naming a component is checked only for that name; its own type and nested fields are
    // skipped.
    if (!f.component.empty()) {
      if (!w.config.components.contains(f.component)) w.Add(label + ": unbekannte component " + f.component);
      continue;
    }
    if (f.type.empty()) {
      w.Add(label + ": type fehlt");
      continue;
    }
    if (f.type == "object") {
      validateFields(w, f.fields, label + ".fields");
    } else if (f.type == "image" || f.type == "file") {
      auto platform = f.options.find("platform");
      // Only text under options.platform.assetFolder is checked; a missing, non-mapping or empty
      // value passes.
      if (platform == f.options.end() || !platform->second.IsMapping()) continue;
      const yaml::Node* folder = platform->second.Find("assetFolder");
      if (folder != nullptr && folder->IsText() && !folder->value.empty() && !w.mediaNames.contains(folder->value)) {
        w.Add(label + ": unbekannte media-Quelle " + folder->value);
      }
    }
  }
}

void validateCollectionEntry(Walk& w, const ContentEntry& e, const std::string& label) {
  if (normalizeContentPath(e.path).empty()) w.Add(label + ": path fehlt oder ungültig");
  if (e.fields.empty()) w.Add(label + ": fields fehlt");
}

void validateFileEntry(Walk& w, const ContentEntry& e, const std::string& label) {
  if (normalizeContentPath(e.path).empty()) w.Add(label + ": path fehlt oder ungültig");
  // A file entry may have no fields unless list is true; its fields are walked either way.
  if (isTrue(e.list) && e.fields.empty()) w.Add(label + ": fields fehlt bei list: true");
  validateFields(w, e.fields, label + ".fields");
}

void validateContentEntries(Walk& w, const std::vector<ContentEntry>& entries, const std::string& prefix) {
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const ContentEntry& e = entries[i];
    std::string label = Sprintf("%s[%d]", prefix, i);
    // Trimmed before the duplicate test, and the set spans the whole tree, so " a" inside a group
    // clashes with "a" at the top; a duplicate is still checked further.
    std::string name = core::TrimSpace(e.name);
    if (name.empty()) {
      w.Add(label + ": name fehlt");
      continue;
    }
    if (!w.entryNames.insert(name).second) w.Add(label + ": doppelter name " + name);
    if (e.type == "group") {
      // An empty group gets this finding; the recursion then adds nothing.
      if (e.items.empty()) w.Add(label + ": items darf nicht leer sein");
      validateContentEntries(w, e.items, label + ".items");
    } else if (e.type == "collection") {
      validateCollectionEntry(w, e, label);
    } else if (e.type == "file") {
      validateFileEntry(w, e, label);
    } else {
      w.Add(label + ": type ungültig");
    }
  }
}

void validateAssetsMetadataFile(std::string_view root, const std::string& path, std::vector<Issue>& issues) {
  auto add = [&](std::string message) { issues.push_back(Issue{path, std::move(message)}); };
  auto text = core::ReadFile(pathBelow(root, path));
  // A read or parse failure is the file's only finding.
  if (!text) return add(Sprintf("lesen fehlgeschlagen: %v", text.error()));
  auto doc = json::Parse(*text);
  if (!doc || !doc->IsObject()) return add("ungültiges JSON");
  for (const auto& [name, value] : doc->Members()) {
    // Keys are asset paths cleaned like content paths: "/img/a.png" is reported as "img/a.png".
    std::string asset = normalizeContentPath(name);
    if (asset.empty()) {
      add("ungültiger Asset-Pfad: " + name);
      continue;
    }
    AssetMetadata meta;
    if (!json::Decode(value, meta)) add(asset + ": ungültiger Metadaten-Eintrag");
  }
}

std::vector<Issue> ValidatePagesYml(std::string_view root) {
  std::vector<Issue> issues;
  auto config = LoadPagesYml(root);
  if (!config) {
    // The German message from LoadPagesYml is the finding's text.
    issues.push_back(Issue{std::string(kConfigFile), config.error().Message()});
    return issues;
  }
  Walk w{*config, {}, {}, issues};
  const PlatformSettings& platform = config->settings.platform;
  if (platform.version != kPlatformVersion) w.Add(Sprintf("settings.platform.version muss %d sein", kPlatformVersion));

  for (std::size_t i = 0; i < config->media.size(); ++i) {
    const MediaSource& m = config->media[i];
    std::string label = Sprintf("media[%d]", i);
    // A media source without a name is still checked for input but cannot be referred to.
    if (core::IsBlank(m.name)) {
      w.Add(label + ": name fehlt");
    } else {
      w.mediaNames.insert(m.name);
    }
    if (normalizeContentPath(m.input).empty()) w.Add(label + ": input fehlt oder ungültig");
  }

  validateContentEntries(w, config->content, "content");

  if (!platform.assetMetadata.empty()) {
    std::string path = normalizeContentPath(platform.assetMetadata);
    // A rooted path would have the check read a file outside the repository.
    if (path.empty() || isRooted(path)) {
      w.Add("settings.platform.assetMetadata ungültig");
    } else if (fileExists(pathBelow(root, path))) {
      validateAssetsMetadataFile(root, path, issues);
    }
  }
  return issues;
}

}  // namespace

std::string pathBelow(std::string_view root, std::string_view rel) {
  // std::filesystem's / replaces root when rel is absolute; make_preferred then turns "/" into the
  // system's separator.
  std::filesystem::path p = core::FsPath(root) / core::FsPath(rel);
  p.make_preferred();
  return core::PathText(p);
}

bool fileExists(const std::string& path) {
  std::error_code ec;
  // The error_code overload does not throw; an error gives false.
  return std::filesystem::exists(core::FsPath(path), ec) && !ec;
}

bool HasConfig(std::string_view root) { return fileExists(pathBelow(root, kConfigFile)); }

std::vector<Issue> Validate(std::string_view root) { return ValidatePagesYml(root); }

bool ShouldValidateStaged(const std::vector<std::string>& staged) {
  for (const std::string& path : staged) {
    for (std::string_view pattern : kTriggerPatterns) {
      if (core::MatchGlob(pattern, path)) return true;
    }
  }
  return false;
}

void ReportIssues(std::ostream& err, const std::vector<Issue>& issues) {
  for (const Issue& issue : issues) err << VisibleText(Sprintf("  - %s: %s\n", issue.Path, issue.Message));
  err.flush();
}

}  // namespace vel::homepagecontent
