/*
 * Tests how a repository is detected, using real git in temporary folders or a fake git script on
 * PATH. GitRoot asks git for the top folder. FindWorkspaceManifest looks for the workspace record
 * in the repository and then in the neighbouring local-configuration folder. FindRepoInManifest
 * matches a folder's last path element against the manifest's entries. Detect and DetectFromCWD
 * combine these with .velmora/run-local.json, and MustDetectFromCWD turns a failure into an exit
 * request.
 */
#include "repo/repo.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <unistd.h>

#include "core/context.h"
#include "executil/executil.h"
#include "executil/fixture.h"
#include "support/files.h"

namespace vel::repo {
namespace {

using testing::TempDir;
using testing::TestContext;
using support::InFolder;

// The file says version 0, yet the Detect test expects Config.version 1 for a repository holding
// this file.
const char* kRunLocal = R"({"version": 0, "projectId": "p-1", "repoId": "web", "techStack": "nextjs"})";
// The padded organization id and the extra "x" in a techStack still decode. The empty "ops"
// category checks that an empty repository list stays empty. The "web" entry's relativePath
// "apps/web" is not just "web", so a folder named web can only match it by id.
const char* kManifest = R"({
  "version": 1,
  "project": {"id": "proj-7", "name": "Shop"},
  "organization": {"id": " o-1 ", "slug": "acme"},
  "velmora": {"backendUrl": "https://api.example"},
  "workspaceLayout": {"localConfigurationPath": "../local-configuration", "manifestPath": ".velmora/workspace.json"},
  "categories": [
    {"id": "apps", "label": "Apps", "repositories": [
      {"id": "web", "displayName": "Web", "relativePath": "apps/web", "category": "apps", "techStack": {"id": "nextjs", "x": 1}},
      {"id": "api", "displayName": "API", "relativePath": "api", "category": "apps", "techStack": {"id": "go"}}]},
    {"id": "ops", "label": "Ops", "repositories": []}
  ]
})";

// Makes base/rel and runs git init there. A failure is only an EXPECT, so the path is returned and
// the calling test goes on.
std::string GitInit(const TempDir& base, const std::string& rel) {
  std::string path = base / rel;
  std::filesystem::create_directories(path);
  auto r = executil::SystemRunner().Capture("", "git", {"init", "-q", path});
  EXPECT_TRUE(r) << r.error().Message();
  return path;
}

// Keeps git from finding a repository above the temporary folders.
executil::ScopedEnviron CeilingAt(const TempDir& base) {
  // Appends to a copy of the current environment. The caller must keep the returned object alive
  // for as long as the ceiling should apply, which every test does by binding it to a local.
  auto env = executil::Environ();
  env.push_back("GIT_CEILING_DIRECTORIES=" + base.path());
  return executil::ScopedEnviron(env);
}

// Asked from two levels below the top, GitRoot must return exactly the folder that git init was
// run in.
TEST(GitRoot, RealRepository) {
  TempDir base;
  std::string root = GitInit(base, "app");
  std::filesystem::create_directories(root + "/src/deep");
  auto got = GitRoot(executil::SystemRunner(), root + "/src/deep");
  ASSERT_TRUE(got) << got.error().Message();
  EXPECT_EQ(*got, root);

  // With the ceiling at base, git cannot climb above base. Its status-128 failure must come back
  // wrapped, with the exit error as its cause.
  std::filesystem::create_directories(base / "plain");
  auto env = CeilingAt(base);
  auto outside = GitRoot(executil::SystemRunner(), base / "plain");
  ASSERT_FALSE(outside);
  EXPECT_TRUE(outside.error().Message().starts_with(
      "not inside a git repository: exit status 128: fatal: not a git repository"))
      << outside.error().Message();
  ASSERT_NE(outside.error().Cause(), nullptr);
  EXPECT_TRUE(outside.error().Is(executil::kExitError));
}

