// vel git through the binary, in real repositories.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "executil/executil.h"
#include "support/support.h"

namespace vel::cmd {
namespace {

using support::kErr;
using support::kOK;

// The run-local file each test repository gets under .velmora/, describing a version-1 app.
const char* kRunLocalApp = R"({"version": 1, "repoId": "web", "category": "apps", "techStack": "nextjs"})";

// An empty dir runs git without a working directory, as for init with an explicit path. On failure
// it records a non-fatal test failure with the runner's message and returns an empty string, so
// the caller's comparison fails as well.
std::string GitOut(const std::string& dir, const std::vector<std::string>& args) {
  auto r = executil::SystemRunner().Capture(dir, "git", args);
  EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().Message());
  return r ? *r : std::string();
}

// The install fails with status 2 outside a repository and creates no hook. Run twice from a
// nested folder, it reports the repository root both times and leaves exactly one hook file.
TEST(GitHooksInstall, InstallsOnceAndSetsTheRepository) {
  support::TempHome home;
  support::TempDir outside, repo;
  GitOut("", {"init", "-q", repo.Str()});
  support::WriteFile(repo / ".velmora/run-local.json", kRunLocalApp);
  std::filesystem::create_directories(repo / "deep/er");
  // The root is canonicalised so it matches the resolved path the binary prints, even when the
  // temporary folder sits behind a symlink.
  const std::string root = std::filesystem::canonical(repo.Path()).string();
  const auto hook = home.Home() / ".config/velmora/git-hooks/pre-commit";

  // The arguments after home are the extra environment, standard input, a timeout and the working
  // directory.
  auto r = support::RunVel({"git", "hooks", "install"}, home, {}, "", std::chrono::seconds(60), outside.Str());
  EXPECT_EQ(r.status, 2);
  EXPECT_TRUE(r.err.starts_with(kErr + "not inside a git repository: ")) << r.err;
  EXPECT_FALSE(std::filesystem::exists(hook));

  for (int i = 0; i < 2; ++i) {
    r = support::RunVel({"git", "hooks", "install"}, home, {}, "", std::chrono::seconds(60), (repo / "deep/er").string());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, kOK + "Pre-commit hook installed for " + root + "\n");
    EXPECT_EQ(r.out, "");
  }
  EXPECT_EQ(support::FileMode(hook), support::ModeKept(hook, 0755));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(hook.parent_path()), {}), 1);
  EXPECT_TRUE(support::ReadFile(hook).ends_with("\nexec vel git pre-commit check\n"));
  // git config prints the value followed by a newline. It shows the repository's hooks path
  // pointing at the shared folder under the home.
  EXPECT_EQ(GitOut(root, {"config", "core.hooksPath"}), hook.parent_path().string() + "\n");
}

// A regular file stands where the hooks folder must be created. This failure is returned through
// the parser with status 1 and the command's usage, unlike the status-2 error outside a
// repository.
TEST(GitHooksInstall, FailureGoesToTheParser) {
  support::TempHome home;
  support::TempDir repo;
  GitOut("", {"init", "-q", repo.Str()});
  support::WriteFile(repo / ".velmora/run-local.json", kRunLocalApp);
  // A file where the hooks folder belongs.
  support::WriteFile(home.Home() / ".config/velmora/git-hooks", "");
  auto r = support::RunVel({"git", "hooks", "install"}, home, {}, "", std::chrono::seconds(60), repo.Str());
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(r.err.starts_with("Error: create hooks directory: ")) << r.err;
  EXPECT_NE(r.err.find("Usage:\n  vel git hooks install [flags]"), std::string::npos) << r.err;
}

TEST(GitPreCommitCheck, OutsideARepository) {
  support::TempHome home;
  support::TempDir outside;
  auto r = support::RunVel({"git", "pre-commit", "check"}, home, {}, "", std::chrono::seconds(60), outside.Str());
  EXPECT_EQ(r.status, 2);
  EXPECT_TRUE(r.err.starts_with(kErr + "not inside a git repository: ")) << r.err;
}

