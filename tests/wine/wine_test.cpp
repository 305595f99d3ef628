// vel.exe under Wine as a Windows user runs it: its folders are %APPDATA% and
// %LOCALAPPDATA% of a temporary profile, its peers the fake servers on
// 127.0.0.1, its console a pseudo-terminal. One Wine server stays up for all
// the runs; a run takes a second or two once Wine is warm.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/buildinfo.h"
#include "encoding/encoding.h"
#include "support/stamp.h"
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
    fs::create_directories(LinuxHome());
    support::EnvMap env{{"PATH", "/usr/bin:/bin"},
                        {"HOME", LinuxHome().string()},
                        {"WINEPREFIX", (BuildDir() / "wine").string()},
                        {"WINEDEBUG", "-all"}};
    // A server left by an earlier step (the smoke's) ends first. Ours ends by
    // itself 20 seconds after the last program. Its first program starts Wine's
    // own services, which keep that program's standard streams open for as
    // long as the server lives: they get the null device, or every later run
    // would wait for their end; so does the server itself.
    const std::string script =
        "exec </dev/null >/dev/null 2>&1;"
        " for i in 1 2 3 4 5 6 7 8 9 10; do /usr/lib/wine/wineserver -w; /usr/lib/wine/wineserver -p20 && break;"
        " sleep 1; done; exec \"$0\" \"$1\" --version";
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
  // The two Windows runs and the Linux one.
  for (int i = 0; i < 3; ++i) {
    backend.Script("GET", "/my/projects", 200,
                   R"([{"id":"p1","slug":"shop","name":"Shop"},{"id":"p2","slug":"blog","name":"Blög"}])");
  }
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

// libcurl with Schannel as on Linux: a backend that acts on a request and
// closes without answering, once per request, after a GET left the
// connection open. The create's POST reaches it once and ends with the error
// naming it; a GET (the connection after the list) is sent again and answered.
TEST_F(Wine, ACreateWhoseAnswerIsLostIsSentOnce) {
  const std::string create = "/my/organizations/o1/workspaces/create-workspace";
  const std::string connection = "/my/workspaces/w1/connection";
  const support::EnvMap env{{"VEL_API_KEY", "k"}, {"VEL_ORG_ID", "o1"}};
  auto count = [](const FakeServer& server, const std::string& path) {
    std::size_t n = 0;
    for (const auto& r : server.Requests()) n += r.path == path ? 1 : 0;
    return n;
  };

  FakeServer created;
  created.Script("GET", "/auth/me", 200, kUser);
  created.DropFirst("POST", create, 200, R"({"workspace":{"id":"w9","name":"Dev box"}})");
  support::EnvMap createEnv = env;
  createEnv["VEL_BACKEND_URL"] = created.URL();
  auto lost = Vel({"platform", "workspaces", "create"}, home, createEnv);
  EXPECT_EQ(lost.status, 1);
  EXPECT_EQ(lost.out, "");
  const std::string named = kErr + "Post \"" + created.URL() + create + "\": ";
  EXPECT_EQ(lost.err.substr(0, named.size()), named) << lost.err;
  EXPECT_EQ(count(created, "/auth/me"), 1u);
  EXPECT_EQ(count(created, create), 1u);

  FakeServer read;
  read.Script("GET", "/my/workspaces", 200, R"([{"id":"w1","name":"Dev"}])");
  read.DropFirst("GET", connection, 200, R"({"workspaceId":"w1","port":22})");
  support::EnvMap readEnv = env;
  readEnv["VEL_BACKEND_URL"] = read.URL();
  auto repeated = Vel({"platform", "workspaces", "get", "w1"}, home, readEnv);
  EXPECT_EQ(repeated.status, 0) << repeated.err;
  EXPECT_EQ(count(read, connection), 2u);
}

