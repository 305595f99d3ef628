/*
 * Tests the git package in two ways. GitRun feeds canned output, exit codes and start failures
 * through a stub runner and checks how git::Run turns them into text or errors. The GitRepo
 * fixture runs real git in temporary folders, with its own home and an environment that hides the
 * machine's git settings. With that setup it checks HasLocalChanges, hook installation and
 * core.hooksPath against actual repositories. The last test makes real commits with a chosen PATH,
 * so the installed hook decides whether each commit goes through.
 */
#include "git/git.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "core/fsutil.h"
#include "executil/fixture.h"
#include "git/fixture.h"

namespace vel::git {
namespace {

using testing::Git;
using testing::InitRepo;
using testing::IsolatedEnv;

TEST(GitRun, OutputAndErrors) {
  struct Case {
    std::string name;
    std::string out, err;
    int status = 0;
    std::optional<std::string> startError;
    std::string want;     // the text on success
    std::string wantErr;  // empty: success
    int wantStatus = 0;
  };
  // Both streams are joined and the outer whitespace is trimmed: " main\n" plus "\twarn\n" gives
  // "main\n\twarn". On failure the trimmed text follows "exit status N: ", and text that trims to
  // nothing (" \n") leaves only "exit status 1".
  const Case cases[] = {
      {"both streams together, trimmed", " main\n", "\twarn\n", 0, {}, "main\n\twarn", ""},
      {"failure with text", "", "fatal: not a git repository\n", 128, {}, "", "exit status 128: fatal: not a git repository", 128},
      {"failure without text", " \n", "", 1, {}, "", "exit status 1", 1},
      {"git cannot start", "", "", 0, "exec: \"git\": executable file not found in $PATH", "",
       "exec: \"git\": executable file not found in $PATH"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    vel::testing::TestContext ctx;
    support::RunnerStub stub;
    // The pattern must match the whole command line. Inspect checks that Run passes the folder,
    // sends standard error into the same stream as output, and hands over the extra environment
    // unchanged.
    auto& e = stub.Register("^git log -1 --pretty=format:%h\t%s$").Prints(c.out).PrintsErr(c.err).Inspect(
        [](const executil::Command& cmd) {
          EXPECT_EQ(cmd.dir, "/repo");
          EXPECT_EQ(cmd.err, executil::Stream::SameAsOut);
          EXPECT_EQ(cmd.extraEnv, std::vector<std::string>{"A=1"});
        });
    if (c.status != 0) e.Exits(c.status);
    // A start failure means no process ran, so the expected error is not an exit error and its
    // status stays 0.
    if (c.startError) e.FailsToStart(*c.startError);
    auto got = git::Run(stub, "/repo", {"log", "-1", "--pretty=format:%h\t%s"}, {"A=1"});
    if (c.wantErr.empty()) {
      ASSERT_TRUE(got) << got.error().Message();
      EXPECT_EQ(*got, c.want);
      continue;
    }
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().Message(), c.wantErr);
    // Only a process that ran and exited nonzero counts as kExitError; the start-failure case
    // expects false here.
    EXPECT_EQ(got.error().Is(executil::kExitError), c.wantStatus != 0);
    EXPECT_EQ(got.error().Status(), c.wantStatus);
  }
}

class GitRepo : public ::testing::Test {
 protected:
  // The home of either system (USERPROFILE on Windows).
  GitRepo()
      : env_(IsolatedEnv(home_.path(), base_.path())), ctx_({{"HOME", home_.path()}, {"USERPROFILE", home_.path()}}) {}

  // ctx_ sets both HOME and USERPROFILE to home_, so the hook folder always resolves inside home_.
  core::DirEnv Dirs() const { return core::DirEnvOf(ctx_.Context()); }

