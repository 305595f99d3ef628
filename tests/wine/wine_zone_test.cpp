// vel.exe writes local times in Windows's own zone, not in what the C runtime
// makes of TZ. Wine takes its zone from the host's TZ, which the Windows
// program sees as well: TZ=Asia/Kolkata makes Windows say +05:30 while the C
// runtime, reading TZ in its own syntax, would say UTC or worse.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/support.h"
#include "wine.h"

namespace vel::wine {
namespace {

namespace fs = std::filesystem;
using support::FakeServer;

class WineZone : public ::testing::Test {
 protected:
  void SetUp() override {
    if (BuildDir().empty()) GTEST_SKIP() << "VEL_WINE_BUILD is not set (scripts/test sets it after the Windows build)";
    ASSERT_TRUE(fs::exists(Exe())) << Exe();
  }
};

// The offset at the end of a local time stamp ("…+05:30"); "" when there is none.
std::string Offset(const std::string& stamp) { return stamp.size() < 6 ? "" : stamp.substr(stamp.size() - 6); }

TEST_F(WineZone, LocalTimesCarryWindowsOffsetWhateverTZSays) {
  struct Case {
    const char* tz;
    const char* offset;  // Windows's for that zone, which keeps no daylight saving time
  };
  const Case cases[] = {{"Asia/Kolkata", "+05:30"}, {"Asia/Kathmandu", "+05:45"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tz);
    if (!fs::exists(fs::path("/usr/share/zoneinfo") / c.tz)) GTEST_SKIP() << "the host has no zone " << c.tz;
    const support::EnvMap tz{{"TZ", c.tz}};

    // The token expiry a refresh writes: the stored access token has expired ({"exp":1}).
    WinHome home;
    FakeServer backend;
    backend.Always("GET", "/auth/oidc/config?native=1", 200,
                   R"({"authorizeUrl":")" + backend.URL() + R"(/authorize","tokenUrl":")" + backend.URL() +
                       R"(/token","clientId":"vel-cli","scope":"openid"})");
    backend.Always("POST", "/token", 200,
                   R"({"access_token":"h.eyJleHAiOjF9.s2","refresh_token":"r2","expires_in":3600})");
    backend.Always("GET", "/my/organizations", 200, "[]");
    fs::create_directories(home.VelDir());
    support::WriteFile(home.VelDir() / "gitops-sops-credentials.json",
                       R"({"backendUrl":")" + backend.URL() +
                           R"(","accessToken":"h.eyJleHAiOjF9.s","refreshToken":"r1","organizationId":"o1"})");
    auto listed = Vel({"platform", "orgs", "list"}, home, tz);
    ASSERT_EQ(listed.status, 0) << listed.err;
    const std::string creds = support::ReadFile(home.VelDir() / "gitops-sops-credentials.json");
    const std::string key = "\"tokenExpiresAt\": \"";
    const auto at = creds.find(key);
    ASSERT_NE(at, std::string::npos) << creds;
    const std::string expiry = creds.substr(at + key.size(), creds.find('"', at + key.size()) - at - key.size());
    EXPECT_EQ(Offset(expiry), c.offset) << expiry;

    // The update-check stamp, written before the release host is asked.
    backend.Always("GET", "/vel-cli-version.json", 200, R"({"version":"0.0.1"})");
    const auto before = backend.Requests().size();
    auto server = StartVel({"mcp", "serve"}, home,
                           {{"TZ", c.tz},
                            {"VEL_CLI_DISABLE_AUTO_UPDATE", "0"},
                            {"VEL_CLI_VERSION_URL", backend.URL() + "/vel-cli-version.json"}});
    EXPECT_TRUE(backend.WaitForRequests(before + 1, std::chrono::seconds(120)));
    auto end = server->Finish("", std::chrono::seconds(120));
    EXPECT_EQ(end.status, 0) << end.err;
    const std::string stamp = support::ReadFile(home.LocalAppData() / "vel" / "update-check.state");
    EXPECT_EQ(Offset(stamp), c.offset) << stamp;
  }
}

}  // namespace
}  // namespace vel::wine
