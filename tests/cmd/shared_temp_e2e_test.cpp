// The temporary folder as other users may share it, through the binary: the
// native white-label working copy of `run-local --variation` and the
// decrypted copy of `secrets edit` are made there only when no other user can
// rename what is made in it.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "executil/executil.h"
#include "json/record.h"
#include "secrets/sops_world.h"
#include "support/support.h"

namespace vel::sharedtemp {
namespace {

namespace fs = std::filesystem;
using support::EnvMap;
using support::kOK;

// A developer with a native app repository and a GitOps repository of a
// project workspace, signed in to the secrets, the stand-in sops on PATH.
class SharedTemp : public ::testing::Test {
 protected:
  void SetUp() override {
    if (support::VelBinary().empty()) GTEST_SKIP() << "VEL_BINARY is not set";
    auto git = executil::SystemRunner().LookPath("git");
    ASSERT_TRUE(git) << "git is needed for the repository fixtures";
    for (const fs::path& repo : {App(), Gitops()}) {
      fs::create_directories(repo);
      auto init = support::RunBinary(*git, {"init", "-q", repo.string()}, home.Env());
      ASSERT_EQ(init.status, 0) << init.err;
    }
    support::WriteFile(
        App() / ".velmora/run-local.json",
        R"({"category":"apps","techStack":"native-ios","whitelabel":{"enabled":true,"perVariant":true}})");
    support::WriteFile(App() / ".velmora/variants/blue/variant.json", R"({"properties":{"ios_bundle_id":"com.blue"}})");
    support::WriteFile(App() / ".env", "TOKEN=secret\n");

    support::WriteFile(home.Home() / "work/.velmora/workspace.json",
                       R"({"organization":{"id":"o1","slug":"acme"},"velmora":{"backendUrl":")" + backend.URL() +
                           R"("},"project":{"id":"p1","name":"demo"}})");
    support::WriteFile(Gitops() / ".sops.yaml", secrets::sopstest::kSopsYaml);
    support::WriteFile(Gitops() / ".velmora/run-local.json", R"({"category":"gitops","techStack":"gitops"})");
    support::WriteFile(Scenario() / "server", secrets::sopstest::kServer);
    support::WriteFile(Scenario() / "namespace", secrets::sopstest::kNamespace);
    broker.RecordIssuedIn((Scenario() / "token").string());
    support::WriteFile(home.ConfigDir() / "vel/gitops-sops-credentials.json",
                       json::Marshal(secrets::sopstest::SignedInCredentials(backend.URL())), 0600);
    support::WriteFile(home.Home() / "edit.sh", "#!/bin/sh\nfor f; do :; done\nsed -i s/hunter2/changed/ \"$f\"\n",
                       0755);
    support::WriteFile(Secret(), secrets::sopstest::kCustom);
    auto enc = Vel({"secrets", "encrypt", "custom.yaml"}, Gitops(), home.TmpDir());
    ASSERT_EQ(enc.status, 0) << enc.err;
  }

  fs::path App() const { return home.Home() / "work/app"; }
  fs::path Gitops() const { return home.Home() / "work/gitops"; }
  fs::path Secret() const { return Gitops() / "custom.yaml"; }
  fs::path Scenario() const { return home.Home() / "scenario"; }

  support::RunResult Vel(const std::vector<std::string>& args, const fs::path& cwd, const fs::path& tmp) const {
    EnvMap env = home.Env();
    env["PATH"] = std::string(VEL_SOPS_STANDIN_DIR) + ":/usr/bin:/bin";
    env["VEL_SOPS_STANDIN"] = Scenario().string();
    env["EDITOR"] = (home.Home() / "edit.sh").string();
    env["TMPDIR"] = tmp.string();
    return support::RunBinary(support::VelBinary(), args, env, "", std::chrono::seconds(60), cwd.string());
  }

  support::TempHome home;
  support::FakeServer backend;
  support::FakeBroker broker{backend, "o1", secrets::sopstest::kServer, secrets::sopstest::kNamespace};
};

TEST_F(SharedTemp, AFolderOthersCanRenameInHoldsNothing) {
  const support::TempDir top{"vel-shared-"};
  const fs::path tmp = top.Path() / "tmp", real = top.Path() / "real";
  auto open = [](const std::string& mode) {
    return "other users can write to it and it has no sticky bit (mode " + mode +
           "); add the sticky bit or use a folder of your own";
  };
  struct Case {
    const char* name;
    unsigned mode;
    bool viaLink;        // TMPDIR is a link to the folder of that mode
    std::string reason;  // after "refusing <TMPDIR>: "; empty: both commands work
  } cases[] = {
      {"the user's own", 0700, false, ""},
      {"open to all with the sticky bit, as /tmp", 01777, false, ""},
      {"a link to a folder open to all with the sticky bit", 01777, true, ""},
      {"open to all", 0777, false, open("0777")},
      {"open to the group's writes", 0770, false, open("0770")},
      {"a link to a folder open to all", 0777, true, open("0777")},
  };
  std::string secret = support::ReadFile(Secret());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(tmp);
    fs::remove_all(real);
    fs::create_directory(c.viaLink ? real : tmp);
    if (c.viaLink) fs::create_directory_symlink(real, tmp);
    fs::permissions(c.viaLink ? real : tmp, fs::perms(c.mode), fs::perm_options::replace);
    const std::string refusal = "refusing " + tmp.string() + ": " + c.reason;

    auto run = Vel({"run-local", "--variation", "blue"}, App(), tmp);
    EXPECT_EQ(run.status, 1) << run.err;
    auto edit = Vel({"secrets", "edit", "custom.yaml"}, Gitops(), tmp);
    if (c.reason.empty()) {
      EXPECT_NE(run.err.find("Native Whitelabel-Variation blue angewendet.\n"), std::string::npos) << run.err;
      EXPECT_NE(run.err.find("native iOS development requires macOS with Xcode"), std::string::npos) << run.err;
      EXPECT_EQ(edit.status, 0) << edit.err;
      EXPECT_NE(edit.err.find(kOK + "Updated and re-encrypted " + Secret().string()), std::string::npos) << edit.err;
      EXPECT_NE(support::ReadFile(Secret()), secret) << "not edited";
      // Only the folder of working copies stays, the user's alone.
      std::vector<std::string> left;
      for (const auto& e : fs::directory_iterator(tmp)) left.push_back(e.path().filename().string());
      ASSERT_EQ(left.size(), 1u);
      EXPECT_TRUE(left[0].starts_with("vel-native-whitelabel-")) << left[0];
      EXPECT_EQ(support::FileMode(tmp / left[0]), 0700);
    } else {
      EXPECT_NE(run.err.find("Error: copy native workdir: " + refusal + "\n"), std::string::npos) << run.err;
      EXPECT_EQ(run.err.find("angewendet"), std::string::npos) << run.err;
      EXPECT_EQ(edit.status, 1);
      EXPECT_NE(edit.err.find(refusal), std::string::npos) << edit.err;
      EXPECT_EQ(support::ReadFile(Secret()), secret) << "changed all the same";
      EXPECT_TRUE(fs::is_empty(tmp)) << "made in it all the same";
    }
    secret = support::ReadFile(Secret());
  }
}

}  // namespace
}  // namespace vel::sharedtemp