// The tool server over its standard streams: the answers are those of the
// Linux build, line for line, with the sign-in taken from %APPDATA%; the
// background check beside it keeps its stamp in %LOCALAPPDATA%\vel.
TEST_F(Wine, ToolServer) {
  FakeServer backend;
  // The Linux run may end before its call reaches the backend.
  backend.Always("GET", "/auth/me", 200, kUser);
  backend.Always("GET", "/my/account/profile", 200, R"({"is_system_admin":true})");
  backend.Script("GET", "/vel-cli-version.json", 200, R"({"version":"999.0.0","build":1})");
  ASSERT_EQ(Vel({"login", "--api-key", "key-4", "--backend-url", backend.URL(), "--org-slug", "acme"}, home).status, 0);

  const std::string requests =
      R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18","capabilities":{},)"
      R"("clientInfo":{"name":"wine-test","version":"1"}}})"
      "\n"
      R"({"jsonrpc":"2.0","method":"notifications/initialized"})"
      "\n"
      R"({"jsonrpc":"2.0","id":2,"method":"tools/list"})"
      "\n"
      R"({"jsonrpc":"2.0","id":3,"method":"tools/call","params":{"name":"platform_whoami","arguments":{}}})"
      "\n";
  const support::EnvMap check{{"VEL_CLI_DISABLE_AUTO_UPDATE", "0"},
                              {"VEL_CLI_VERSION_URL", backend.URL() + "/vel-cli-version.json"}};
  auto server = StartVel({"mcp", "serve"}, home, check);
  ASSERT_TRUE(server->Send(requests));
  // Three answers, and the background check's notice, before the input ends.
  const std::string notice = support::kInfo + "A new vel CLI release is available (999.0.0-1, current " + Label() +
                             "). Run: vel cli-update update-now\n";
  const bool answered = server->Pump(
      [&](const std::string& out) {
        return std::count(out.begin(), out.end(), '\n') >= 3 && server->err.find(notice) != std::string::npos;
      },
      120s);
  EXPECT_TRUE(answered) << "stdout:\n" << server->out << "\nstderr:\n" << server->err;
  auto end = server->Finish("", 120s);
  EXPECT_EQ(end.status, 0) << end.err;

  auto linux = LinuxVel({"mcp", "serve"},
                        {{"VEL_API_KEY", "key-4"}, {"VEL_BACKEND_URL", backend.URL()}, {"VEL_ORG_SLUG", "acme"}}, requests);
  EXPECT_EQ(linux.status, 0) << linux.err;
  // The answers to initialize and tools/list as the Linux build gives them (its
  // input ends at once, before the call has been answered).
  auto firstTwo = [](const std::string& out) {
    std::size_t second = out.find('\n', out.find('\n') + 1);
    return second == std::string::npos ? out : out.substr(0, second + 1);
  };
  EXPECT_TRUE(firstTwo(end.out) == firstTwo(linux.out)) << "Windows:\n" << end.out << "\nLinux:\n" << linux.out;
  EXPECT_NE(end.out.find(R"("isSystemAdmin":true)"), std::string::npos) << end.out;
  EXPECT_NE(end.out.find(R"("name":"platform_workspaces_status")"), std::string::npos) << end.out;

  const std::string stamp = support::ReadFile(home.LocalAppData() / "vel" / "update-check.state");
  EXPECT_TRUE(support::IsSecondsStamp(stamp)) << stamp;
}

// The self-update on Windows: the platform key windows_amd64 picks the
// release file, and the running vel.exe is moved aside (Windows does not let
// it be overwritten) before the new one takes its place.
TEST_F(Wine, CliUpdateReplacesTheRunningExe) {
  FakeServer host;
  const std::string original = support::ReadFile(Exe());
  const fs::path bin = home.Root() / "bin";
  support::WriteFile(bin / "vel.exe", original, 0755);
  // Release n: this same program with bytes of its own after the image, which Windows ignores.
  auto publish = [&](int n) {
    const std::string payload = original + "\nrelease " + std::to_string(n) + "\n";
    const std::string label = "999.0.0-" + std::to_string(n);
    host.On("GET", "/releases/" + label + "/vel-windows-amd64.exe", [payload](const support::LoggedRequest&) {
      return support::Reply{200, payload, {{"Content-Type", "application/octet-stream"}}};
    });
    const std::string manifest = R"({"version":"999.0.0","build":)" + std::to_string(n) +
                                 R"(,"sha256":{"windows_amd64":")" + encoding::SHA256Hex(payload).value() + R"("}})";
    host.On("GET", "/vel-cli-version.json",
            [manifest](const support::LoggedRequest&) { return support::Reply{200, manifest, {}}; });
    return payload;
  };
  const support::EnvMap env{{"VEL_CLI_VERSION_URL", host.URL() + "/vel-cli-version.json"},
                            {"VEL_CLI_RELEASE_BASE_URL", host.URL() + "/releases/"}};
  auto listing = [&] {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(bin)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  };

  const std::string first = publish(1);
  auto check = wine::Run(bin / "vel.exe", {"cli-update", "check"}, home, env);
  EXPECT_EQ(check.status, 0) << check.err;
  EXPECT_EQ(check.err, support::kInfo + "Update available: 999.0.0-1 (current " + Label() + ")\n");

  auto update = wine::Run(bin / "vel.exe", {"cli-update", "update-now"}, home, env);
  ASSERT_EQ(update.status, 0) << update.err;
  EXPECT_EQ(update.err, support::kInfo + "Downloading vel 999.0.0-1 from " + host.URL() +
                            "/releases/999.0.0-1/vel-windows-amd64.exe...\n" + kOK + "Updated vel CLI to 999.0.0-1.\n");
  EXPECT_TRUE(support::ReadFile(bin / "vel.exe") == first) << "vel.exe is not the release";
  // The backup of the running program stays until the next update.
  EXPECT_EQ(listing(), (std::vector<std::string>{"vel.exe", "vel.exe.old"}));
  EXPECT_TRUE(support::ReadFile(bin / "vel.exe.old") == original);
  auto fresh = wine::Run(bin / "vel.exe", {"--version"}, home);
  EXPECT_EQ(fresh.out, "vel version " + Label() + "\n") << fresh.err;

  // The next update, run by the installed release, replaces the old backup.
  const std::string second = publish(2);
  auto again = wine::Run(bin / "vel.exe", {"cli-update", "update-now"}, home, env);
  ASSERT_EQ(again.status, 0) << again.err;
  EXPECT_TRUE(support::ReadFile(bin / "vel.exe") == second) << "vel.exe is not the second release";
  EXPECT_EQ(listing(), (std::vector<std::string>{"vel.exe", "vel.exe.old"}));
  EXPECT_TRUE(support::ReadFile(bin / "vel.exe.old") == first);
}

