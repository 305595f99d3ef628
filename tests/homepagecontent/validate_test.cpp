/*
 * Tests homepage content validation on configuration and metadata files written into temporary
 * folders. Validate returns an ordered list of Issues, each holding the file's relative path and a
 * German message, and each case compares the whole list. Equality and printing for Issue are
 * defined here so gtest can compare issue lists and show the ones that differ. Further tests cover
 * unreadable files, HasConfig, folder names outside ASCII, which staged paths call for validation,
 * and the text ReportIssues prints.
 */
#include "homepagecontent/homepagecontent.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "core/filepath.h"
#include "core/fspath.h"
#include "core/fsutil.h"
#include "support/files.h"
#include "support/temp.h"

namespace vel::homepagecontent {

// These sit in the homepagecontent namespace, so gtest finds them by argument-dependent lookup
// when it compares or prints issue vectors.
bool operator==(const Issue& a, const Issue& b) { return a.Path == b.Path && a.Message == b.Message; }
void PrintTo(const Issue& i, std::ostream* os) { *os << "{" << i.Path << ": " << i.Message << "}"; }

namespace {

// Matches the assetMetadata value in kValid; issues about this file carry this relative path.
constexpr const char* kMeta = ".velmora/asset-metadata.json";

// A configuration that passes every check; cases start from it or from the bare header.
constexpr const char* kValid = R"(settings:
  content: {merge: true}
  commit: {identity: bot, templates: {create: "add {path}"}}
  platform:
    version: 3
    assetMetadata: .velmora/asset-metadata.json
media:
  - name: images
    label: Bilder
    input: public/images
    output: /images
    extensions: [png, jpg]
components:
  hero:
    type: object
    fields:
      - name: title
        type: string
content:
  - name: home
    type: file
    path: content/home.md
    list: false
    fields:
      - name: title
        type: string
        required: true
      - name: hero
        component: hero
      - name: cover
        type: image
        options:
          platform:
            assetFolder: images
      - name: attachment
        type: file
  - name: posts
    type: collection
    path: /content/posts
    view: {fields: [title]}
    operations: {delete: false}
    fields:
      - name: title
        type: string
  - name: pages
    type: group
    items:
      - name: about
        type: file
        path: " /content/about.md"
unknown: [ignored]
)";
// Each entry here must pass: a null value, a key with a leading slash, an unknown field ("extra")
// and a null title are all accepted.
constexpr const char* kValidMeta = R"({"images/a.png": {"title": "A", "alt": "a"}, "images/b.png": null,
 "/images/c.png": {"title": "C", "extra": 1}, "images/d.png": {"title": null}})";

// The smallest configuration that passes the version check. It ends inside settings.platform, so
// appended lines indented four spaces ("    assetMetadata: ...") land there, while lines at column
// 0 start new top-level keys.
constexpr const char* kHeader = "settings:\n  platform:\n    version: 3\n";

struct Case {
  const char* name;
  // std::map writes the files in sorted key order; the keys are relative to the temporary folder.
  std::map<std::string, std::string> files;  // relative path -> content; "/" at the end: a folder
  std::vector<Issue> want;
};

// Writes the case's files and folders into dir, then validates that folder as a repository root.
std::vector<Issue> ValidateFixture(const support::TempDir& dir, const Case& c) {
  for (const auto& [path, text] : c.files) {
    if (path.ends_with("/")) {
      std::filesystem::create_directories(dir / path);
    } else {
      support::WriteFile(dir / path, text);
    }
  }
  return Validate(dir.Str());
}

Issue Pages(std::string message) { return Issue{".pages.yml", std::move(message)}; }
Issue Meta(std::string message) { return Issue{kMeta, std::move(message)}; }