// Only trailing line ends are stripped, any mix and count of \r and \n. Spaces and tabs are kept:
// " /a b/c \t\n" becomes " /a b/c \t". Output made only of line ends, or no output at all, is an
// error.
TEST(GitRoot, OutputTrimmedOnlyOfLineEnds) {
  struct Case {
    std::string printed;  // printf format the fake git prints
    std::string want;     // empty: error "git root is empty"
  };
  const Case cases[] = {
      {"C:/work/app\\r\\n", "C:/work/app"},
      {"/srv/app\\n\\r\\n", "/srv/app"},
      {" /a b/c \\t\\n", " /a b/c \t"},
      {"\\r\\n\\n", ""},
      {"", ""},
  };
  for (const auto& c : cases) {
    TempDir bin;
    // The cases hold literal backslashes, so printf in the script is what turns \r, \n and \t into
    // control characters.
    bin.Script("git", "printf '" + c.printed + "'");
    // PATH holds only the script's folder, so this git is the one found.
    TestContext ctx({{"PATH", bin.path()}});
    auto got = GitRoot(ctx.Runner(), "");
    if (c.want.empty()) {
      ASSERT_FALSE(got) << c.printed;
      EXPECT_EQ(got.error().Message(), "git root is empty");
    } else {
      ASSERT_TRUE(got) << c.printed << ": " << got.error().Message();
      EXPECT_EQ(*got, c.want);
    }
  }
  // With no git on PATH, the lookup failure is wrapped with the same prefix as a failing git run.
  TempDir empty;
  TestContext ctx({{"PATH", empty.path()}});
  auto none = GitRoot(ctx.Runner(), "");
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().Message(), "not inside a git repository: exec: \"git\": executable file not found in $PATH");
}

TEST(FindWorkspaceManifest, DecodesTheRepositorySideRecord) {
  TempDir base;
  base.Write("app/.velmora/workspace.json", kManifest);
  auto m = FindWorkspaceManifest(base / "app");
  ASSERT_TRUE(m) << m.error().Message();
  EXPECT_EQ(m->Version, 1);
  EXPECT_EQ(m->Project.ID, "proj-7");
  EXPECT_EQ(m->Project.Name, "Shop");
  EXPECT_EQ(m->WorkspaceLayout.LocalConfigurationPath, "../local-configuration");
  EXPECT_EQ(m->WorkspaceLayout.ManifestPath, ".velmora/workspace.json");
  ASSERT_EQ(m->Categories.size(), 2u);
  EXPECT_EQ(m->Categories[0].id, "apps");
  EXPECT_EQ(m->Categories[0].label, "Apps");
  ASSERT_EQ(m->Categories[0].repositories.size(), 2u);
  const auto& web = m->Categories[0].repositories[0];
  EXPECT_EQ(web.id, "web");
  EXPECT_EQ(web.displayName, "Web");
  EXPECT_EQ(web.relativePath, "apps/web");
  EXPECT_EQ(web.category, "apps");
  EXPECT_EQ(web.techStack.id, "nextjs");
  EXPECT_TRUE(m->Categories[1].repositories.empty());
}