// A Windows user whose profile folder is C:\Users\Jürgen or C:\Users\日本 (names
// no ANSI code page holds whole): the sign-in's files in that %APPDATA%, whoami
// reading them, and the self-update of a vel.exe installed in that profile.
TEST_F(Wine, ProfileFolderOutsideASCII) {
  const std::string original = support::ReadFile(Exe());
  for (const char* user : {"Jürgen", "日本"}) {
    SCOPED_TRACE(user);
    WinHome named(user);
    FakeServer backend;
    backend.Script("GET", "/auth/me", 200, kUser);
    auto login = Vel({"login", "--api-key", "key-1", "--backend-url", backend.URL(), "--org-slug", "acme"}, named);
    ASSERT_EQ(login.status, 0) << login.err;
    const std::string vel = std::string(user) + "/AppData/Roaming/vel/";
    EXPECT_EQ(named.Files(), (std::vector<std::string>{vel + "gitops-sops-credentials.json", vel + "profiles.json",
                                                       vel + "state.lock"}));
    auto who = Vel({"whoami"}, named);
    ASSERT_EQ(who.status, 0) << who.err;
    EXPECT_EQ(who.out, "User: Ann Lee (ann@example.com)\nOrganization: acme ()\nBackend: " + backend.URL() + "\n");

    const fs::path installed = named.LocalAppData() / "Programs" / "vel" / "vel.exe";
    support::WriteFile(installed, original, 0755);
    const std::string payload = original + "\nrelease 1\n";
    backend.On("GET", "/releases/999.0.0-1/vel-windows-amd64.exe", [payload](const support::LoggedRequest&) {
      return support::Reply{200, payload, {{"Content-Type", "application/octet-stream"}}};
    });
    backend.Script("GET", "/vel-cli-version.json", 200,
                   R"({"version":"999.0.0","build":1,"sha256":{"windows_amd64":")" +
                       encoding::SHA256Hex(payload).value() + R"("}})");
    auto update = wine::Run(installed, {"cli-update", "update-now"}, named,
                            {{"VEL_CLI_VERSION_URL", backend.URL() + "/vel-cli-version.json"},
                             {"VEL_CLI_RELEASE_BASE_URL", backend.URL() + "/releases/"}});
    ASSERT_EQ(update.status, 0) << update.err;
    EXPECT_TRUE(support::ReadFile(installed) == payload) << "vel.exe is not the release";
    EXPECT_TRUE(support::ReadFile(installed.parent_path() / "vel.exe.old") == original);
  }
}

// Started by a double click, the tool explains itself and keeps its console
// open for a moment; its parent is then the Explorer (here the launcher under
// that name).
TEST_F(Wine, StartedFromTheExplorer) {
  const fs::path explorer = home.Root() / "windows" / "explorer.exe";
  fs::create_directories(explorer.parent_path());
  fs::copy_file(Launcher(), explorer);
  const auto started = std::chrono::steady_clock::now();
  auto r = RunFrom(explorer, {}, home);
  const auto took = std::chrono::steady_clock::now() - started;
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "This is a command line tool.\n\nYou need to open cmd.exe and run it from there.\n");
  EXPECT_GE(took, 4500ms);
}

}  // namespace
}  // namespace vel::wine