// Among the lists: list counts as true for true, "true" and True, but not for "True" or a mapping.
// A field without type is reported only when it names no component, and an unknown component is
// reported on its own. An assetFolder must name a media entry only for image and file fields, and
// only when it is a string inside a platform mapping, so i5, i6 and i7 pass.
TEST(HomepageValidate, FindingsTable) {
  // A std::string, so cases can append lines to the header with +.
  std::string h = kHeader;
  // A YAML parse error or a wrong top-level type gives a single issue. Entries without a name get
  // no further checks. Names are trimmed before the duplicate check (" home " repeats home). Paths
  // of "/" or containing ".." are rejected, while a leading slash or surrounding spaces are
  // accepted, as kValid shows. A missing metadata file raises nothing, and JSON that is not an
  // object counts as invalid. Metadata issues follow the file's key order, with "/images/b.png"
  // reported as "images/b.png". The last case fixes the order: version, media, content, metadata.
  const Case cases[] = {
      {"valid configuration and metadata", {{".pages.yml", kValid}, {kMeta, kValidMeta}}, {}},
      {"version 2, otherwise valid",
       {{".pages.yml", std::string(kValid).replace(std::string(kValid).find("version: 3"), 10, "version: 2")}},
       {Pages("settings.platform.version muss 3 sein")}},
      {"empty file", {{".pages.yml", ""}}, {Pages("settings.platform.version muss 3 sein")}},
      {"invalid YAML", {{".pages.yml", "settings: [\n"}},
       {Pages(".pages.yml ungültig: yaml: line 2: end of sequence flow not found")}},
      {"wrong type", {{".pages.yml", h + "media: images\n"}},
       {Pages(".pages.yml ungültig: yaml: line 4: found the text \"images\" where a list of objects is expected")}},
      {"media without name and input",
       {{".pages.yml", h + "media:\n  - name: \"  \"\n    input: /\n  - name: docs\n    input: ../x\n"
                           "  - name: ok\n    input: public\n"}},
       {Pages("media[0]: name fehlt"), Pages("media[0]: input fehlt oder ungültig"),
        Pages("media[1]: input fehlt oder ungültig")}},
      {"entry without name is not examined further",
       {{".pages.yml", h + "content:\n  - type: bogus\n  - name: \" \"\n"}},
       {Pages("content[0]: name fehlt"), Pages("content[1]: name fehlt")}},
      {"type missing or unknown", {{".pages.yml", h + "content:\n  - name: a\n  - name: b\n    type: page\n"}},
       {Pages("content[0]: type ungültig"), Pages("content[1]: type ungültig")}},
      {"group without items at position 1",
       {{".pages.yml", h + "content:\n  - name: a\n    type: file\n    path: a.md\n  - name: g\n    type: group\n"}},
       {Pages("content[1]: items darf nicht leer sein")}},
      {"name used again inside a group",
       {{".pages.yml", h + "content:\n  - name: home\n    type: file\n    path: a.md\n"
                           "  - name: g\n    type: group\n    items:\n"
                           "      - name: x\n        type: file\n        path: x.md\n"
                           "      - name: \" home \"\n        type: file\n        path: b.md\n"}},
       {Pages("content[1].items[1]: doppelter name home")}},
      {"collection without path and fields",
       {{".pages.yml", h + "content:\n  - name: c\n    type: collection\n    path: /\n"
                           "  - name: d\n    type: collection\n    path: blog/../x\n    fields: [{name: t, type: string}]\n"}},
       {Pages("content[0]: path fehlt oder ungültig"), Pages("content[0]: fields fehlt"),
        Pages("content[1]: path fehlt oder ungültig")}},
      {"list true without fields",
       {{".pages.yml", h + "content:\n"
                           "  - {name: a, type: file, path: a.md, list: true}\n"
                           "  - {name: b, type: file, path: b.md, list: \"true\"}\n"
                           "  - {name: c, type: file, path: c.md, list: false}\n"
                           "  - {name: d, type: file, path: d.md, list: True}\n"
                           "  - {name: e, type: file, path: e.md, list: \"True\"}\n"
                           "  - {name: f, type: file, path: f.md, list: {min: 1}}\n"
                           "  - {name: g, type: file, list: true, fields: [{name: t, type: string}]}\n"}},
       {Pages("content[0]: fields fehlt bei list: true"), Pages("content[1]: fields fehlt bei list: true"),
        Pages("content[3]: fields fehlt bei list: true"), Pages("content[6]: path fehlt oder ungültig")}},
      {"fields: names, components, types, objects",
       {{".pages.yml", h + "components:\n  card: {type: object}\n"
                           "content:\n  - name: a\n    type: file\n    path: a.md\n    fields:\n"
                           "      - type: string\n"
                           "      - name: c1\n        component: card\n"
                           "      - name: c2\n        component: banner\n        type: \"\"\n"
                           "      - name: t\n"
                           "      - name: o\n        type: object\n        fields:\n"
                           "          - {name: x, type: string}\n          - {name: y}\n"}},
       {Pages("content[0].fields[0]: name fehlt"), Pages("content[0].fields[2]: unbekannte component banner"),
        Pages("content[0].fields[3]: type fehlt"), Pages("content[0].fields[4].fields[1]: type fehlt")}},
      {"image and file fields name media sources",
       {{".pages.yml", h + "media:\n  - {name: images, input: public}\n"
                           "content:\n  - name: a\n    type: file\n    path: a.md\n    fields:\n"
                           "      - {name: i1, type: image, options: {platform: {assetFolder: photos}}}\n"
                           "      - {name: i2, type: image}\n"
                           "      - {name: i3, type: file, options: {platform: {assetFolder: docs}}}\n"
                           "      - {name: i4, type: image, options: {platform: {assetFolder: images}}}\n"
                           "      - {name: i5, type: image, options: {platform: {assetFolder: 7}}}\n"
                           "      - {name: i6, type: image, options: {platform: [x]}}\n"
                           "      - {name: i7, type: string, options: {platform: {assetFolder: nope}}}\n"}},
       {Pages("content[0].fields[0]: unbekannte media-Quelle photos"),
        Pages("content[0].fields[2]: unbekannte media-Quelle docs")}},
      {"asset metadata entries",
       {{".pages.yml", h + "    assetMetadata: /.velmora/asset-metadata.json\n"},
        {kMeta, R"({"../logo.png": {"title": "x"}, "images/a.png": "text", "/images/b.png": {"title": 5},
                    "images/c.png": [1], "images/d.png": 3, "images/ok.png": {"alt": "fine"}, " ": {}})"}},
       {Meta("ungültiger Asset-Pfad: ../logo.png"), Meta("images/a.png: ungültiger Metadaten-Eintrag"),
        Meta("images/b.png: ungültiger Metadaten-Eintrag"), Meta("images/c.png: ungültiger Metadaten-Eintrag"),
        Meta("images/d.png: ungültiger Metadaten-Eintrag"), Meta("ungültiger Asset-Pfad:  ")}},
      {"asset metadata not an object",
       {{".pages.yml", h + "    assetMetadata: .velmora/asset-metadata.json\n"}, {kMeta, "[1, 2]"}},
       {Meta("ungültiges JSON")}},
      {"asset metadata not JSON",
       {{".pages.yml", h + "    assetMetadata: .velmora/asset-metadata.json\n"}, {kMeta, "{\"a\": "}},
       {Meta("ungültiges JSON")}},
      {"asset metadata file missing", {{".pages.yml", h + "    assetMetadata: .velmora/missing.json\n"}}, {}},
      {"asset metadata path invalid",
       {{".pages.yml", h + "    assetMetadata: \"  \"\n"}}, {Pages("settings.platform.assetMetadata ungültig")}},
      {"asset metadata path leaves the repository",
       {{".pages.yml", h + "    assetMetadata: ../meta.json\n"}}, {Pages("settings.platform.assetMetadata ungültig")}},
      {"asset metadata path rooted after normalisation",
       {{".pages.yml", h + "    assetMetadata: //etc/hostname\n"}},
       {Pages("settings.platform.assetMetadata ungültig")}},
      {"asset metadata path with a drive",
       {{".pages.yml", h + "    assetMetadata: \"C:/meta.json\"\n"}},
       {Pages("settings.platform.assetMetadata ungültig")}},
      {"asset metadata path with a backslash root",
       {{".pages.yml", h + "    assetMetadata: '\\\\server\\meta.json'\n"}},
       {Pages("settings.platform.assetMetadata ungültig")}},
      {"every kind at once, in the fixed order",
       {{".pages.yml", "settings:\n  platform:\n    version: 1\n    assetMetadata: meta.json\n"
                       "content:\n  - name: a\nmedia:\n  - name: m\n"},
        {"meta.json", "null"}},
       {Pages("settings.platform.version muss 3 sein"), Pages("media[0]: input fehlt oder ungültig"),
        Pages("content[0]: type ungültig"), Issue{"meta.json", "ungültiges JSON"}}},
  };
  for (const Case& c : cases) {
    // A fresh folder for each case, so no file from one case reaches the next.
    support::TempDir dir;
    EXPECT_EQ(ValidateFixture(dir, c), c.want) << c.name;
  }
}

