// The gate as git runs it: real commits through the shared hook, which finds
// the built vel on PATH, signed in to the secrets.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "auth/credentials.h"
#include "executil/executil.h"
#include "git/fixture.h"
#include "json/record.h"
#include "secrets/sops_world.h"
#include "support/support.h"

namespace vel::precommit {
namespace {

namespace fs = std::filesystem;
namespace sopstest = secrets::sopstest;
using git::testing::Git;
using git::testing::InitRepo;
using git::testing::IsolatedEnv;
using support::kErr;
using support::kOK;
using support::kWarn;

// A gitops repository whose commits run the shared hook, signed in to the
// secrets: the fake broker issues the tokens, the stand-in sops encrypts.
class HookWorld {
 public:
  HookWorld() {
    support::WriteFile(Scenario() / "server", sopstest::kServer);
    support::WriteFile(Scenario() / "namespace", sopstest::kNamespace);
    broker.RecordIssuedIn((Scenario() / "token").string());
    support::WriteFile(home.ConfigDir() / "vel" / auth::kCredentialsFile,
                       json::Marshal(sopstest::SignedInCredentials(backend.URL())), 0600);
    env = home.Env();
    env["PATH"] = fs::path(support::VelBinary()).parent_path().string() + ":" + VEL_SOPS_STANDIN_DIR + ":/usr/bin:/bin";
    env["VEL_SOPS_STANDIN"] = Scenario().string();
  }

  fs::path Scenario() const { return home.Home() / "scenario"; }
  std::string Calls() const {
    return fs::exists(Scenario() / "calls.log") ? support::ReadFile(Scenario() / "calls.log") : "";
  }

  // A fresh repository named as the platform names it, its base committed past the hook.
  std::string NewRepo(const std::string& workspace) {
    const std::string root = (home.Home() / workspace / "gitops-configuration").string();
    InitRepo(root);
    if (!hookInstalled_) {
      auto r = support::RunVel({"git", "hooks", "install"}, home, {}, "", std::chrono::seconds(60), root);
      EXPECT_EQ(r.status, 0) << r.err;
      hookInstalled_ = true;
    } else {
      Git(root, {"config", "core.hooksPath", (home.Home() / ".config/velmora/git-hooks").string()});
    }
    support::WriteFile(fs::path(root) / ".sops.yaml", sopstest::kSopsYaml);
    support::WriteFile(fs::path(root) / ".gitlab-ci.yml", "stages: [deploy]\n");
    support::WriteFile(fs::path(root) / "docs/pipeline.yml", "stages: [test]\n");
    support::WriteFile(fs::path(root) / "configurations/prod/custom.yaml", "replicas: 2\n");
    Git(root, {"add", "-A"});
    Git(root, {"commit", "-q", "--no-verify", "-m", "base"});
    fs::create_directories(fs::path(root) / ".velmora");  // for a rename into it
    return root;
  }

  support::RunResult Commit(const std::string& root) const {
    auto git = executil::LookPath("git");
    EXPECT_TRUE(git);
    return support::RunBinary(git ? *git : "git", {"commit", "-q", "-m", "c"}, env, "", std::chrono::seconds(60), root);
  }

  support::TempHome home;
  // The fixture's own git runs kept from the machine's settings, as the commits are.
  executil::ScopedEnviron isolated{IsolatedEnv(home.Home().string(), home.Home().string())};
  support::TempDir outside;
  support::FakeServer backend;
  support::FakeBroker broker{backend, "o1", sopstest::kServer, sopstest::kNamespace};
  support::EnvMap env;

