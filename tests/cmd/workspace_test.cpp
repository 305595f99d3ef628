// vel workspace list and info through the binary, in real git repositories
// with their run-local configuration and workspace manifest.
#include <gtest/gtest.h>

#include <string>

#include "executil/executil.h"
#include "support/support.h"

namespace vel {
namespace {

namespace fs = std::filesystem;
using support::RunResult;

// Written into every test repository; projectId, displayName and techStack give the "Project: p1
// (Shop App)" and "Tech stack: flutter" head that the Info cases expect.
const char* kRunLocal = R"({"version": 1, "projectId": "p1", "displayName": "Shop App", "techStack": "flutter"})";

// Two categories with three repositories; the Info cases match a repository either by relativePath
// (shop-app) or by id (admin), so both forms appear here.
const char* kManifest = R"({
  "version": 2,
  "project": {"id": "p1", "name": "Shop"},
  "categories": [
    {"id": "apps", "label": "Apps", "repositories": [
      {"id": "app", "displayName": "Shop App", "relativePath": "shop-app", "techStack": {"id": "flutter"}},
      {"id": "admin", "displayName": "Admin", "relativePath": "admin-web", "techStack": {"id": "nextjs"}}
    ]},
    {"id": "backends", "label": "Backends", "repositories": [
      {"id": "api", "displayName": "API", "relativePath": "api", "techStack": {"id": "nestjs"}}
    ]}
  ]
})";

// Each test gets a fresh home and two fresh folders: project holds the repositories made by Repo,
// and outside is a folder that is not inside any git repository.
class Workspace : public ::testing::Test {
 protected:
  void SetUp() override {
    // These tests run the built binary, so without it there is nothing to run.
    if (support::VelBinary().empty()) GTEST_SKIP() << "VEL_BINARY is not set";
  }
  // A repository named `name` in the project folder, with the manifest in
  // its .velmora folder when one is given.
  std::string Repo(const std::string& name, const std::string& manifest) {
    fs::path dir = project.Path() / name;
    // A failed git init is reported but the test goes on, so later assertions show what the
    // missing repository leads to.
    auto r = executil::SystemRunner().Capture("", "git", {"init", "-q", dir.string()});
    EXPECT_TRUE(r) << r.error().Message();
    support::WriteFile(dir / ".velmora/run-local.json", kRunLocal);
    if (!manifest.empty()) support::WriteFile(dir / ".velmora/workspace.json", manifest);
    return dir.string();
  }
  // Every run uses the temporary home's environment, a 60-second limit and dir as its working
  // folder.
  RunResult Vel(const std::vector<std::string>& args, const std::string& dir) {
    return support::RunVel(args, home, {}, {}, std::chrono::seconds(60), dir);
  }
  support::TempHome home;
  support::TempDir project{"vel-project-"};
  support::TempDir outside{"vel-outside-"};
};

TEST_F(Workspace, ListPrintsCategoriesAndRepositories) {
  std::string dir = Repo("shop-app", kManifest);
  // The extra word "ignored" is accepted and changes nothing in the listing.
  RunResult r = Vel({"workspace", "list", "ignored"}, dir);
  EXPECT_EQ(r.status, 0) << r.err;
  // Each category prints as "[id] label" and each repository as "displayName (id) → relativePath
  // [techStack id]", in manifest order.
  EXPECT_EQ(r.out,
            "[apps] Apps\n"
            "  - Shop App (app) \u2192 shop-app [flutter]\n"
            "  - Admin (admin) \u2192 admin-web [nextjs]\n"
            "[backends] Backends\n"
            "  - API (api) \u2192 api [nestjs]\n");
  EXPECT_EQ(r.err, "");
}

// The repository itself has no manifest; the one found sits in the local-configuration folder
// beside it in the project folder.
TEST_F(Workspace, ListFindsTheManifestInLocalConfiguration) {
  support::WriteFile(project.Path() / "local-configuration/.velmora/workspace.json", kManifest);
  std::string dir = Repo("api", "");
  RunResult r = Vel({"workspace", "list"}, dir);
  EXPECT_EQ(r.status, 0) << r.err;
  // Twelve characters are exactly "[apps] Apps\n", the first line of the listing.
  EXPECT_EQ(r.out.substr(0, 12), "[apps] Apps\n");
}

TEST_F(Workspace, Info) {
  struct Case {
    const char* name;
    std::string repo, manifest, want;
  };
  const std::string head = "Project: p1 (Shop App)\nTech stack: flutter\n";
  // A repository missing from the manifest, a missing manifest and one that does not parse all
  // still exit 0 with nothing on stderr, and print only the head.
  const Case cases[] = {
      {"found by relative path", "shop-app", kManifest, head + "Workspace: Shop / Shop App\n"},
      {"found by id", "admin", kManifest, head + "Workspace: Shop / Admin\n"},
      {"not in the manifest", "other", kManifest, head},
      {"no manifest", "lonely", "", head},
      {"a manifest that does not parse", "broken", "{", head},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string dir = Repo(c.repo, c.manifest);
    RunResult r = Vel({"workspace", "info"}, dir);
    EXPECT_EQ(r.status, 0) << r.err;
    // git prints the root with links resolved.
    EXPECT_EQ(r.out, "Repo root: " + fs::canonical(dir).string() + "\n" + c.want);
    EXPECT_EQ(r.err, "");
  }
}

TEST_F(Workspace, Failures) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    bool inRepo;
    int status;
    std::string errStart;
  };
  // Inside a repository without a manifest the status is 1; outside any repository it is 2; only
  // the start of stderr is compared because the folder path follows it.
  const Case cases[] = {
      {"list without a manifest", {"workspace", "list"}, true, 1, "\u274C workspace.json not found\n"},
      {"list outside a repository", {"workspace", "list"}, false, 2, "\u274C not inside a git repository: "},
      {"info outside a repository", {"workspace", "info"}, false, 2, "\u274C not inside a git repository: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The "bare" repository gets run-local.json but no workspace.json.
    std::string dir = c.inRepo ? Repo("bare", "") : outside.Str();
    RunResult r = Vel(c.args, dir);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err.substr(0, c.errStart.size()), c.errStart) << r.err;
  }
}

}  // namespace
}  // namespace vel
