// The gate on the real sops driver, with the stand-in sops and the session
// its fake OpenBao issued: a plaintext secrets file is encrypted and staged again.
#include <gtest/gtest.h>

#include "precommit/precommit.h"
#include "repo/repo.h"
#include "secrets/sops.h"
#include "secrets/sops_fix.h"
#include "secrets/sops_world.h"
#include "support/support.h"

namespace vel::precommit {
namespace {

using secrets::sopstest::SopsWorld;

std::string RunGit(const std::string& dir, const std::vector<std::string>& args) {
  auto out = executil::SystemRunner().Capture(dir, "git", args);
  EXPECT_TRUE(out.has_value()) << (out ? "" : out.error().Message());
  return out ? *out : std::string();
}

TEST(GateOnSops, PlaintextSecretEncryptedAndStagedAgain) {
  SopsWorld w;
  const std::string root = w.repo.string();
  RunGit(root, {"init", "-q", "-b", "main", root});
  const std::string rel = "configurations/prod/custom.yaml";
  w.Write(rel, secrets::sopstest::kCustom);
  w.Write("configurations/dev/custom.yaml", secrets::sopstest::kCustom);
  RunGit(root, {"add", "--", rel});

  secrets::Session session;  // none until the gate opens it
  bool opened = false;
  SecretOps ops;
  ops.isSopsEncrypted = [](const std::string& p) { return secrets::IsSopsEncrypted(p); };
  ops.validateSopsDecrypt = [&](const std::string& p) {
    return secrets::ValidateSopsDecrypt(*w.host, w.store, session, p);
  };
  ops.requireCredentials = []() -> Result<void> { return {}; };
  ops.openSession = [&]() -> Result<void> {
    opened = true;
    session = w.vault;
    return {};
  };
  ops.encryptInPlace = [&](const std::string& p) { return secrets::EncryptInPlace(*w.host, w.store, session, p); };
  ops.fixPlaintextSecretsFile = [&](const std::string& p) {
    return secrets::FixPlaintextSecretsFile(*w.host, w.store, session, p);
  };
  ops.repairSopsFile = [&](const std::string& p) { return secrets::RepairSopsFile(*w.host, w.store, session, p); };

  repo::Context ctx;
  ctx.Root = root;
  ctx.Config.category = "gitops";
  auto status = Check(Gate{executil::SystemRunner(), ops, w.err}, ctx);
  ASSERT_TRUE(status) << status.error().Message();
  EXPECT_EQ(*status, 0) << w.err.str();
  EXPECT_TRUE(opened);
  EXPECT_EQ(w.err.str(), support::kWarn + rel + ": encrypted secret fields \u2014 re-staged.\n" + support::kOK +
                             "Pre-commit check passed (1 staged file(s)).\n");

  // What is staged is what sops wrote, and it decrypts; the unstaged file is untouched.
  std::string staged = RunGit(root, {"show", ":" + rel});
  EXPECT_EQ(staged, support::ReadFile(w.repo / rel));
  EXPECT_NE(staged.find("ENC["), std::string::npos) << staged;
  EXPECT_EQ(staged.find("hunter2"), std::string::npos) << staged;
  EXPECT_TRUE(secrets::ValidateSopsDecrypt(*w.host, w.store, session, (w.repo / rel).string()));
  EXPECT_EQ(support::ReadFile(w.repo / "configurations/dev/custom.yaml"), secrets::sopstest::kCustom);

  // Staged again after a second encryption in the working tree only: refused before sops runs.
  w.ClearCalls();
  ASSERT_TRUE(secrets::EncryptInPlace(*w.host, w.store, session, (w.repo / "configurations/dev/custom.yaml").string()));
  RunGit(root, {"add", "--", "configurations/dev/custom.yaml"});
  w.Write(rel, secrets::sopstest::kCustom);
  w.ClearCalls();
  w.err.str("");
  status = Check(Gate{executil::SystemRunner(), ops, w.err}, ctx);
  ASSERT_TRUE(status);
  EXPECT_EQ(*status, 1);
  EXPECT_EQ(w.err.str(), support::kErr +
                             "Staged GitOps secrets YAML differs from the working file; stage it again (git add) and commit:\n"
                             "  - " + rel + "\n");
  EXPECT_EQ(w.Calls(), "");
}

}  // namespace
}  // namespace vel::precommit
