// The project setup: the shared hook for each repository of its own, and the
// local-configuration links, on the real file system (symbolic links) and
// with the Windows rules over a recorded file system.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "executil/executil.h"
#include "projectclone/links.h"
#include "projectclone/projectclone.h"
#include "support/support.h"

namespace vel::projectclone {
namespace {

namespace fs = std::filesystem;

const std::string kHooksLine = "Richte Git Pre-Commit Hooks ein...";
const std::string kLinksLine = "Richte lokale Konfigurations-Links ein...";

struct SetupRun {
  std::vector<std::string> lines;
  std::vector<std::string> hooked;
  std::vector<std::string> warnings;
  std::optional<Error> error;
};

// Runs the setup with a recording hook installer; hookError fails it for
// folders whose name it holds.
SetupRun RunSetup(const fs::path& project, const std::vector<RepositoryResult>& repos, const Machine& base = {},
               const std::string& hookError = "") {
  SetupRun s;
  Machine m = base;
  m.configureHooksPath = [&s, hookError](const std::string& folder) -> ::vel::Result<void> {
    s.hooked.push_back(folder);
    if (!hookError.empty() && fs::path(folder).filename() == hookError) return Fail("permission denied");
    return {};
  };
  auto [warnings, err] =
      SetupProject(project.string(), repos, [&s](const std::string& line) { s.lines.push_back(line); }, m);
  s.warnings = warnings;
  s.error = err;
  return s;
}

#if !defined(_WIN32)
// Symbolic links, as the setup makes them outside Windows.
void GitInit(const fs::path& dir) {
  auto r = executil::SystemRunner().Capture("", "git", {"init", "-q", dir.string()});
  ASSERT_TRUE(r) << r.error().Message();
}

class SetupOnDisk : public ::testing::Test {
 protected:
  fs::path P(std::string_view rel) const { return project.Path() / rel; }
  fs::path LC(std::string_view rel) const { return project.Path() / "local-configuration" / rel; }
  support::TempDir project{"vel-setup-"};
};

TEST_F(SetupOnDisk, HooksOnlyForRepositoriesOfTheirOwn) {
  GitInit(P("app"));
  GitInit(P("packages/project/npm/ui"));
  GitInit(P("dirty"));
  // A plain folder inside an enclosing repository: git would answer for the
  // enclosing one, whose hooks must stay as they are.
  GitInit(P("outer"));
  fs::create_directories(P("outer/inner"));
  fs::create_directories(P("plain"));
  std::vector<RepositoryResult> repos = {
      {"app", "app", kCloned, ""},
      {"ui", "packages/project/npm/ui", kUpdated, ""},
      {"dirty", "dirty", kSkipped, kReasonLocalChanges},
      {"inner", "outer/inner", kCloned, ""},
      {"plain", "plain", kCloned, ""},
      {"gone", "gone", kCloned, ""},
  };
  SetupRun s = RunSetup(project.Path(), repos, {}, "ui");
  ASSERT_FALSE(s.error) << s.error->Message();
  EXPECT_EQ(s.hooked, (std::vector<std::string>{P("app").string(), P("packages/project/npm/ui").string()}));
  EXPECT_EQ(s.warnings, (std::vector<std::string>{"packages/project/npm/ui: hooks: permission denied"}));
  EXPECT_EQ(s.lines, (std::vector<std::string>{kHooksLine, kLinksLine,
                                               "local-configuration nicht gefunden \u2013 Links werden \u00fcbersprungen."}));
}

TEST_F(SetupOnDisk, LinksInNameOrderAndAgainOnTheNextRun) {
  support::WriteFile(LC("b.env"), "B=1\n");
  support::WriteFile(LC("A.json"), "{}\n");
  fs::create_directories(LC("c"));
  fs::create_directories(LC(".git"));
  fs::create_directories(LC("scripts"));
  const std::vector<std::string> want = {kHooksLine, kLinksLine, "OK A.json -> local-configuration/A.json",
                                         "OK b.env -> local-configuration/b.env", "OK c -> local-configuration/c"};
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run);
    SetupRun s = RunSetup(project.Path(), {});
    ASSERT_FALSE(s.error) << s.error->Message();
    EXPECT_EQ(s.lines, want);
    for (std::string name : {"A.json", "b.env", "c"}) {
      ASSERT_TRUE(fs::is_symlink(P(name))) << name;
      // Absolute, so the link works from wherever it is read.
      EXPECT_EQ(fs::read_symlink(P(name)), LC(name));
    }
    EXPECT_FALSE(fs::exists(fs::symlink_status(P(".git"))));
    EXPECT_FALSE(fs::exists(fs::symlink_status(P("scripts"))));
  }
}