 private:
  bool hookInstalled_ = false;
};

// What git stages decides: deletions, renames (both names), type changes, and
// secret paths staged as links, whose targets are never read nor encrypted.
TEST(GateThroughTheHook, StagedChangesAsGitRecordsThem) {
  HookWorld w;
  const std::string outsideSecret = (w.outside / "secret.yaml").string();
  support::WriteFile(outsideSecret, sopstest::kCustom);
  struct Case {
    const char* name;
    // git commands in order; {"ln", target, link} makes a link, {"write", path} a plaintext secrets file
    std::vector<std::vector<std::string>> steps;
    std::string err;  // empty: the commit goes ahead
  };
  const std::string blocked = kErr + "The following files must not be edited:\n";
  const std::string linked =
      kErr + "Staged GitOps secrets YAML is a symbolic link; replace it by the file itself and commit:\n";
  const Case cases[] = {
      {"deletion", {{"rm", "-q", ".gitlab-ci.yml"}}, blocked + "  - .gitlab-ci.yml\n"},
      {"rename away", {{"mv", ".gitlab-ci.yml", "ci.yml"}}, blocked + "  - .gitlab-ci.yml\n"},
      {"rename onto", {{"mv", "docs/pipeline.yml", ".velmora/pipeline.yml"}}, blocked + "  - .velmora/pipeline.yml\n"},
      {"rename between protected names", {{"mv", ".sops.yaml", ".velmora/sops.yaml"}},
       blocked + "  - .sops.yaml\n  - .velmora/sops.yaml\n"},
      {"type change to a link",
       {{"rm", "-q", ".gitlab-ci.yml"}, {"ln", "docs/pipeline.yml", ".gitlab-ci.yml"}, {"add", ".gitlab-ci.yml"}},
       blocked + "  - .gitlab-ci.yml\n"},
      {"secret turned into a link",
       {{"rm", "-q", "configurations/prod/custom.yaml"},
        {"ln", "../../notes/secret.yaml", "configurations/prod/custom.yaml"},
        {"add", "-A"}},
       linked + "  - configurations/prod/custom.yaml\n"},
      {"linked secret inside",
       {{"ln", "../../notes/secret.yaml", "configurations/dev/custom.yaml"}, {"add", "-A"}},
       linked + "  - configurations/dev/custom.yaml\n"},
      {"linked secret outside", {{"ln", outsideSecret, "configurations/dev/custom.yaml"}, {"add", "-A"}},
       linked + "  - configurations/dev/custom.yaml\n"},
      // The same world encrypts a secret file that is one.
      {"plain secret file",
       {{"write", "configurations/dev/custom.yaml"}, {"add", "configurations/dev/custom.yaml"}},
       ""},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string root = w.NewRepo("case" + std::to_string(n++));
    support::WriteFile(fs::path(root) / "notes/secret.yaml", sopstest::kCustom);
    for (const auto& step : c.steps) {
      if (step[0] == "ln") {
        fs::create_directories((fs::path(root) / step[2]).parent_path());
        fs::create_symlink(step[1], fs::path(root) / step[2]);
      } else if (step[0] == "write") {
        support::WriteFile(fs::path(root) / step[1], sopstest::kCustom);
      } else {
        Git(root, step);
      }
    }
    fs::remove(w.Scenario() / "calls.log");
    auto r = w.Commit(root);
    if (c.err.empty()) {
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(r.err, kWarn + "configurations/dev/custom.yaml: encrypted secret fields \u2014 re-staged.\n" + kOK +
                           "Pre-commit check passed (1 staged file(s)).\n");
      const std::string committed = Git(root, {"show", "HEAD:configurations/dev/custom.yaml"});
      EXPECT_NE(committed.find("db_password: ENC["), std::string::npos) << committed;
      continue;
    }
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(Git(root, {"rev-list", "--all", "--count"}), "1\n");
    // No target was read by sops, nor encrypted in place.
    EXPECT_EQ(w.Calls(), "");
    EXPECT_EQ(support::ReadFile(fs::path(root) / "notes/secret.yaml"), sopstest::kCustom);
    EXPECT_EQ(support::ReadFile(outsideSecret), sopstest::kCustom);
  }
}

}  // namespace
}  // namespace vel::precommit
