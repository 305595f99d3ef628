/*
 * Tests how the backend check finds the repository root, which required files it reports as
 * missing, and how it prints those issues. ResolveRoot gets a folder, a variable lookup, the
 * working folder and a path style, and returns a cleaned root or an error. Check takes that root
 * and returns issues that each carry a Path and a Message. ReportIssues writes those issues to a
 * stream.
 */
#include "backendcheck/backendcheck.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <sstream>

#include "core/context.h"
#include "core/fsutil.h"
#include "core/filepath.h"
#include "core/fspath.h"
#include "support/files.h"
#include "support/temp.h"

namespace vel::backendcheck {
namespace {

// The map is captured by value, so the lookup stays valid after the caller's map is gone. An unset
// name gives nullopt, but a name set to an empty string gives an empty string, and the "empty
// CI_PROJECT_DIR" case depends on that difference.
LookupEnv EnvOf(std::map<std::string, std::string> vars) {
  return [vars](std::string_view name) -> std::optional<std::string> {
    auto it = vars.find(std::string(name));
    if (it == vars.end()) return std::nullopt;
    return it->second;
  };
}

TEST(BackendCheck, ResolveRoot) {
  using core::PathStyle;
  struct Case {
    const char* name;
    std::map<std::string, std::string> env;
    const char* folder;
    PathStyle style;
    const char* want;
  };
  // The cases fix the priority: CI_PROJECT_DIR, then PROJECT_ROOT, then the folder. An empty
  // variable counts as unset. Values are cleaned but not trimmed. With Windows rules,
  // "C:/builds\\app\\..\\web\\" turns its slashes around, drops "app\\..", and loses the trailing
  // separator, which gives "C:\\builds\\web".
  const Case cases[] = {
      {"folder, cleaned", {}, "/work/repo/./src/..//", PathStyle::Unix, "/work/repo"},
      {"CI_PROJECT_DIR wins", {{"CI_PROJECT_DIR", "/builds/app/"}, {"PROJECT_ROOT", "/p"}}, "/work", PathStyle::Unix,
       "/builds/app"},
      {"empty CI_PROJECT_DIR falls to PROJECT_ROOT", {{"CI_PROJECT_DIR", ""}, {"PROJECT_ROOT", "/p/q/.."}}, "/work",
       PathStyle::Unix, "/p"},
      {"not trimmed", {{"CI_PROJECT_DIR", " /x "}}, "/work", PathStyle::Unix, " /x "},
      {"Windows rules", {{"CI_PROJECT_DIR", "C:/builds\\app\\..\\web\\"}}, "", PathStyle::Windows, "C:\\builds\\web"},
  };
  for (const auto& c : cases) {
    auto root = ResolveRoot(c.folder, EnvOf(c.env), core::ProcessContext().workDir, c.style);
    ASSERT_TRUE(root.has_value()) << c.name;
    EXPECT_EQ(*root, c.want) << c.name;
  }
  // With no folder and no variables, the root falls back to the process working folder, cleaned
  // with the host's path style because the style argument is left at its default.
  auto cwd = ResolveRoot("", EnvOf({}), core::ProcessContext().workDir);
  ASSERT_TRUE(cwd.has_value());
  EXPECT_EQ(*cwd, core::CleanPath(core::HostPathStyle(), std::filesystem::current_path().string()));
}

TEST(BackendCheck, Check) {
  struct Case {
    const char* name;
    std::vector<std::string> files;  // "/" at the end: a folder
    std::vector<std::string> missing;
  };
  // Missing paths are reported in a fixed order, package.json before src/main.ts. A folder at a
  // required path counts as present.
  const Case cases[] = {
      {"complete", {"package.json", "src/main.ts"}, {}},
      {"no src/main.ts", {"package.json", "src/app.ts"}, {"src/main.ts"}},
      {"nothing", {}, {"package.json", "src/main.ts"}},
      {"folders count as found", {"package.json/", "src/main.ts/"}, {}},
  };
  for (const auto& c : cases) {
    support::TempDir dir;
    for (const auto& f : c.files) {
      if (f.ends_with("/")) {
        std::filesystem::create_directories(dir / f);
      } else {
        support::WriteFile(dir / f, "{}");
      }
    }
    std::vector<std::string> got;
    for (const auto& issue : Check(dir.Str())) {
      EXPECT_EQ(issue.Message, "Datei fehlt") << c.name;
      got.push_back(issue.Path);
    }
    EXPECT_EQ(got, c.missing) << c.name;
  }
}

// A repository below C:\Users\Jürgen or C:\Users\日本, given or as the working folder.
TEST(BackendCheck, RepositoryInAFolderOutsideASCII) {
  // Each name is written through core::FsPath, and then the process moves into the folder, so both
  // Check and the working-folder fallback of ResolveRoot must handle non-ASCII names and return
  // the exact same string.
  for (const char* user : {"Jürgen", "日本"}) {
    support::TempDir dir;
    const std::string root = core::JoinPath(dir.Str(), user);
    support::WriteFile(core::FsPath(core::JoinPath(root, "package.json")), "{}");
    support::WriteFile(core::FsPath(core::JoinPaths(core::HostPathStyle(), {root, "src", "main.ts"})), "");
    EXPECT_TRUE(Check(root).empty()) << user;
    support::InFolder in(core::FsPath(root));
    auto cwd = ResolveRoot("", EnvOf({}), core::ProcessContext().workDir);
    ASSERT_TRUE(cwd.has_value()) << user << ": " << cwd.error().Message();
    EXPECT_EQ(*cwd, root);
  }
}

TEST(BackendCheck, ReportIssues) {
  std::ostringstream err;
  // Each issue becomes a line with two spaces, a dash, the path, a colon and the message, in the
  // order they are given.
  ReportIssues(err, {{"package.json", "Datei fehlt"}, {"src/main.ts", "Datei fehlt"}});
  EXPECT_EQ(err.str(), "  - package.json: Datei fehlt\n  - src/main.ts: Datei fehlt\n");
}

}  // namespace
}  // namespace vel::backendcheck