// The repository's own .velmora/workspace.json is tried first, then
// base/local-configuration/.velmora/workspace.json beside it. An own path that cannot be read as a
// file, here a folder, falls through to the neighbour. An own file that does not parse ends the
// search with that error. "categories" as an object instead of a list fails to parse.
TEST(FindWorkspaceManifest, CandidatesInOrder) {
  const std::string neighbour = "local-configuration/.velmora/workspace.json";
  const std::string valid = R"({"project": {"id": "from-neighbour"}})";
  struct Case {
    std::string name;
    std::map<std::string, std::string> files;  // "" content: a folder in its place
    std::string wantID;                        // when found
    std::string wantErr;                       // prefix, when an error
  };
  const Case cases[] = {
      {"own first", {{"app/.velmora/workspace.json", R"({"project": {"id": "own"}})"}, {neighbour, valid}}, "own", ""},
      {"neighbour", {{neighbour, valid}}, "from-neighbour", ""},
      {"own unreadable, neighbour used", {{"app/.velmora/workspace.json", ""}, {neighbour, valid}}, "from-neighbour", ""},
      {"own invalid stops the lookup", {{"app/.velmora/workspace.json", "{"}, {neighbour, valid}}, "",
       "parse workspace manifest: "},
      {"neighbour invalid", {{neighbour, R"({"categories": {}})"}}, "", "parse workspace manifest: "},
      {"none", {}, "", "workspace manifest not found"},
      // No walk further up than the parent's local-configuration.
      {"not above the parent", {{"../" + neighbour, valid}, {"app/../local-configuration/x.json", "{}"}}, "",
       "workspace manifest not found"},
  };
  for (const auto& c : cases) {
    TempDir top;
    std::filesystem::create_directories(top / "base/app");
    for (const auto& [rel, content] : c.files) {
      std::string path = top.path() + "/base/" + rel;
      // Empty content makes a folder at the path, so the candidate exists but cannot be read as a
      // file.
      if (content.empty()) {
        std::filesystem::create_directories(path);
      } else {
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        std::ofstream(path) << content;
      }
    }
    auto m = FindWorkspaceManifest(top / "base/app");
    if (c.wantErr.empty()) {
      ASSERT_TRUE(m) << c.name << ": " << m.error().Message();
      EXPECT_EQ(m->Project.ID, c.wantID) << c.name;
    } else {
      ASSERT_FALSE(m) << c.name;
      EXPECT_TRUE(m.error().Message().starts_with(c.wantErr)) << c.name << ": " << m.error().Message();
    }
  }
}

// An entry matches when its id, or its whole relativePath, equals the folder's last element. In
// every case here the earliest match in file order wins. For "/work/web", entry "other"
// (relativePath "web") comes before the entry with id "web". For "/work/backend", "svc" comes
// before id "backend".
TEST(FindRepoInManifest, MatchesTheLastElement) {
  WorkspaceManifest m;
  auto repoEntry = [](std::string id, std::string rel) {
    ManifestRepository r;
    r.id = std::move(id);
    r.relativePath = std::move(rel);
    return r;
  };
  // Two default categories, filled below across both of them, so matching must search every
  // category.
  m.Categories = json::List<ManifestCategory>{std::vector<ManifestCategory>(2)};
  m.Categories[0].repositories = json::List<ManifestRepository>{
      std::vector<ManifestRepository>{repoEntry("frontend", "apps/web"), repoEntry("svc", "backend")}};
  m.Categories[1].repositories = json::List<ManifestRepository>{
      std::vector<ManifestRepository>{repoEntry("other", "web"), repoEntry("backend", "b2"), repoEntry("web", "x")}};
  std::optional<WorkspaceManifest> manifest = m;

  struct Case {
    std::string dir;
    std::string wantID;  // empty: nothing
  };
  const Case cases[] = {
      {"/work/web", "other"},       // relativePath apps/web never matches "web"
      {"/work/backend", "svc"},     // the first entry in file order wins, by relativePath
      {"/work/b2", "backend"},
      {"/work/frontend/", "frontend"},  // by id; a trailing separator is not an element
      {"/work/Web", ""},            // byte-exact
      {"/work/apps", ""},
      {"web", "other"},
  };
  for (const auto& c : cases) {
    auto got = FindRepoInManifest(manifest, c.dir);
    if (c.wantID.empty()) {
      EXPECT_FALSE(got) << c.dir;
    } else {
      ASSERT_TRUE(got) << c.dir;
      EXPECT_EQ(got->id, c.wantID) << c.dir;
    }
  }
  // With no manifest there is never an entry.
  EXPECT_FALSE(FindRepoInManifest(std::nullopt, "/work/web"));
}

