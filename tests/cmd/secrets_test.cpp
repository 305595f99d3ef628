// The secrets group's session commands (login, status, logout) in process
// through the real root command, against a fake backend with its broker.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "auth/credentials.h"
#include "cmd/root.h"
#include "core/context.h"
#include "support/scripted_browser.h"
#include "support/support.h"

namespace vel::cmd {
namespace {

using support::kErr;
using support::kOK;
using support::kWarn;

const std::string kSecretsNoSession = "not logged in \u2014 run: vel secrets login";
const std::string kSecretsSession =
    R"({"backendUrl":"https://api.example.test","accessToken":"at","refreshToken":"rt","organizationId":"o1",)"
    R"("organizationSlug":"acme","openbaoAddr":"https://bao.example.test","openbaoToken":"bt",)"
    R"("openbaoNamespace":"velmora/acme","tokenExpiresAt":"2027-01-15T08:00:00+01:00"})";

class SecretsCmd : public ::testing::Test {
 protected:
  SecretsCmd() : proc(home.Env()) {}

  support::RunResult Run(const std::vector<std::string>& argv) {
    return proc.Run([&] {
      Deps defaults = DefaultDeps();
      Deps deps{defaults.ctx, runner, defaults.platformClient, defaults.transport};
      auto root = NewRootCmd("0.10.1", "72", deps);
      if (!root->Execute(argv)) core::Exit(1);
    });
  }

  std::filesystem::path CredFile() const { return home.ConfigDir() / "vel" / auth::kCredentialsFile; }
  std::filesystem::path ProfFile() const { return home.ConfigDir() / "vel" / auth::kProfilesFile; }