TEST_F(SetupOnDisk, NothingToLinkAndObsoleteLinks) {
  fs::create_directories(LC(".git"));
  fs::create_directories(LC("scripts"));
  fs::create_symlink(LC("scripts"), P("scripts"));
  SetupRun s = RunSetup(project.Path(), {});
  ASSERT_FALSE(s.error) << s.error->Message();
  EXPECT_EQ(s.lines, (std::vector<std::string>{kHooksLine, kLinksLine, "Entfernt: veralteter Link scripts",
                                               "Keine Eintr\u00e4ge in local-configuration gefunden."}));
  EXPECT_FALSE(fs::exists(fs::symlink_status(P("scripts"))));
  EXPECT_TRUE(fs::is_directory(LC("scripts")));

  // A real scripts folder is the developer's own and stays.
  support::WriteFile(P("scripts/run.sh"), "echo\n");
  s = RunSetup(project.Path(), {});
  ASSERT_FALSE(s.error);
  EXPECT_TRUE(fs::exists(P("scripts/run.sh")));
}

TEST_F(SetupOnDisk, ExistingEntriesAtALinkPlace) {
  struct Case {
    const char* name;
    std::function<void(const fs::path& place, const fs::path& entry)> prepare;
    bool replaced;
  };
  const Case cases[] = {
      {"an empty folder is replaced", [](const fs::path& p, const fs::path&) { fs::create_directories(p); }, true},
      {"a link elsewhere is replaced", [](const fs::path& p, const fs::path&) { fs::create_symlink("/nowhere", p); },
       true},
      {"a hard link of the entry is replaced", [](const fs::path& p, const fs::path& e) { fs::create_hard_link(e, p); },
       true},
      {"a folder with content stays", [](const fs::path& p, const fs::path&) { support::WriteFile(p / "mine", "x"); },
       false},
      {"a file of its own stays", [](const fs::path& p, const fs::path&) { support::WriteFile(p, "mine"); }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    support::TempDir dir{"vel-setup-case-"};
    const fs::path entry = dir / "local-configuration/settings.json";
    const fs::path place = dir / "settings.json";
    support::WriteFile(entry, "{}");
    c.prepare(place, entry);
    SetupRun s = RunSetup(dir.Path(), {});
    if (c.replaced) {
      ASSERT_FALSE(s.error) << s.error->Message();
      EXPECT_TRUE(fs::is_symlink(place));
      EXPECT_EQ(s.lines.back(), "OK settings.json -> local-configuration/settings.json");
    } else {
      ASSERT_TRUE(s.error);
      EXPECT_EQ(s.error->Message(), place.string() + " existiert bereits und ist kein Link");
      EXPECT_FALSE(fs::is_symlink(place));
    }
  }
}

TEST_F(SetupOnDisk, LocalConfigurationThatIsNoFolder) {
  support::WriteFile(P("local-configuration"), "x");
  fs::create_directories(P("app"));
  SetupRun s = RunSetup(project.Path(), {{"app", "app", kCloned, ""}}, {}, "app");
  ASSERT_TRUE(s.error);
  EXPECT_EQ(s.error->Message(), P("local-configuration").string() + " is not a directory");
}

TEST_F(SetupOnDisk, WarningsComeWithTheLinkError) {
  GitInit(P("app"));
  support::WriteFile(LC("x.env"), "");
  support::WriteFile(P("x.env"), "mine");
  SetupRun s = RunSetup(project.Path(), {{"app", "app", kCloned, ""}}, {}, "app");
  ASSERT_TRUE(s.error);
  EXPECT_EQ(s.warnings, (std::vector<std::string>{"app: hooks: permission denied"}));
}

#endif

// ---- the Windows rules ----

// A file system of recorded entries: what stands where, which operations
// fail, and every call made.
class RecordedLinks : public LinkOps {
 public:
  std::map<std::string, EntryKind> kinds;
  std::map<std::string, std::vector<DirEntry>> folders;
  std::set<std::string> failing;  // "junction", "symlink", "hardlink", "rmdir"
  std::set<std::string> sameFiles;
  mutable std::vector<std::string> calls;

  ::vel::Result<EntryKind> Lstat(const std::string& path) const override {
    auto it = kinds.find(Slashed(path));
    return it == kinds.end() ? EntryKind::Missing : it->second;
  }
  ::vel::Result<EntryKind> Stat(const std::string& path) const override { return Lstat(path); }
  ::vel::Result<std::vector<DirEntry>> List(const std::string& folder) const override { return folders.at(Slashed(folder)); }
  ::vel::Result<void> RemoveLink(const std::string& path) const override { return record("unlink " + Slashed(path), ""); }
  bool RemoveEmptyFolder(const std::string& path) const override {
    return static_cast<bool>(record("rmdir " + Slashed(path), "rmdir"));
  }
  ::vel::Result<void> RemoveFile(const std::string& path) const override { return record("delete " + Slashed(path), ""); }
  bool SameFile(const std::string& a, const std::string&) const override { return sameFiles.count(Slashed(a)) > 0; }
  ::vel::Result<void> Symlink(const std::string& link, const std::string& target, bool folder) const override {
    return record(std::string(folder ? "symlink /D " : "symlink ") + Slashed(link) + " " + Slashed(target), "symlink");
  }
  ::vel::Result<void> Junction(const std::string& link, const std::string& target) const override {
    return record("junction " + Slashed(link) + " " + Slashed(target), "junction");
  }
  ::vel::Result<void> HardLink(const std::string& link, const std::string& target) const override {
    return record("hardlink " + Slashed(link) + " " + Slashed(target), "hardlink");
  }

 private:
  // The setup joins with the running system's separator; entries are kept with '/'.
  static std::string Slashed(std::string path) {
    std::replace(path.begin(), path.end(), '\\', '/');
    return path;
  }
  ::vel::Result<void> record(std::string call, const std::string& op) const {
    calls.push_back(std::move(call));
    if (!op.empty() && failing.count(op) > 0) return Fail(op + " failed");
    return {};
  }
};

TEST(SetupWindowsRules, LinkKindsAndFallbacks) {
  const std::string p = "/w/acme/shop";
  const std::string lc = p + "/local-configuration";
  struct Case {
    const char* name;
    std::set<std::string> failing;
    std::map<std::string, EntryKind> existing;
    std::set<std::string> same;
    std::vector<std::string> calls;
    std::string error;  // empty: both linked
  };
  const std::vector<Case> cases = {
      {"junction for a folder, hard link for a file", {}, {}, {},
       {"junction " + p + "/cfg " + lc + "/cfg", "hardlink " + p + "/x.env " + lc + "/x.env"}, ""},
      {"symbolic links when those fail", {"junction", "hardlink"}, {}, {},
       {"junction " + p + "/cfg " + lc + "/cfg", "symlink /D " + p + "/cfg " + lc + "/cfg",
        "hardlink " + p + "/x.env " + lc + "/x.env", "symlink " + p + "/x.env " + lc + "/x.env"},
       ""},
      {"no folder link at all", {"junction", "symlink"}, {}, {},
       {"junction " + p + "/cfg " + lc + "/cfg", "symlink /D " + p + "/cfg " + lc + "/cfg"},
       "directory link could not be created for " + p + "/cfg"},
      {"no file link at all", {"hardlink", "symlink"}, {}, {},
       {"junction " + p + "/cfg " + lc + "/cfg", "hardlink " + p + "/x.env " + lc + "/x.env",
        "symlink " + p + "/x.env " + lc + "/x.env"},
       "file link could not be created for " + p + "/x.env"},
      {"an old junction and an old hard link are replaced", {},
       {{p + "/cfg", EntryKind::Reparse}, {p + "/x.env", EntryKind::File}}, {p + "/x.env"},
       {"unlink " + p + "/cfg", "junction " + p + "/cfg " + lc + "/cfg", "delete " + p + "/x.env",
        "hardlink " + p + "/x.env " + lc + "/x.env"},
       ""},
      {"an empty folder is removed first", {}, {{p + "/cfg", EntryKind::Folder}}, {},
       {"rmdir " + p + "/cfg", "junction " + p + "/cfg " + lc + "/cfg", "hardlink " + p + "/x.env " + lc + "/x.env"},
       ""},
      {"a folder that rmdir refuses stops the setup", {"rmdir"}, {{p + "/cfg", EntryKind::Folder}}, {},
       {"rmdir " + p + "/cfg"}, p + "/cfg existiert bereits und ist kein Link"},
      {"a file of the developer's stops the setup", {}, {{p + "/cfg", EntryKind::Symlink}, {p + "/x.env", EntryKind::File}},
       {}, {"unlink " + p + "/cfg", "junction " + p + "/cfg " + lc + "/cfg"},
       p + "/x.env existiert bereits und ist kein Link"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RecordedLinks fsys;
    fsys.kinds = c.existing;
    fsys.kinds[lc] = EntryKind::Folder;
    fsys.folders[lc] = {{"x.env", false}, {"cfg", true}};
    fsys.failing = c.failing;
    fsys.sameFiles = c.same;
    Machine m;
    m.links = &fsys;
    m.windows = true;
    SetupRun s = RunSetup(p, {}, m);
    EXPECT_EQ(fsys.calls, c.calls);
    if (c.error.empty()) {
      ASSERT_FALSE(s.error) << s.error->Message();
      EXPECT_EQ(s.lines, (std::vector<std::string>{kHooksLine, kLinksLine, "OK cfg -> local-configuration\\cfg",
                                                   "OK x.env -> local-configuration\\x.env"}));
    } else {
      ASSERT_TRUE(s.error);
      std::string message = s.error->Message();
      std::replace(message.begin(), message.end(), '\\', '/');  // the running system's separators
      EXPECT_EQ(message, c.error);
    }
  }
}

TEST(SetupWindowsRules, OnlyASymbolicLinkCountsAsObsolete) {
  const std::string p = "/w/shop";
  for (EntryKind kind : {EntryKind::Symlink, EntryKind::Reparse, EntryKind::Folder}) {
    RecordedLinks fsys;
    fsys.kinds[p + "/local-configuration"] = EntryKind::Folder;
    fsys.folders[p + "/local-configuration"] = {};
    fsys.kinds[p + "/scripts"] = kind;
    Machine m;
    m.links = &fsys;
    m.windows = true;
    SetupRun s = RunSetup(p, {}, m);
    ASSERT_FALSE(s.error);
    if (kind == EntryKind::Symlink) {
      EXPECT_EQ(fsys.calls, (std::vector<std::string>{"unlink " + p + "/scripts"}));
    } else {
      EXPECT_TRUE(fsys.calls.empty());
    }
  }
}

}  // namespace
}  // namespace vel::projectclone
