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

const char* kRunLocalApp = R"({"version": 1, "repoId": "web", "category": "apps", "techStack": "nextjs"})";

std::string GitOut(const std::string& dir, const std::vector<std::string>& args) {
  auto r = executil::SystemRunner().Capture(dir, "git", args);
  EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().Message());
  return r ? *r : std::string();
}

TEST(GitHooksInstall, InstallsOnceAndSetsTheRepository) {
  support::TempHome home;
  support::TempDir outside, repo;
  GitOut("", {"init", "-q", repo.Str()});
  support::WriteFile(repo / ".velmora/run-local.json", kRunLocalApp);
  std::filesystem::create_directories(repo / "deep/er");
  const std::string root = std::filesystem::canonical(repo.Path()).string();
  const auto hook = home.Home() / ".config/velmora/git-hooks/pre-commit";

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
  EXPECT_EQ(support::FileMode(hook), 0755);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(hook.parent_path()), {}), 1);
  EXPECT_TRUE(support::ReadFile(hook).ends_with("\nexec vel git pre-commit check\n"));
  EXPECT_EQ(GitOut(root, {"config", "core.hooksPath"}), hook.parent_path().string() + "\n");
}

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

}  // namespace
}  // namespace vel::cmd
