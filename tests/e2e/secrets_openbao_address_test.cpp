// The OpenBao address the token broker answers with, blanks around it and a
// trailing "/": the tool checks and uses it without them, so sops is pointed
// at the server itself, and a plain-http address of another host is still
// refused before sops runs. The stand-in sops only compares addresses; no
// address is ever contacted.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "e2e.h"
#include "secrets_fixture.h"
#include "platform/platform.h"

namespace vel::e2e::openbao {
namespace {

namespace fs = std::filesystem;
using support::EnvMap;

using gitops::kNamespace;
using gitops::kSecrets;
using gitops::kSopsYaml;

TEST(BrokerOpenbaoAddress, IsCheckedAndUsedWithoutBlanksOrTrailingSlash) {
  if (support::VelBinary().empty()) GTEST_SKIP() << "VEL_BINARY is not set";
  support::FakeServer backend;
  const std::string loopback = "http://127.0.0.1:" + std::to_string(backend.Port());
  struct Case {
    const char* name;
    std::string answered;  // the broker's openbaoAddr
    std::string server;    // the address sops must be pointed at; empty: refused before sops runs
    std::string refusal;
  } cases[] = {
      {"https with blanks and a trailing slash", "  https://bao.example.test:8200/  ", "https://bao.example.test:8200",
       ""},
      {"loopback http with blanks", "  " + loopback + "/  ", loopback, ""},
      {"plain http to another host, with blanks", "  http://x.example.test/ ", "",
       "openbao token broker returned an OpenBao address that is not https: \"http://x.example.test\""},
      {"blanks alone", "   ", "", "openbao token broker returned incomplete payload"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    support::TempHome home;
    support::FakeServer server;
    support::FakeBroker broker{server, "o1", c.answered, kNamespace};
    const fs::path scenario = home.Home() / "scenario";
    gitops::PrepareScenario(scenario, c.server.empty() ? "https://nowhere.example.test" : c.server, broker);
    gitops::WriteSignedIn(home, server.URL(), "https://old.example.test");
    const fs::path root = home.Home() / "gitops";
    const fs::path custom = root / "configurations" / "prod" / "custom.yaml";
    support::WriteFile(root / ".sops.yaml", kSopsYaml);
    support::WriteFile(custom, kSecrets);

    EnvMap env = home.Env();
    if (platform::IsWindows()) {
      env["PATH"] = VEL_SOPS_STANDIN_DIR;
      env["PATHEXT"] = ".COM;.EXE;.BAT;.CMD";
    } else {
      env["PATH"] = std::string(VEL_SOPS_STANDIN_DIR) + ":/usr/bin:/bin";
    }
    env["VEL_SOPS_STANDIN"] = scenario.string();
    auto vel = [&](const std::string& command) {
      auto r = support::RunBinary(support::VelBinary(), {"secrets", command, custom.string()}, env, "",
                                  std::chrono::seconds(60), root.string());
      ExpectNoSanitizerReport(r);
      return r;
    };

    auto enc = vel("encrypt");
    if (!c.refusal.empty()) {
      EXPECT_EQ(enc.status, 1);
      EXPECT_EQ(enc.err, support::kErr + c.refusal + "\n");
      EXPECT_EQ(support::ReadFile(custom), kSecrets);
      EXPECT_FALSE(fs::exists(scenario / "calls.log")) << support::ReadFile(scenario / "calls.log");
      auto stored = ReadDocument(CredentialsFile(home));
      EXPECT_EQ(TextAt(stored, {"openbaoToken"}), "old");
      continue;
    }
    EXPECT_EQ(enc.status, 0) << enc.err;
    if (enc.status != 0) continue;
    EXPECT_NE(support::ReadFile(custom).find("db_password: ENC["), std::string::npos);
    auto view = vel("view");
    EXPECT_EQ(view.status, 0) << view.err;
    EXPECT_EQ(view.out, kSecrets);
    // The key's server in the configuration sops was given, and in the metadata it wrote.
    std::string contacts = support::ReadFile(scenario / "contacts.log");
    std::erase(contacts, '\r');  // the stand-in writes its log in text mode
    EXPECT_EQ(contacts, c.server + "\n" + c.server + "\n");
  }
}

}  // namespace
}  // namespace vel::e2e::openbao