// git's own commit runs the installed hook, which finds the built vel on PATH.
TEST(GitPreCommitCheck, RealCommitThroughTheHook) {
  support::TempHome home;
  support::TempDir repo;
  const std::string root = repo.Str();
  GitOut("", {"init", "-q", "-b", "main", root});
  GitOut(root, {"config", "user.email", "dev@example.test"});
  GitOut(root, {"config", "user.name", "Dev"});
  support::WriteFile(repo / ".velmora/run-local.json", kRunLocalApp);
  auto r = support::RunVel({"git", "hooks", "install"}, home, {}, "", std::chrono::seconds(60), root);
  ASSERT_EQ(r.status, 0) << r.err;

  support::EnvMap env = home.Env();
  // The built binary's folder comes first, so the hook's `exec vel` finds it. Only system folders
  // follow it.
  env["PATH"] = std::filesystem::path(support::VelBinary()).parent_path().string() + ":/usr/bin:/bin";
  // Resolved against the test's own PATH before the child's PATH is replaced.
  auto git = executil::LookPath("git");
  ASSERT_TRUE(git);
  auto commit = [&] { return support::RunBinary(*git, {"commit", "-q", "-m", "c"}, env, "", std::chrono::seconds(60), root); };

  // A path with non-ASCII bytes; the hook must list it as raw text.
  const std::string umlaut = "env/pr\xc3\xbc" "fung.generated.env";
  support::WriteFile(repo / ".gitlab-ci.yml", "x\n");
  support::WriteFile(repo / umlaut, "x\n");
  support::WriteFile(repo / "src/a.ts", "x\n");
  GitOut(root, {"add", ".gitlab-ci.yml", umlaut, "src/a.ts"});
  r = commit();
  EXPECT_EQ(r.status, 1);
  // Both protected files are reported in this order, the allowed src/a.ts is not, and no commit is
  // made.
  EXPECT_EQ(r.err, kErr + "The following files must not be edited:\n  - .gitlab-ci.yml\n  - " + umlaut + "\n");
  EXPECT_EQ(GitOut(root, {"rev-list", "--all", "--count"}), "0\n");

  // With the protected files unstaged, one staged file remains and the commit goes through.
  GitOut(root, {"reset", "-q", "--", ".gitlab-ci.yml", umlaut});
  r = commit();
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, kOK + "Pre-commit check passed (1 staged file(s)).\n");
  EXPECT_EQ(GitOut(root, {"rev-list", "--all", "--count"}), "1\n");
}

// The first run commits "first" but fails to push because no remote exists; the extra argument is
// ignored. The final log shows that commit reached origin with the later push.
TEST(GitAutoCommit, PushesAndFailsWithItsMessage) {
  support::TempHome home;
  support::TempDir base;
  const std::string root = (base / "repo").string(), origin = (base / "origin.git").string();
  GitOut("", {"init", "-q", "--bare", "-b", "main", origin});
  GitOut("", {"init", "-q", "-b", "main", root});
  GitOut(root, {"config", "user.email", "dev@example.test"});
  GitOut(root, {"config", "user.name", "Dev"});
  support::WriteFile(base / "repo/.velmora/run-local.json", kRunLocalApp);
  GitOut(root, {"add", "-A"});
  GitOut(root, {"commit", "-q", "-m", "base"});
  support::WriteFile(base / "repo/a.txt", "a\n");

  auto r = support::RunVel({"git", "auto-commit", "-m", "first", "ignored-arg"}, home, {}, "", std::chrono::seconds(60), root);
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(r.err.ends_with(kErr + "no upstream configured and remote \"origin\" not found\n")) << r.err;

  GitOut(root, {"remote", "add", "origin", origin});
  support::WriteFile(base / "repo/.gitlab-ci.yml", "x\n");
  // The new .gitlab-ci.yml trips the pre-commit check, and auto-commit adds its own failure line
  // after the check's message.
  r = support::RunVel({"git", "auto-commit", "--message", "second"}, home, {}, "", std::chrono::seconds(60), root);
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(r.err.ends_with(kErr + "The following files must not be edited:\n  - .gitlab-ci.yml\n" + kErr +
                              "pre-commit check failed\n"))
      << r.err;

  // The failed run left .gitlab-ci.yml staged, so it is removed from the index and then from disk.
  GitOut(root, {"rm", "-q", "--cached", ".gitlab-ci.yml"});
  std::filesystem::remove(base / "repo/.gitlab-ci.yml");
  support::WriteFile(base / "repo/b.txt", "b\n");
  r = support::RunVel({"git", "auto-commit", "-m", "second"}, home, {}, "", std::chrono::seconds(60), root);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(r.err.ends_with(kOK + "Push successful\n")) << r.err;
  // Lists origin's main newest first, proving both auto-commits were pushed on top of base.
  EXPECT_EQ(GitOut(origin, {"log", "--format=%s", "main"}), "second\nfirst\nbase\n");
}

}  // namespace
}  // namespace vel::cmd