TEST(HomepageValidate, UnreadableFiles) {
  support::TempDir dir;
  // A folder where the configuration file should be makes the read fail. The expected text is
  // built from core::ReadFile's own error on the same path, so the test does not depend on the
  // system's wording.
  std::filesystem::create_directories(dir / ".pages.yml");
  // The system's own words for the failure follow the prefix.
  auto readError = [](const std::filesystem::path& p) { return core::ReadFile(p.string()).error().Message(); };
  EXPECT_EQ(Validate(dir.Str()),
            std::vector<Issue>{Pages("lesen von .pages.yml fehlgeschlagen: " + readError(dir / ".pages.yml"))});

  support::TempDir other;
  support::WriteFile(other / ".pages.yml", std::string(kHeader) + "    assetMetadata: .velmora/asset-metadata.json\n");
  // The configuration itself is valid, so the unreadable metadata path is the only issue, with its
  // own prefix.
  std::filesystem::create_directories(other / kMeta);
  EXPECT_EQ(Validate(other.Str()), std::vector<Issue>{Meta("lesen fehlgeschlagen: " + readError(other / kMeta))});
}

TEST(HomepageValidate, HasConfig) {
  support::TempDir none, file, folder;
  support::WriteFile(file / ".pages.yml", "");
  std::filesystem::create_directories(folder / ".pages.yml");
  // Only existence counts: an empty file and even a folder named .pages.yml are enough.
  EXPECT_FALSE(HasConfig(none.Str()));
  EXPECT_TRUE(HasConfig(file.Str()));
  EXPECT_TRUE(HasConfig(folder.Str()));
}