// Detection starts below the root. It must still find the root, read run-local.json and the
// manifest there, and find this repository's entry by the id "web".
TEST(Detect, RepositoryWithConfigurationAndManifest) {
  TempDir base;
  std::string root = GitInit(base, "web");
  base.Write("web/.velmora/run-local.json", kRunLocal);
  base.Write("web/.velmora/workspace.json", kManifest);
  std::filesystem::create_directories(root + "/src");
  auto ctx = Detect(executil::SystemRunner(), root + "/src");
  ASSERT_TRUE(ctx) << ctx.error().Message();
  EXPECT_EQ(ctx->Root, root);
  EXPECT_EQ(ctx->Config.version, 1);
  EXPECT_EQ(ctx->Config.projectId, "p-1");
  EXPECT_EQ(ctx->Config.techStack, "nextjs");
  ASSERT_TRUE(ctx->Manifest);
  EXPECT_EQ(ctx->Manifest->Project.ID, "proj-7");
  auto entry = FindRepoInManifest(ctx->Manifest, ctx->Root);
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->displayName, "Web");
}

// Only a folder named exactly "gitops-configuration" gets the built-in configuration, and only
// when run-local.json is missing or does not parse. Its projectId is the neighbour manifest's
// project id when that id is present, otherwise the folder name. Any other folder fails on a
// missing file with the hint, or on a bad file with the parse error; "[]" counts as bad.
TEST(Detect, ConfigurationFallbacks) {
  const std::string neighbour = "local-configuration/.velmora/workspace.json";
  struct Case {
    std::string name;
    std::string folder;
    std::map<std::string, std::string> files;  // relative to the folder's parent
    std::string wantProject;                   // empty: detection fails
    std::string wantErr;
  };
  const std::string missing =
      "missing .velmora/run-local.json \u2014 re-deploy the Velmora project or run terraform apply";
  const Case cases[] = {
      {"built-in, project from the neighbour", "gitops-configuration",
       {{neighbour, R"({"project": {"id": "proj-7"}})"}}, "proj-7", ""},
      {"built-in, neighbour without id", "gitops-configuration", {{neighbour, R"({"project": {"name": "x"}})"}},
       "gitops-configuration", ""},
      {"built-in, no manifest", "gitops-configuration", {}, "gitops-configuration", ""},
      {"built-in for invalid run-local.json", "gitops-configuration",
       {{"gitops-configuration/.velmora/run-local.json", "{not json"}}, "gitops-configuration", ""},
      {"a real file wins over the built-in", "gitops-configuration",
       {{"gitops-configuration/.velmora/run-local.json", R"({"projectId": "own"})"}}, "own", ""},
      {"name differing in case", "GitOps-Configuration", {}, "", missing},
      {"other folder", "web", {}, "", missing},
      {"other folder, invalid file", "web", {{"web/.velmora/run-local.json", "[]"}}, "",
       "parse .velmora/run-local.json: "},
  };
  for (const auto& c : cases) {
    TempDir base;
    std::string root = GitInit(base, c.folder);
    // Paths are relative to base, the folder's parent, so the neighbour manifest lands beside the
    // repository.
    for (const auto& [rel, content] : c.files) base.Write(rel, content);
    auto ctx = Detect(executil::SystemRunner(), root);
    if (c.wantErr.empty()) {
      ASSERT_TRUE(ctx) << c.name << ": " << ctx.error().Message();
      EXPECT_EQ(ctx->Config.projectId, c.wantProject) << c.name;
      // The built-in fields are checked only for cases that use the built-in. The "own" case reads
      // a real file, so its other fields are not checked.
      if (c.wantProject != "own") {
        EXPECT_EQ(ctx->Config.version, 1);
        EXPECT_EQ(ctx->Config.repoId, "gitops-configuration");
        EXPECT_EQ(ctx->Config.displayName, "GitOps Configuration");
        EXPECT_EQ(ctx->Config.category, "gitops");
        EXPECT_EQ(ctx->Config.techStack, "gitops");
        EXPECT_EQ(ctx->Config.ports.web, 0);
        EXPECT_FALSE(ctx->Config.mobile);
      }
    } else {
      ASSERT_FALSE(ctx) << c.name;
      EXPECT_TRUE(ctx.error().Message().starts_with(c.wantErr)) << c.name << ": " << ctx.error().Message();
    }
  }
}

