/*
 * Tests the auto-commit flow against real git repositories: the message built from changed paths
 * and a fixed clock, then staging, the pre-commit gate, committing and pushing. The fixture makes
 * a bare origin and a working repo holding one base commit, and can add a colleague's clone that
 * pushes first. Run wraps AutoCommit with a gate stub that records each root it is given and
 * returns a chosen status. Results are checked through the progress lines on the clock's error
 * stream, git log, and the origin's head.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "git/fixture.h"
#include "git/git.h"
#include "repo/repo.h"
#include "executil/fixture.h"

namespace vel::git {
namespace {

using support::kErr;
using support::kInfo;
using support::kOK;
using support::kWarn;
using testing::Git;
using testing::InitRepo;

// 2026-03-05 09:07:59 UTC
const core::Clock::time_point kNow = core::Clock::time_point(std::chrono::seconds(1772701679));

// One path gives an "update <path>" subject. Two or more give "auto-commit" with a body line per
// path, kept in the given order (z before a), not sorted.
TEST(DefaultCommitMessage, SubjectAndBody) {
  EXPECT_EQ(defaultCommitMessage({"a/b.txt"}, kNow), "chore: update a/b.txt (2026-03-05 09:07 UTC)");
  EXPECT_EQ(defaultCommitMessage({"z.txt", "a \xc3\xa4.txt"}, kNow),
            "chore: auto-commit (2026-03-05 09:07 UTC)\n\n- z.txt\n- a \xc3\xa4.txt");
  // Midnight with its zeros.
  auto midnight = std::chrono::sys_days{std::chrono::year{2031} / 1 / 2};
  // A sys_days value converts to the clock's time_point; hour and minute stay zero-padded to two
  // digits.
  EXPECT_EQ(defaultCommitMessage({"x"}, midnight), "chore: update x (2031-01-02 00:00 UTC)");
}

// A repository with a bare origin and a second clone that plays the colleague.
class AutoCommitRepo : public ::testing::Test {
 protected:
  // Members are built in declaration order, so base_ already exists when env_ isolates git's
  // settings to it and clock_ is placed there.
  AutoCommitRepo()
      : env_(testing::IsolatedEnv(base_.path(), base_.path())), clock_(kNow, base_.path()) {
    Git(base_.path(), {"init", "-q", "--bare", "-b", "main", Origin()});
    InitRepo(Repo());
    // The record folder is committed with the base, so the tree starts clean and AutoCommit's
    // folder argument exists.
    base_.Write("repo/.velmora/run-local.json", R"({"version": 1, "category": "apps", "techStack": "nextjs"})");
    base_.Write("repo/shared.txt", "base\n");
    Git(Repo(), {"add", "-A"});
    Git(Repo(), {"commit", "-q", "-m", "base"});
  }
  std::string Repo() const { return base_ / "repo"; }
  std::string Origin() const { return base_ / "origin.git"; }
  void AddOrigin() { Git(Repo(), {"remote", "add", "origin", Origin()}); }
  // The colleague's clone, with the base pushed first.
  std::string Colleague() {
    // Pushing with -u first gives origin a main branch for the clone to check out, and gives the
    // repo an upstream.
    Git(Repo(), {"push", "-q", "-u", "origin", "main"});
    std::string other = base_ / "other";
    Git(base_.path(), {"clone", "-q", Origin(), other});
    Git(other, {"config", "user.email", "c@example.test"});
    Git(other, {"config", "user.name", "C"});
    return other;
  }
  void ColleaguePushes(const std::string& other, const std::string& file, const std::string& text) {
    base_.Write("other/" + file, text);
    Git(other, {"add", "-A"});
    Git(other, {"commit", "-q", "-m", "colleague"});
    Git(other, {"push", "-q"});
  }

  // A nonzero gateStatus makes AutoCommit stop after staging, as the Failures test shows.
  Result<void> Run(std::string_view message, int gateStatus = 0) {
    AutoCommitDeps deps{clock_.Context(), executil::SystemRunner(),
                        [this, gateStatus](const repo::Context& ctx) -> Result<int> {
                          gateRoots.push_back(ctx.Root);
                          return gateStatus;
                        }};
    return AutoCommit(deps, Repo() + "/.velmora", message);
  }
  // With %s%n%b and git's closing newline, a commit without a body reads as "subject\n\n".
  std::string Subject(const std::string& dir, const std::string& rev = "HEAD") {
    return Git(dir, {"log", "-1", "--format=%s%n%b", rev});
  }

  vel::testing::TempDir base_;
  executil::ScopedEnviron env_;
  testing::FixedClock clock_;
  std::vector<std::string> gateRoots;
};

TEST_F(AutoCommitRepo, CleanTreeDoesNotRunTheGate) {
  ASSERT_TRUE(Run(""));
  EXPECT_EQ(clock_.Err(), kInfo + "Branch: main\n" + kInfo + "No changes to commit.\n");
  EXPECT_TRUE(gateRoots.empty());
}

// Edits inside the submodule's own files leave nothing for the parent to stage, so no commit is
// made and the gate is not called.
TEST_F(AutoCommitRepo, SubmoduleWorkOfItsOwnIsNotStaged) {
  InitRepo(base_ / "lib");
  base_.Write("lib/l.txt", "l\n");
  Git(base_ / "lib", {"add", "-A"});
  Git(base_ / "lib", {"commit", "-q", "-m", "lib"});
  Git(Repo(), {"-c", "protocol.file.allow=always", "submodule", "add", "-q", base_ / "lib", "lib"});
  Git(Repo(), {"commit", "-q", "-m", "submodule"});
  base_.Write("repo/lib/l.txt", "changed\n");
  ASSERT_TRUE(Run(""));
  EXPECT_EQ(clock_.Err(), kInfo + "Branch: main\n" + kInfo + "Staging all changes...\n" + kInfo + "No changes to commit.\n");
  EXPECT_TRUE(gateRoots.empty());
  EXPECT_EQ(Subject(Repo()), "submodule\n\n");
}

TEST_F(AutoCommitRepo, FirstPushSetsTheUpstream) {
  AddOrigin();
  base_.Write("repo/a.txt", "a\n");
  // A message of only spaces falls back to the default. Origin exists but no upstream does, so the
  // push sets one.
  auto r = Run("   ");
  ASSERT_TRUE(r) << r.error().Message();
  EXPECT_EQ(gateRoots, std::vector<std::string>{Repo()});
  const std::string subject = "chore: update a.txt (2026-03-05 09:07 UTC)";
  EXPECT_EQ(Subject(Repo()), subject + "\n\n");
  std::string hash = Git(Repo(), {"log", "-1", "--format=%h"});
  hash.pop_back();
  EXPECT_EQ(clock_.Err(), kInfo + "Branch: main\n" + kInfo + "Staging all changes...\n" + kOK + "Commit created: " +
                              hash + " " + subject + "\n" + kInfo + "Pushing to origin/main...\n" + kOK +
                              "Push successful\n");
  EXPECT_EQ(Git(Repo(), {"rev-parse", "--abbrev-ref", "--symbolic-full-name", "@{u}"}), "origin/main\n");
  EXPECT_EQ(Subject(Origin(), "main"), subject + "\n\n");
}

TEST_F(AutoCommitRepo, MessagesAndNames) {
  AddOrigin();
  base_.Write("repo/b \xc3\xa4.txt", "b\n");
  base_.Write("repo/c.txt", "c\n");
  ASSERT_TRUE(Run(" \n"));
  // Names outside ASCII in the body as they are.
  EXPECT_EQ(Subject(Repo()), "chore: auto-commit (2026-03-05 09:07 UTC)\n- b \xc3\xa4.txt\n- c.txt\n\n");

  base_.Write("repo/c.txt", "c2\n");
  // Spaces around each line and blank lines at the end are dropped; the inner blank line stays.
  ASSERT_TRUE(Run("  fix: the thing \n\n  why it matters\n\nmore  \n"));
  EXPECT_EQ(Subject(Repo()), "fix: the thing\nwhy it matters\n\nmore\n\n");
  base_.Write("repo/c.txt", "c3\n");
  // Only blank lines after the subject, so the commit has no body.
  ASSERT_TRUE(Run("one line\n\n   \n"));
  EXPECT_EQ(Subject(Repo()), "one line\n\n");
}

TEST_F(AutoCommitRepo, RemoteAheadIsMergedOnce) {
  AddOrigin();
  std::string other = Colleague();
  ColleaguePushes(other, "theirs.txt", "t\n");
  base_.Write("repo/mine.txt", "m\n");
  // The first push is rejected; one fetch and merge, then one retry.
  auto r = Run("mine");
  ASSERT_TRUE(r) << r.error().Message();
  EXPECT_TRUE(clock_.Err().ends_with(kInfo + "Pushing to origin/main...\n" + kWarn +
                                     "Push failed. Fetching and merging remote changes...\n" + kInfo +
                                     "Retrying push...\n" + kOK + "Push successful after merge\n"))
      << clock_.Err();
  EXPECT_EQ(Git(Origin(), {"rev-parse", "main"}), Git(Repo(), {"rev-parse", "HEAD"}));
  EXPECT_EQ(Git(Repo(), {"show", "HEAD:theirs.txt"}), "t\n");
}

TEST_F(AutoCommitRepo, ConflictListsTheFilesAndLeavesTheRemote) {
  AddOrigin();
  std::string other = Colleague();
  ColleaguePushes(other, "shared.txt", "theirs\n");
  // Kept to show that nothing reached origin after the conflict.
  const std::string remoteBefore = Git(Origin(), {"rev-parse", "main"});
  base_.Write("repo/shared.txt", "mine\n");
  auto r = Run("mine");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().Is(kMergeConflict));
  EXPECT_EQ(r.error().Message(),
            "merge conflicts detected; resolve these files manually:\n  - shared.txt\n\n"
            "After resolving conflicts, run: git add <files> && git commit");
  EXPECT_EQ(Git(Origin(), {"rev-parse", "main"}), remoteBefore);
  EXPECT_TRUE(clock_.Err().ends_with(kWarn + "Push failed. Fetching and merging remote changes...\n")) << clock_.Err();
}

TEST_F(AutoCommitRepo, Failures) {
  // No upstream and no origin: the commit exists, nothing is pushed.
  base_.Write("repo/a.txt", "a\n");
  // The commit is made before the push step finds no place to push.
  auto r = Run("add a");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(), "no upstream configured and remote \"origin\" not found");
  EXPECT_EQ(Subject(Repo()), "add a\n\n");

  // The gate refuses: staged, not committed.
  base_.Write("repo/b.txt", "b\n");
  // b.txt stays staged; HEAD is still "add a".
  r = Run("add b", 1);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(), "pre-commit check failed");
  EXPECT_EQ(Subject(Repo()), "add a\n\n");
  EXPECT_EQ(Git(Repo(), {"diff", "--cached", "--name-only"}), "b.txt\n");

  // b.txt is still staged from the step above when the branch is detached.
  Git(Repo(), {"checkout", "-q", "--detach"});
  r = Run("x");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(), "detached HEAD: checkout a branch before auto-commit");

  // base_.path() holds the repo but is not inside one, so the refusal comes from looking up the
  // repository and names that folder.
  r = AutoCommit(AutoCommitDeps{clock_.Context(), executil::SystemRunner(), nullptr}, base_.path(), "x");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().Message().starts_with("not inside a git repository: ")) << r.error().Message();
}

}  // namespace
}  // namespace vel::git