TEST(HomepageValidate, RepositoryInAFolderOutsideASCII) {
  for (const char* user : {"Jürgen", "日本"}) {
    support::TempDir dir;
    const std::string root = core::JoinPath(dir.Str(), user);
    // FsPath turns the UTF-8 string into a filesystem path, so the non-ASCII folder is created and
    // read under its real name.
    support::WriteFile(core::FsPath(core::JoinPath(root, ".pages.yml")), kValid);
    EXPECT_TRUE(HasConfig(root)) << user;
    // The metadata file named by the configuration is found and read there too.
    const auto meta = core::FsPath(core::JoinPaths(core::HostPathStyle(), {root, ".velmora", "asset-metadata.json"}));
    support::WriteFile(meta, "null");
    // A missing metadata file raises nothing, so this issue proves the file was found and read.
    EXPECT_EQ(Validate(root), (std::vector<Issue>{Meta("ungültiges JSON")})) << user;
    support::WriteFile(meta, kValidMeta);
    EXPECT_EQ(Validate(root), std::vector<Issue>{}) << user;
  }
}

TEST(HomepageValidate, ShouldValidateStaged) {
  // Only root-level paths count: .pages.yml, the metadata file, data/site.json and anything under
  // content/. Other .velmora files, a nested .pages.yml and src/content do not, and an empty list
  // gives false.
  const std::pair<std::vector<std::string>, bool> cases[] = {
      {{}, false},
      {{"src/app.ts", "README.md"}, false},
      {{"src/app.ts", ".pages.yml"}, true},
      {{".velmora/asset-metadata.json"}, true},
      {{".velmora/run-local.json"}, false},
      {{"data/site.json"}, true},
      {{"content/blog/2024/post.md"}, true},
      {{"src/content/post.md"}, false},
      {{"docs/.pages.yml"}, false},
  };
  for (const auto& [staged, want] : cases) {
    // The failure message names the last staged path, the one each case hinges on.
    EXPECT_EQ(ShouldValidateStaged(staged), want) << (staged.empty() ? "" : staged.back());
  }
}

TEST(HomepageValidate, ReportIssues) {
  std::ostringstream err;
  // Each issue prints as "  - path: message" on its own line, in the order given.
  ReportIssues(err, {Pages("content[1]: items darf nicht leer sein"), Meta("ungültiges JSON")});
  EXPECT_EQ(err.str(),
            "  - .pages.yml: content[1]: items darf nicht leer sein\n"
            "  - .velmora/asset-metadata.json: ungültiges JSON\n");
}

}  // namespace
}  // namespace vel::homepagecontent