// A broken own manifest does not fail detection. It leaves Manifest empty, and the neighbour's
// valid manifest is not used in its place.
TEST(Detect, BrokenManifestLeavesItAbsent) {
  TempDir base;
  std::string root = GitInit(base, "web");
  base.Write("web/.velmora/run-local.json", kRunLocal);
  base.Write("web/.velmora/workspace.json", "{broken");
  base.Write("local-configuration/.velmora/workspace.json", kManifest);
  auto ctx = Detect(executil::SystemRunner(), root);
  ASSERT_TRUE(ctx) << ctx.error().Message();
  EXPECT_FALSE(ctx->Manifest);
  EXPECT_FALSE(FindRepoInManifest(ctx->Manifest, root));
}

// Detect passes the git failure through with the same prefix that GitRoot gives.
TEST(Detect, OutsideARepositoryGivesTheGitError) {
  TempDir base;
  std::filesystem::create_directories(base / "plain");
  auto env = CeilingAt(base);
  auto ctx = Detect(executil::SystemRunner(), base / "plain");
  ASSERT_FALSE(ctx);
  EXPECT_TRUE(ctx.error().Message().starts_with("not inside a git repository: exit status 128: fatal: "))
      << ctx.error().Message();
}

TEST(DetectFromCWD, UsesTheWorkingFolder) {
  TempDir base;
  std::string root = GitInit(base, "web");
  base.Write("web/.velmora/run-local.json", kRunLocal);
  std::filesystem::create_directories(root + "/src");
  // InFolder sets the process working folder for its scope, so detection starts in src.
  InFolder in(root + "/src");
  auto ctx = DetectFromCWD(executil::SystemRunner(), core::ProcessContext());
  ASSERT_TRUE(ctx) << ctx.error().Message();
  EXPECT_EQ(ctx->Root, root);
  TestContext test;
  // MustDetectFromCWD returns the context directly when detection succeeds.
  EXPECT_EQ(MustDetectFromCWD(executil::SystemRunner(), core::ProcessContext()).Config.projectId, "p-1");
}

// On failure MustDetectFromCWD throws core::ExitRequest with status 2. The report holds the cross
// mark and the git error, and nothing goes to standard output.
TEST(DetectFromCWD, HandlersEndWithStatusTwo) {
  TempDir base;
  std::filesystem::create_directories(base / "plain");
  auto env = CeilingAt(base);
  InFolder in(base / "plain");
  TestContext test;
  int status = -1;
  std::string report;  // the line the frame that catches the end writes to standard error
  try {
    MustDetectFromCWD(executil::SystemRunner(), core::ProcessContext());
  } catch (const core::ExitRequest& e) {
    status = e.status;
    report = e.report;
  }
  EXPECT_EQ(status, 2);
  EXPECT_TRUE(report.starts_with("\u274C not inside a git repository: exit status 128: fatal: ")) << report;
  EXPECT_TRUE(test.Out().empty());
}

TEST(DetectFromCWD, RemovedWorkingFolder) {
  TempDir base;
  std::filesystem::create_directories(base / "gone");
  InFolder in(base / "gone");
  // The working folder is removed while the process is still in it. Detection then fails on
  // reading the working folder, before git is run.
  std::filesystem::remove(base / "gone");
  auto ctx = DetectFromCWD(executil::SystemRunner(), core::ProcessContext());
  ASSERT_FALSE(ctx);
  EXPECT_EQ(ctx.error().Message(), "cannot read the working folder: no such file or directory");
}

}  // namespace
}  // namespace vel::repo