  support::TempHome home;
  support::InProcess proc;
  support::FakeServer backend;
  support::RunnerStub runner;
};

TEST_F(SecretsCmd, Status) {
  const std::string four =
      "Organization: acme (o1)\nBackend: https://api.example.test\nOpenBao: https://bao.example.test (namespace "
      "velmora/acme)\nAccess token expires: 2027-01-15T08:00:00+01:00\n";
  const std::string three =
      "Organization: acme (o1)\nBackend: https://api.example.test\nOpenBao: https://bao.example.test (namespace "
      "velmora/acme)\n";
  std::string noExpiry = kSecretsSession;
  noExpiry.replace(noExpiry.find(R"(,"tokenExpiresAt")"), std::string(R"(,"tokenExpiresAt":"2027-01-15T08:00:00+01:00")").size(), "");
  std::string noBao = R"({"backendUrl":"https://api.example.test","accessToken":"at","organizationId":"o1","organizationSlug":"acme"})";
  std::string withPassword = kSecretsSession;
  withPassword.replace(withPassword.find("https://api"), 11, "https://u:pw@api");
  struct Case {
    std::string name;
    std::optional<std::string> file;
    std::vector<std::string> argv;
    int status;
    std::string out, err;
  };
  const Case cases[] = {
      {"a session with the access token's expiry", kSecretsSession, {"secrets", "status"}, 0, four, ""},
      {"no expiry line without tokenExpiresAt", noExpiry, {"secrets", "status"}, 0, three, ""},
      {"extra words are ignored; --check changes nothing", kSecretsSession, {"secrets", "status", "x", "--check"}, 0,
       four, ""},
      {"a platform sign-in without an OpenBao token", noBao, {"secrets", "status"}, 0, "", kWarn + "Not logged in.\n"},
      {"the same with --check", noBao, {"secrets", "status", "--check"}, 1, "", kErr + kSecretsNoSession + "\n"},
      {"no credentials file", std::nullopt, {"secrets", "status"}, 0, "", kWarn + "Not logged in.\n"},
      {"no credentials file, --check", std::nullopt, {"secrets", "status", "--check"}, 1, "",
       kErr + kSecretsNoSession + "\n"},
      {"a password in the backend address is not shown", withPassword, {"secrets", "status"}, 0,
       "Organization: acme (o1)\nBackend: https://u:xxxxx@api.example.test/\nOpenBao: https://bao.example.test "
       "(namespace velmora/acme)\nAccess token expires: 2027-01-15T08:00:00+01:00\n",
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(CredFile());
    if (c.file) support::WriteFile(CredFile(), *c.file, 0600);
    auto r = Run(c.argv);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
  }
  EXPECT_TRUE(backend.Requests().empty());
}

TEST_F(SecretsCmd, StatusOfABrokenFileEndsWithItsError) {
  support::WriteFile(CredFile(), "{", 0600);
  auto r = Run({"secrets", "status"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err.rfind(kErr + "parse credentials: ", 0), 0u) << r.err;
}

TEST_F(SecretsCmd, LogoutRemovesTheWholeFileAndKeepsTheProfiles) {
  support::WriteFile(CredFile(), kSecretsSession, 0600);
  const std::string profiles = R"({"activeProfile":"stage","profiles":{"stage":{"apiKey":"k"}}})";
  support::WriteFile(ProfFile(), profiles, 0600);
  auto r = Run({"secrets", "logout", "extra"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, kOK + "GitOps SOPS credentials cleared.\n");
  EXPECT_FALSE(std::filesystem::exists(CredFile()));
  EXPECT_EQ(support::ReadFile(ProfFile()), profiles);
}

TEST_F(SecretsCmd, LogoutWithoutAFileSucceedsAndLeavesNoSignIn) {
  auto r = Run({"secrets", "logout"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, kOK + "GitOps SOPS credentials cleared.\n");
  auto who = Run({"whoami"});
  EXPECT_EQ(who.status, 1);
  EXPECT_EQ(who.err, kErr + "not logged in \u2014 run: vel login or vel login --api-key <key>\n");
}

class SecretsLogin : public SecretsCmd {
 protected:
  SecretsLogin() {
    backend.Always("GET", "/auth/oidc/config",
                   200, R"({"authorizeUrl":")" + backend.URL() + R"(/authorize","clientId":"cli","scope":"openid",)"
                            R"("tokenUrl":")" + backend.URL() + R"(/token"})");
    backend.Always("POST", "/token", 200, R"({"access_token":"at-new","refresh_token":"rt-new","expires_in":3600})");
    std::filesystem::create_directories(ws / "apps/web/src");
  }

  void Manifest(const std::string& slug) {
    support::WriteFile(ws / "local-configuration/.velmora/workspace.json",
                       R"({"project":{"id":"p1","name":"Shop"},"organization":{"id":"o1","slug":")" + slug +
                           R"("},"velmora":{"backendUrl":")" + backend.URL() + R"("}})");
  }

  support::TempDir ws;
  support::FakeBroker broker{backend, "o1"};
};

TEST_F(SecretsLogin, SignsInFromASubfolderOfTheWorkspace) {
  Manifest("acme");
  broker.AcceptOnly("at-new");
  support::ScriptedBrowser browser(runner);
  support::InFolder in(ws / "apps/web/src");
  auto r = Run({"secrets", "login", "extra"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, kOK + "Logged in as org acme (OpenBao namespace velmora/acme).\n");
  auto stored = support::ReadFile(CredFile());
  EXPECT_NE(stored.find(R"("openbaoToken": "bao-token-1")"), std::string::npos) << stored;
  EXPECT_NE(stored.find(R"("accessToken": "at-new")"), std::string::npos) << stored;
}

TEST_F(SecretsLogin, WithoutASlugTheOrganizationIdIsShown) {
  Manifest("");
  backend.Script("GET", "/my/organizations", 200, R"([{"id":"o1","slug":"","name":"Acme"}])");
  support::ScriptedBrowser browser(runner);
  support::InFolder in(ws / "apps");
  auto r = Run({"secrets", "login"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, kOK + "Logged in as org o1 (OpenBao namespace velmora/acme).\n");
}

TEST_F(SecretsLogin, BrokerRefusalEndsTheCommand) {
  Manifest("acme");
  broker.Answer(403, "not a member\n");
  support::ScriptedBrowser browser(runner);
  support::InFolder in(ws / "apps");
  auto r = Run({"secrets", "login"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, kErr + "openbao token broker HTTP 403: not a member\n");
  // The platform sign-in stays, without an OpenBao token.
  auto stored = support::ReadFile(CredFile());
  EXPECT_NE(stored.find(R"("accessToken": "at-new")"), std::string::npos) << stored;
  EXPECT_EQ(stored.find("openbaoToken"), std::string::npos) << stored;
}

TEST_F(SecretsLogin, OutsideAWorkspaceNothingIsAsked) {
  support::TempDir outside;
  support::InFolder in(outside.Path());
  auto r = Run({"secrets", "login"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err.rfind(kErr + "workspace.json not found", 0), 0u) << r.err;
  EXPECT_TRUE(backend.Requests().empty());
  EXPECT_TRUE(runner.Calls().empty());
}

TEST_F(SecretsCmd, GroupPrintsItsHelp) {
  auto r = Run({"secrets"});
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("GitOps SOPS secrets (OpenBao Transit)"), std::string::npos) << r.out;
  for (const char* sub : {"login", "status", "logout"}) EXPECT_NE(r.out.find(sub), std::string::npos) << sub;
}

}  // namespace
}  // namespace vel::cmd
