// What the secrets tests through the binary share: a .sops.yaml naming the
// transit key without a server (so the tool patches the address in), a
// secrets file, the stand-in sops's scenario folder and the stored sign-in
// with an earlier OpenBao session.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "e2e.h"

namespace vel::e2e::gitops {

inline const std::string kServer = "http://127.0.0.1:8200";  // what the stand-in sops takes as the server
inline const std::string kNamespace = "org-acme";
inline const std::string kSopsYaml =
    "creation_rules:\n"
    "    - path_regex: .*\\.yaml$\n"
    "      encrypted_regex: ^(.*password.*|.*_token)$\n"
    "      hc_vault_transit_uri: gitops-sops\n";
inline const std::string kSecrets = "app:\n    name: demo\n    db_password: hunter2\napi_token: abc123\n";
// The developer's own plaintext, not committed yet.
inline const std::string kMine = "app:\n    name: demo\n    db_password: mine-not-committed\napi_token: abc123\n";
inline const std::string kRel = "configurations/prod/custom.yaml";

// The stand-in takes `server` as the OpenBao server and wants the broker's newest token.
inline void PrepareScenario(const std::filesystem::path& scenario, const std::string& server,
                            support::FakeBroker& broker) {
  std::filesystem::create_directories(scenario);
  support::WriteFile(scenario / "server", server);
  support::WriteFile(scenario / "namespace", kNamespace);
  broker.RecordIssuedIn((scenario / "token").string());
}

// Signed in to organization o1 (acme) at the backend, with an earlier broker token for openbaoAddr.
inline void WriteSignedIn(const support::TempHome& home, const std::string& backendURL,
                          const std::string& openbaoAddr) {
  support::WriteFile(CredentialsFile(home),
                     R"({"backendUrl":")" + backendURL +
                         R"(","accessToken":"at1","refreshToken":"rt1","organizationId":"o1",)"
                         R"("organizationSlug":"acme","openbaoAddr":")" +
                         openbaoAddr + R"(","openbaoToken":"old","openbaoNamespace":")" + kNamespace + R"("})",
                     0600);
}

// A developer's home (user: the home folder's name, else the temporary
// folder itself) signed in with an earlier OpenBao session, the stand-in sops
// first on PATH, and git for the repositories.
class SignedInWithStandIn : public ::testing::Test {
 public:
  explicit SignedInWithStandIn(std::string_view user = {})
      : home(user.empty() ? support::TempHome() : support::TempHome(user)) {}

  void SetUp() override {
    if (support::VelBinary().empty()) GTEST_SKIP() << "VEL_BINARY is not set";
    git_ = support::LookPath("git");
    ASSERT_FALSE(git_.empty()) << "git is needed";
    PrepareScenario(Scenario(), kServer, broker);
    WriteSignedIn(home, backend.URL(), kServer);
  }

  std::filesystem::path Scenario() const { return home.Home() / "scenario"; }
  std::filesystem::path Journals() const { return home.CacheDir() / "vel" / "sops-journal"; }
  std::filesystem::path Kept() const { return home.CacheDir() / "vel" / "sops-kept"; }

  support::EnvMap Env(const support::EnvMap& extra = {}) const {
    support::EnvMap env = home.Env();
    env["PATH"] = std::string(VEL_SOPS_STANDIN_DIR) + ":/usr/bin:/bin";
    env["VEL_SOPS_STANDIN"] = Scenario().string();
    env["GIT_AUTHOR_NAME"] = env["GIT_COMMITTER_NAME"] = "Dev";
    env["GIT_AUTHOR_EMAIL"] = env["GIT_COMMITTER_EMAIL"] = "dev@example.test";
    for (const auto& [k, v] : extra) env[k] = v;
    return env;
  }
  support::RunResult Git(const std::vector<std::string>& args, const std::filesystem::path& cwd) const {
    auto r = support::RunBinary(git_, args, Env(), "", std::chrono::seconds(60), cwd.string());
    EXPECT_EQ(r.status, 0) << "git " << args.front() << ": " << r.err;
    return r;
  }
  std::vector<std::filesystem::path> Entries(const std::filesystem::path& dir) const {
    std::vector<std::filesystem::path> out;
    if (!std::filesystem::exists(dir)) return out;
    for (const auto& e : std::filesystem::directory_iterator(dir)) out.push_back(e.path());
    return out;
  }

  support::TempHome home;
  support::FakeServer backend;
  support::FakeBroker broker{backend, "o1", kServer, kNamespace};
  std::string git_;
};

}  // namespace vel::e2e::gitops
