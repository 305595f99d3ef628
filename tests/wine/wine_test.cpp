// vel.exe under Wine as a Windows user runs it: its folders are %APPDATA% and
// %LOCALAPPDATA% of a temporary profile, its peers the fake servers on
// 127.0.0.1, its console a pseudo-terminal. One Wine server stays up for all
// the runs; a run takes a second or two once Wine is warm.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "core/buildinfo.h"
#include "wine.h"

namespace vel::wine {
namespace {

namespace fs = std::filesystem;
using support::FakeServer;
using support::kErr;
using support::kOK;

// The Wine server kept up between the runs, and Wine warm before the first test.
class WineServer : public ::testing::Environment {
 public:
  void SetUp() override {
    if (BuildDir().empty()) return;
    support::TempDir linuxHome{"vel-wine-start-"};
    support::EnvMap env{{"PATH", "/usr/bin:/bin"},
                        {"HOME", linuxHome.Str()},
                        {"WINEPREFIX", (BuildDir() / "wine").string()},
                        {"WINEDEBUG", "-all"}};
    // The server ends by itself a minute after the last program. The first
    // program starts Wine's own services, which keep its standard streams
    // open for as long as the server lives: they get the null device, or
    // every later run would wait for their end.
    const std::string script = "/usr/lib/wine/wineserver -p60 && exec \"$0\" \"$1\" --version </dev/null >/dev/null 2>&1";
    auto r = support::RunBinary("/bin/sh", {"-c", script, (support::TestsDir().parent_path() / "cmake" / "wine-run").string(),
                                            Exe().string()},
                                env, {}, 300s);
    if (r.status != 0) std::fprintf(stderr, "wine: the first start failed with status %d\n", r.status);
  }
};
const auto* const kServer = ::testing::AddGlobalTestEnvironment(new WineServer);

std::string Label() {
  std::string build = buildinfo::kBuild;
  return build.empty() || build == "0" ? std::string(buildinfo::kVersion) : std::string(buildinfo::kVersion) + "-" + build;
}

class Wine : public ::testing::Test {
 protected:
  void SetUp() override {
    if (BuildDir().empty()) GTEST_SKIP() << "VEL_WINE_BUILD is not set (scripts/test sets it after the Windows build)";
    ASSERT_TRUE(fs::exists(Exe())) << Exe();
  }
  WinHome home;
};

constexpr const char* kUser = R"({"id":"u1","username":"ann","email":"ann@example.com","name":"Ann Lee"})";

TEST_F(Wine, VersionHelpAndErrorsAsOnLinux) {
  auto version = Vel({"--version"}, home);
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, "vel version " + Label() + "\n");  // "\n" alone: no "\r" from the C runtime
  EXPECT_EQ(version.err, "");