  // Fields are built in declaration order, so base_ and home_ exist before env_ and ctx_ read
  // their paths; moving these fields below env_ would break the initializer list.
  vel::testing::TempDir base_, home_;
  // base_ is the ceiling, so git run from these tests never finds a repository above the temporary
  // folders.
  executil::ScopedEnviron env_;
  vel::testing::TestContext ctx_;
};

TEST_F(GitRepo, HasLocalChangesIgnoresUntrackedFiles) {
  std::string repo = base_ / "repo";
  InitRepo(repo);
  base_.Write("repo/a.txt", "one\n");
  Git(repo, {"add", "a.txt"});
  Git(repo, {"commit", "-q", "-m", "first"});

  auto changed = HasLocalChanges(executil::SystemRunner(), repo);
  ASSERT_TRUE(changed) << changed.error().Message();
  EXPECT_FALSE(*changed);

  // An untracked file does not count as a local change; only the edit to the committed a.txt below
  // does.
  base_.Write("repo/new.txt", "untracked\n");
  changed = HasLocalChanges(executil::SystemRunner(), repo);
  ASSERT_TRUE(changed);
  EXPECT_FALSE(*changed);

  base_.Write("repo/a.txt", "two\n");
  changed = HasLocalChanges(executil::SystemRunner(), repo);
  ASSERT_TRUE(changed);
  EXPECT_TRUE(*changed);

  // base_ is not a repository, and the ceiling stops git from searching its parents, so git's own
  // exit-128 text comes back.
  auto outside = HasLocalChanges(executil::SystemRunner(), base_.path());
  ASSERT_FALSE(outside);
  EXPECT_TRUE(outside.error().Message().starts_with("exit status 128: fatal: not a git repository"))
      << outside.error().Message();
}

TEST_F(GitRepo, HookFileRewrittenWithItsModeOnEveryInstall) {
  auto dir = PlatformGitHooksDir(Dirs());
  ASSERT_TRUE(dir) << dir.error().Message();
  // The hook folder is <home>/.config/velmora/git-hooks, and both the folder and the hook get mode
  // 0755.
  EXPECT_EQ(*dir, core::JoinPath(core::JoinPath(core::JoinPath(home_.path(), ".config"), "velmora"), "git-hooks"));
  const std::string hook = core::JoinPath(*dir, "pre-commit");

  ASSERT_TRUE(InstallPreCommitHook(Dirs()));
  EXPECT_EQ(support::ReadFile(hook),
            "#!/bin/sh\nset -e\nif ! command -v vel >/dev/null 2>&1; then\n"
            "  echo \"vel CLI is not installed.\" >&2\n  exit 1\nfi\nexec vel git pre-commit check\n");
  EXPECT_EQ(support::FileMode(hook), support::ModeKept(hook, 0755));
  EXPECT_EQ(support::FileMode(*dir), support::ModeKept(*dir, 0755));

  // A hook someone edited and made non-executable comes back whole.
  support::WriteFile(hook, "#!/bin/sh\nexit 0\n# a much longer file than the hook itself\n", 0644);
  // The edited file is longer than the hook, so a stale tail would remain if the file were not
  // fully rewritten; the mode goes back to executable.
  ASSERT_TRUE(InstallPreCommitHook(Dirs()));
  EXPECT_EQ(support::ReadFile(hook), kPreCommitHook);
  EXPECT_EQ(support::FileMode(hook), support::ModeKept(hook, 0755));
  // Exactly one entry means the install leaves no backup or temporary file beside the hook.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(*dir), {}), 1);
}

TEST_F(GitRepo, HookInstallErrors) {
  // The hooks folder's place is taken by a file.
  base_.Write("blocked/.config/velmora/git-hooks", "");
  {
    // A plain file stands where the hooks folder should be, so creating the folder fails.
    vel::testing::TestContext ctx({{"HOME", base_ / "blocked"}});
    auto r = InstallPreCommitHook(core::DirEnvOf(ctx.Context()));
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().Message().starts_with("create hooks directory: ")) << r.error().Message();
  }
  {
    // An empty HOME counts the same as an unset one.
    vel::testing::TestContext ctx(std::map<std::string, std::string>{{"HOME", ""}});
    auto r = InstallPreCommitHook(core::DirEnvOf(ctx.Context()));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Message(), "$HOME is not defined");
  }
  // Not a repository: the hook is installed, the setting fails with git's words.
  auto r = ConfigureRepoHooksPath(executil::SystemRunner(), base_.path(), Dirs());
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().Message().starts_with("set core.hooksPath: exit status ")) << r.error().Message();
  EXPECT_EQ(support::FileMode(home_ / ".config/velmora/git-hooks/pre-commit"), support::ModeKept(home_ / ".config/velmora/git-hooks/pre-commit", 0755));
}

// The hook in a real commit: without vel on PATH it blocks the commit with its
// message; with one, vel's status decides.
TEST_F(GitRepo, RealCommitRunsTheSharedHook) {
  std::string repo = base_ / "repo";
  InitRepo(repo);
  std::filesystem::create_directories(repo + "/sub");
  // Running this from a subfolder still sets the option for the whole repository, as the read from
  // the root shows.
  ASSERT_TRUE(ConfigureRepoHooksPath(executil::SystemRunner(), repo + "/sub", Dirs()));
  EXPECT_EQ(Git(repo, {"config", "core.hooksPath"}), home_ / ".config/velmora/git-hooks\n");

  base_.Write("repo/a.txt", "one\n");
  Git(repo, {"add", "a.txt"});
  // Each commit runs the git binary directly, with the isolated environment, a PATH chosen by the
  // caller and a 60-second limit.
  auto commit = [&](const std::string& path) {
    support::EnvMap env;
    for (const auto& kv : IsolatedEnv(home_.path(), base_.path())) {
      auto eq = kv.find('=');
      env[kv.substr(0, eq)] = kv.substr(eq + 1);
    }
    env["PATH"] = path;
    auto git = executil::LookPath("git");
    EXPECT_TRUE(git);
    return support::RunBinary(*git, {"commit", "-q", "-m", "msg"}, env, "", std::chrono::seconds(60), repo);
  };

  const std::string bin = base_ / "bin";
  const std::string sysPath = "/usr/bin:/bin";
  // The first commit relies on no vel being on the system PATH; otherwise the hook would find it.
  ASSERT_FALSE(std::filesystem::exists("/usr/bin/vel"));
  auto r = commit(sysPath);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "vel CLI is not installed.\n");

  // The stub vel records its arguments and fails, so the commit is refused and the count stays 0.
  base_.Script("bin/vel", "echo \"$@\" >> \"" + base_ / "calls" + "\"\nexit 1");
  r = commit(bin + ":" + sysPath);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(support::ReadFile(base_ / "calls"), "git pre-commit check\n");
  EXPECT_EQ(Git(repo, {"rev-list", "--all", "--count"}), "0\n");

  // Once vel exits 0, the hook lets the commit through.
  base_.Script("bin/vel", "exit 0");
  r = commit(bin + ":" + sysPath);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(Git(repo, {"rev-list", "--all", "--count"}), "1\n");
}

}  // namespace
}  // namespace vel::git