  // Everything that does not depend on the system prints what the Linux build prints, byte for byte.
  const std::vector<std::vector<std::string>> runs = {
      {"--help"},
      {"platform"},
      {"login", "--help"},
      {"nope"},
      {"whoami", "--json", "extra", "--no-such-flag"},
  };
  for (const auto& args : runs) {
    const std::string name = args[0] + (args.size() > 1 ? " " + args[1] : "");
    auto win = Vel(args, home);
    auto linux = LinuxVel(args);
    EXPECT_EQ(win.status, linux.status) << name;
    EXPECT_EQ(win.out, linux.out) << name;
    EXPECT_EQ(win.err, linux.err) << name;
  }
  EXPECT_EQ(home.Files(), std::vector<std::string>{}) << "help and errors write nothing";
}

TEST_F(Wine, ApiKeyLoginWritesTheRoamingFolder) {
  auto first = Vel({"login", "--api-key", " key-1 ", "--backend-url", "http://127.0.0.1:9//", "--org-slug", "acme",
                    "--org-id", "o1"},
                   home);
  ASSERT_EQ(first.status, 0) << first.err;
  EXPECT_EQ(first.out, "");
  EXPECT_EQ(first.err, kOK + "Logged in to http://127.0.0.1:9 as org acme.\n");
  // Both files in %APPDATA%\vel, nothing in %LOCALAPPDATA% or %TEMP%, no temporary file left.
  EXPECT_EQ(home.Files(), (std::vector<std::string>{"user/AppData/Roaming/vel/gitops-sops-credentials.json",
                                                    "user/AppData/Roaming/vel/profiles.json",
                                                    "user/AppData/Roaming/vel/state.lock"}));
  const std::string record =
      "  \"backendUrl\": \"http://127.0.0.1:9\",\n"
      "  \"apiKey\": \"key-1\",\n"
      "  \"organizationId\": \"o1\",\n"
      "  \"organizationSlug\": \"acme\"\n";
  EXPECT_EQ(support::ReadFile(home.VelDir() / "gitops-sops-credentials.json"), "{\n" + record + "}");
  std::string nested;  // the record two levels deeper
  for (std::size_t at = 0, nl; (nl = record.find('\n', at)) != std::string::npos; at = nl + 1) {
    nested += "    " + record.substr(at, nl + 1 - at);
  }
  EXPECT_EQ(support::ReadFile(home.VelDir() / "profiles.json"),
            "{\n  \"activeProfile\": \"prod\",\n  \"profiles\": {\n    \"prod\": {\n" + nested + "    }\n  }\n}");

  // A second sign-in replaces the credentials file that is there and adds a profile.
  FakeServer backend;
  backend.Script("GET", "/auth/me", 200, kUser);
  auto second = Vel({"login", "--api-key", "key-2", "--backend-url", backend.URL(), "--org-slug", "st", "--profile",
                     "stage"},
                    home);
  ASSERT_EQ(second.status, 0) << second.err;
  EXPECT_EQ(support::ReadFile(home.VelDir() / "gitops-sops-credentials.json"),
            "{\n  \"backendUrl\": \"" + backend.URL() +
                "\",\n  \"apiKey\": \"key-2\",\n  \"organizationId\": \"\",\n  \"organizationSlug\": \"st\"\n}");
  const std::string profiles = support::ReadFile(home.VelDir() / "profiles.json");
  EXPECT_NE(profiles.find("\"activeProfile\": \"stage\""), std::string::npos) << profiles;
  EXPECT_NE(profiles.find("\"prod\": {"), std::string::npos) << profiles;
  EXPECT_EQ(home.Files().size(), 3u) << "no temporary file is left beside the replaced ones";

  // whoami finds the sign-in in %APPDATA%.
  auto who = Vel({"whoami"}, home);
  ASSERT_EQ(who.status, 0) << who.err;
  EXPECT_EQ(who.out, "User: Ann Lee (ann@example.com)\nOrganization: st ()\nBackend: " + backend.URL() + "\n");
  ASSERT_EQ(backend.Requests().size(), 1u);
  EXPECT_EQ(backend.Requests()[0].Header("Authorization"), "Bearer key-2");

  // logout removes the credentials file only.
  auto out = Vel({"logout"}, home);
  EXPECT_EQ(out.status, 0) << out.err;
  EXPECT_EQ(out.err, kOK + "Platform credentials cleared.\n");
  EXPECT_FALSE(fs::exists(home.VelDir() / "gitops-sops-credentials.json"));
  EXPECT_TRUE(fs::exists(home.VelDir() / "profiles.json"));
}

// The marks and the dash of the messages reach a console as the characters
// they are, whatever the console's code page.
TEST_F(Wine, ConsoleShowsTheMessagesInUtf8) {
  const std::string failed = OnConsole({"whoami"}, home);
  EXPECT_NE(failed.find(kErr + "not logged in — run: vel login or vel login --api-key <key>\n"), std::string::npos)
      << failed;
  const std::string ok = OnConsole({"login", "--api-key", "k", "--backend-url", "http://127.0.0.1:9", "--org-slug", "a"},
                                   home);
  EXPECT_NE(ok.find(kOK + "Logged in to http://127.0.0.1:9 as org a.\n"), std::string::npos) << ok;
}

TEST_F(Wine, PlatformListing) {
  FakeServer backend;
  backend.Script("GET", "/my/projects", 200,
                 R"([{"id":"p1","slug":"shop","name":"Shop"},{"id":"p2","slug":"blog","name":"Blög"}])");
  const support::EnvMap env{{"VEL_API_KEY", "key-3"}, {"VEL_BACKEND_URL", backend.URL()}, {"VEL_ORG_ID", "o1"}};
  auto text = Vel({"platform", "projects", "list"}, home, env);
  ASSERT_EQ(text.status, 0) << text.err;
  EXPECT_EQ(text.out, "p1\tshop\tShop\np2\tblog\tBlög\n");
  EXPECT_EQ(text.err, "");
  auto json = Vel({"platform", "projects", "list", "--json"}, home, env);
  ASSERT_EQ(json.status, 0) << json.err;
  EXPECT_EQ(json.out, LinuxVel({"platform", "projects", "list", "--json"}, env).out);
  for (const auto& req : backend.Requests()) EXPECT_EQ(req.Header("Authorization"), "Bearer key-3");

  // A failed request ends with the error line and status 1.
  FakeServer failing;
  failing.Script("GET", "/my/projects", 503, "  busy \n");
  auto failed = Vel({"platform", "projects", "list"}, home, {{"VEL_API_KEY", "k"}, {"VEL_BACKEND_URL", failing.URL()}});
  EXPECT_EQ(failed.status, 1);
  EXPECT_EQ(failed.out, "");
  EXPECT_EQ(failed.err, kErr + "platform API HTTP 503: busy\n");
}

}  // namespace
}  // namespace vel::wine
