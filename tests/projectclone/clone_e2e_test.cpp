// vel platform projects clone through the binary: the fake backend names the
// project's repositories, and git clones them over HTTPS from git's own
// http-backend, which accepts only the token's header.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "core/strings.h"
#include "encoding/encoding.h"
#include "support/git_server.h"
#include "support/support.h"

namespace vel {
namespace {

namespace fs = std::filesystem;
using support::RunResult;

// Every check below searches outputs, repository configs and command lines for this exact text, so
// it has to be distinctive enough never to turn up by accident.
const std::string kToken = "glpat-e2e-Secret-7";
// The HTTP Basic credential, user oauth2 and the token as password, that the HTTPS server accepts.
// Checks look for this encoded form as well as the raw token, since either one would expose it.
const std::string kBasic = encoding::Base64Std("oauth2:" + kToken);

// Three repositories: app sits under the group path, ui names its own gitlabPath outside the
// group, and local-configuration carries no type. The expected output clones ui into
// packages/project/npm/ui and the other two by name.
const char* kPayload = R"({"gitlabGroupPath": "acme/shop", "repositories": [
  {"name": "app", "componentType": "app", "techStack": "flutter"},
  {"name": "ui", "componentType": "package", "techStack": "npm", "gitlabPath": "acme/packages/npm/ui"},
  {"name": "local-configuration"}
]})";

// Each test gets its own home, remote directory, workspace, fake backend and HTTPS git server. The
// server serves the bare repositories created under remotes.
class CloneE2E : public ::testing::Test {
 protected:
  // Skips rather than fails when the binary or openssl is absent. The bare repositories are seeded
  // before the server is started on their directory.
  void SetUp() override {
    if (support::VelBinary().empty()) GTEST_SKIP() << "VEL_BINARY is not set";
    if (::access("/usr/bin/openssl", X_OK) != 0) GTEST_SKIP() << "no openssl command";
    // Bare paths match kPayload: the group path plus the name, or ui's own gitlabPath.
    Seed("acme/shop/app.git", {{"README.md", "app\n"}});
    Seed("acme/packages/npm/ui.git", {{"index.js", "export {}\n"}});
    Seed("acme/shop/local-configuration.git", {{"settings.env", "A=1\n"}, {"editor/config.json", "{}\n"}});
    // The server takes only this one Authorization header, so a clone gets through only when the
    // binary sends the issued token.
    git = std::make_unique<support::GitHTTPSServer>(remotes.Path(), "Basic " + kBasic);
    ASSERT_EQ(git->StartError(), "");
    // The throwaway certificate is trusted through git's own setting.
    support::WriteFile(home.Home() / ".gitconfig", "[http]\n\tsslCAInfo = " + git->CertificateFile().string() + "\n");
    // Always answers every request the same way. The one listed project resolves to acme/shop, so
    // acme/other in CommandFailures finds nothing.
    backend.Always("GET", "/my/projects", 200,
                   R"([{"id": "p1", "name": "Shop", "slug": "shop", "organizationSlug": "acme", "accessLevel": "owner"}])");
    backend.Always("GET", "/my/local-app/projects/p1/clone-repositories", 200, kPayload);
    // The origin carries a trailing slash, yet Url() joins with a single slash. The stored remote
    // URLs checked below must therefore not keep the slash doubled.
    backend.Always("GET", "/auth/gitlab/config", 200, R"({"webOrigin": ")" + git->Origin() + R"(/"})");
    // The handler reads issued at request time, not when SetUp runs. A test that sets issued
    // before running vel, as ARefusedTokenNeverShows does, gets its own token.
    backend.On("POST", "/my/gitlab-tokens/ensure-native-app", [this](const support::LoggedRequest&) {
      return support::Reply{200, R"({"token": ")" + issued + R"("})", {}};
    });
  }

  // A minimal environment for the fixture's git: a fixed PATH, the temporary HOME, no system
  // config, and a fixed identity so commits succeed on any machine.
  support::EnvMap GitEnv() const {
    return {{"PATH", "/usr/bin:/bin"}, {"HOME", home.Home().string()}, {"GIT_CONFIG_NOSYSTEM", "1"},
            {"GIT_AUTHOR_NAME", "t"}, {"GIT_AUTHOR_EMAIL", "t@example.test"}, {"GIT_COMMITTER_NAME", "t"},
            {"GIT_COMMITTER_EMAIL", "t@example.test"}};
  }
  // Returns trimmed stdout. A failing git call marks the test failed but lets it go on.
  std::string Git(const std::vector<std::string>& args, const fs::path& dir) {
    RunResult r = support::RunBinary("/usr/bin/git", args, GitEnv(), "", std::chrono::seconds(60), dir.string());
    EXPECT_EQ(r.status, 0) << "git " << core::Join(args, " ") << ": " << r.err;
    return core::TrimSpace(r.out);
  }
  // A bare repository with one commit of these files on main.
  void Seed(const std::string& rel, const std::vector<std::pair<std::string, std::string>>& files) {
    fs::path bare = remotes / rel;
    fs::create_directories(bare);
    // The bare repository's initial branch is main, so clones check out main, which the HEAD
    // checks expect.
    Git({"init", "-q", "--bare", "-b", "main", bare.string()}, remotes.Path());
    support::TempDir work{"vel-seed-"};
    Git({"init", "-q", "-b", "main", work.Str()}, work.Path());
    for (const auto& [name, content] : files) support::WriteFile(work / name, content);
    Git({"add", "-A"}, work.Path());
    Git({"commit", "-q", "-m", "seed"}, work.Path());
    // Pushes straight to the bare path, so no remote has to be configured in the throwaway work
    // tree.
    Git({"push", "-q", bare.string(), "main"}, work.Path());
  }
  // A new commit on the remote's main.
  void PushChange(const std::string& rel, const std::string& file) {
    support::TempDir work{"vel-push-"};
    // Clones by filesystem path, going around the HTTPS server, so the change never passes through
    // the server.
    Git({"clone", "-q", (remotes / rel).string(), work.Str()}, work.Path());
    support::WriteFile(work / file, "new\n");
    Git({"add", "-A"}, work.Path());
    Git({"commit", "-q", "-m", "change"}, work.Path());
    Git({"push", "-q", "origin", "main"}, work.Path());
  }

  // Starts from the home's environment and overrides the backend, key, organisation and workspace.
  // With VEL_WORKSPACE_ROOT set, the project lands at Project().
  support::EnvMap VelEnv() const {
    support::EnvMap env = home.Env();
    for (const auto& [k, v] : support::EnvMap{{"VEL_BACKEND_URL", backend.URL()}, {"VEL_API_KEY", "k"},
                                              {"VEL_ORG_ID", "o1"}, {"VEL_WORKSPACE_ROOT", workspace.Str()}}) {
      env[k] = v;
    }
    return env;
  }
  // Always clones acme/shop, and any extra flags follow the positional argument.
  RunResult Vel(std::vector<std::string> extra = {}) {
    std::vector<std::string> args = {"platform", "projects", "clone", "acme/shop"};
    args.insert(args.end(), extra.begin(), extra.end());
    return support::RunBinary(support::VelBinary(), args, VelEnv(), "", std::chrono::seconds(120));
  }

  fs::path Project() const { return workspace.Path() / "acme" / "shop"; }
  std::string Url(const std::string& rel) const { return git->Origin() + "/" + rel + ".git"; }

  // Neither the token nor its header may be kept in a repository.
  void ExpectNoTokenStored(const fs::path& repo) {
    // Besides the raw and encoded token, no http extraheader entry of any casing may remain. Git
    // config keys ignore case.
    std::string config = support::ReadFile(repo / ".git" / "config");
    EXPECT_EQ(config.find(kToken), std::string::npos) << config;
    EXPECT_EQ(config.find(kBasic), std::string::npos) << config;
    EXPECT_EQ(core::ToLowerASCII(config).find("extraheader"), std::string::npos) << config;
  }

  support::TempHome home;
  support::TempDir remotes{"vel-remotes-"};
  support::TempDir workspace{"vel-ws-"};
  support::FakeServer backend;
  std::unique_ptr<support::GitHTTPSServer> git;
  std::string issued = kToken;  // the backend's native-app token
};

TEST_F(CloneE2E, CloneThenUpdateThenSkipLocalChanges) {
  RunResult first = Vel();
  ASSERT_EQ(first.status, 0) << first.err;
  // Compares stdout up to the setup section. The clone lines follow kPayload's order.
  EXPECT_EQ(first.out.substr(0, first.out.find("Richte")),
            "Klonen: acme/shop/app -> app\n"
            "Klonen: acme/packages/npm/ui -> packages/project/npm/ui\n"
            "Klonen: acme/shop/local-configuration -> local-configuration\n");
  // The setup links each top-level entry of local-configuration into the project root. The reads
  // of settings.env and editor/config.json below go through those links.
  const std::string tail = "Richte lokale Konfigurations-Links ein...\n"
                           "OK editor -> local-configuration/editor\n"
                           "OK settings.env -> local-configuration/settings.env\n";
  EXPECT_TRUE(first.out.ends_with(tail)) << first.out;
  // The success message goes to stderr, not stdout.
  EXPECT_EQ(first.err, "\u2705 Project cloned to " + Project().string() + ".\n");
  const fs::path hooks = home.Home() / ".config/velmora/git-hooks";
  // Cloning also installs the shared hooks directory, and each repository's core.hooksPath points
  // at it below.
  EXPECT_TRUE(fs::exists(hooks / "pre-commit"));

  const std::pair<const char*, const char*> repos[] = {
      {"app", "acme/shop/app"}, {"packages/project/npm/ui", "acme/packages/npm/ui"},
      {"local-configuration", "acme/shop/local-configuration"}};
  for (const auto& [rel, remote] : repos) {
    SCOPED_TRACE(rel);
    // The stored origin is the plain URL, with no credentials in it.
    EXPECT_EQ(Git({"config", "--get", "remote.origin.url"}, Project() / rel), Url(remote));
    EXPECT_EQ(Git({"rev-parse", "--abbrev-ref", "HEAD"}, Project() / rel), "main");
    EXPECT_EQ(Git({"config", "--get", "core.hooksPath"}, Project() / rel), hooks.string());
    ExpectNoTokenStored(Project() / rel);
  }
  EXPECT_EQ(support::ReadFile(Project() / "app/README.md"), "app\n");
  EXPECT_EQ(support::ReadFile(Project() / "settings.env"), "A=1\n");
  EXPECT_EQ(support::ReadFile(Project() / "editor/config.json"), "{}\n");
  // A non-empty list proves requests reached the server. Each one must have carried exactly the
  // expected header.
  auto seen = git->Authorizations();
  ASSERT_FALSE(seen.empty());
  for (const auto& a : seen) EXPECT_EQ(a, "Basic " + kBasic);

  // The second run fast-forwards what changed on the remote.
  PushChange("acme/shop/app.git", "CHANGELOG.md");
  // All three repositories report updated, although only app changed on the remote. Every existing
  // clean clone gets this action.
  RunResult second = Vel({"--json"});
  ASSERT_EQ(second.status, 0) << second.err;
  EXPECT_EQ(second.out, "{\n"
                        "  \"projectPath\": \"" + Project().string() + "\",\n"
                        "  \"repositories\": [\n"
                        "    {\n      \"name\": \"app\",\n      \"path\": \"app\",\n      \"action\": \"updated\"\n    },\n"
                        "    {\n      \"name\": \"ui\",\n      \"path\": \"packages/project/npm/ui\",\n"
                        "      \"action\": \"updated\"\n    },\n"
                        "    {\n      \"name\": \"local-configuration\",\n      \"path\": \"local-configuration\",\n"
                        "      \"action\": \"updated\"\n    }\n"
                        "  ]\n"
                        "}\n");
  EXPECT_EQ(support::ReadFile(Project() / "app/CHANGELOG.md"), "new\n");
  ExpectNoTokenStored(Project() / "app");

  // A modified tracked file keeps the repository as it is.
  support::WriteFile(Project() / "packages/project/npm/ui/index.js", "mine\n");
  PushChange("acme/packages/npm/ui.git", "more.js");
  // ui now has a modified tracked file. It is reported as skipped with a reason, the local edit
  // stays, and the remote's new file is not brought into the tree.
  RunResult third = Vel({"--json", "--skip-setup"});
  ASSERT_EQ(third.status, 0) << third.err;
  EXPECT_NE(third.out.find("      \"action\": \"skipped\",\n      \"reason\": \"local changes\"\n"), std::string::npos)
      << third.out;
  EXPECT_EQ(support::ReadFile(Project() / "packages/project/npm/ui/index.js"), "mine\n");
  EXPECT_FALSE(fs::exists(Project() / "packages/project/npm/ui/more.js"));
}

// The server refuses the wrong token, so git clone fails with status 128.
TEST_F(CloneE2E, ARefusedTokenNeverShows) {
  const std::string wrong = "glpat-wrong-Secret-9";
  issued = wrong;
  RunResult r = Vel();
  EXPECT_EQ(r.status, 1);
  // The error names the failing repository and git's exit status.
  EXPECT_TRUE(r.err.starts_with("\u274C app: clone: exit status 128: ")) << r.err;
  // Neither form of the refused token may show in either stream.
  for (const std::string& secret : {wrong, encoding::Base64Std("oauth2:" + wrong)}) {
    EXPECT_EQ(r.out.find(secret), std::string::npos);
    EXPECT_EQ(r.err.find(secret), std::string::npos);
  }
  // Only app's line is printed, so the command stops at the first failed clone.
  EXPECT_EQ(r.out, "Klonen: acme/shop/app -> app\n");
}

TEST_F(CloneE2E, CommandFailures) {
  // The key is set, but the backend lists no acme/other. With --json, stdout stays empty and the
  // error goes to stderr.
  RunResult unknown = support::RunVel({"platform", "projects", "clone", "acme/other", "--json"}, home,
                                      {{"VEL_BACKEND_URL", backend.URL()}, {"VEL_API_KEY", "k"}});
  EXPECT_EQ(unknown.status, 1);
  EXPECT_EQ(unknown.out, "");
  EXPECT_EQ(unknown.err, "\u274C project \"acme/other\" not found\n");

  // Without an API key, the command refuses before contacting anything.
  RunResult signedOut = support::RunVel({"platform", "projects", "clone", "acme/shop"}, home,
                                        {{"VEL_BACKEND_URL", backend.URL()}});
  EXPECT_EQ(signedOut.status, 1);
  EXPECT_EQ(signedOut.err, "\u274C not logged in \u2014 run: vel login or vel login --api-key <key>\n");

  RunResult noArg = support::RunVel({"platform", "projects", "clone"}, home);
  EXPECT_EQ(noArg.status, 1);
  EXPECT_TRUE(noArg.err.starts_with("Error: accepts 1 arg(s), received 0\n")) << noArg.err;
  // None of the three runs created the project folder in the fixture's workspace.
  EXPECT_FALSE(fs::exists(workspace / "acme"));
}

// The progress lines reach the pipe as each clone starts, not in one block
// when the command ends: a reader stamps each line's arrival while the slowed
// server answers every request after a pause.
TEST_F(CloneE2E, ProgressLinesArriveWhileTheClonesRun) {
  // Every server answer waits 150 ms, so each clone takes several hundred milliseconds.
  constexpr auto kDelay = std::chrono::milliseconds(150);
  git->SetDelay(kDelay);
  using Clock = std::chrono::steady_clock;
  support::Child vel(support::VelBinary(), {"platform", "projects", "clone", "acme/shop", "--skip-setup"}, VelEnv());
  ASSERT_TRUE(vel.Started()) << vel.StartError();
  vel.CloseInput();
  std::vector<std::pair<std::string, Clock::time_point>> lines;
  std::size_t taken = 0;
  vel.Pump(
      [&](const std::string& out) {
        // taken survives across callbacks, and out holds all stdout so far. Each complete line is
        // stamped once, when it first appears, while a partial line waits for its newline.
        for (std::size_t nl; (nl = out.find('\n', taken)) != std::string::npos; taken = nl + 1) {
          lines.emplace_back(out.substr(taken, nl - taken), Clock::now());
        }
        // Returning false keeps pumping until both streams end or 120 s pass.
        return false;  // to the end of both streams
      },
      std::chrono::seconds(120));
  const Clock::time_point ended = Clock::now();
  ASSERT_EQ(vel.Wait(std::chrono::seconds(10)), 0) << vel.err;
  const char* want[] = {"Klonen: acme/shop/app -> app", "Klonen: acme/packages/npm/ui -> packages/project/npm/ui",
                        "Klonen: acme/shop/local-configuration -> local-configuration"};
  ASSERT_EQ(lines.size(), std::size(want)) << vel.out;
  // Each clone waits for at least two answers of the server before the next line.
  for (std::size_t i = 0; i < lines.size(); ++i) {
    SCOPED_TRACE(want[i]);
    EXPECT_EQ(lines[i].first, want[i]);
    // The last line is measured against the moment the pump returned.
    const Clock::time_point next = i + 1 < lines.size() ? lines[i + 1].second : ended;
    // A gap of at least kDelay means the line was written before its clone's requests ran. A line
    // held back until exit would show gaps near zero.
    EXPECT_GE(next - lines[i].second, kDelay);
  }
}

// Ctrl+C in the middle of the clone (SIGINT to the whole process group, as a
// console sends it): the lines written before it have arrived.
TEST_F(CloneE2E, AnInterruptKeepsTheLinesWrittenBeforeIt) {
  // A longer delay keeps the clone of app in progress while the signal is sent.
  git->SetDelay(std::chrono::milliseconds(300));
  support::Child vel(support::VelBinary(), {"platform", "projects", "clone", "acme/shop", "--skip-setup"}, VelEnv());
  ASSERT_TRUE(vel.Started()) << vel.StartError();
  // git makes the folder once the line for it has been written.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  // Polls every 10 ms for up to 60 s.
  while (!fs::exists(Project() / "app") && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(fs::exists(Project() / "app"));
  // A negative pid signals the whole process group with that id, so vel and its git children get
  // SIGINT together.
  ASSERT_EQ(::kill(-vel.Pid(), SIGINT), 0);
  RunResult r = vel.Finish("", std::chrono::seconds(60));
  // 128 + SIGINT, which is 130, is the status vel is expected to exit with on the interrupt.
  EXPECT_EQ(r.status, 128 + SIGINT) << r.err;
  EXPECT_TRUE(r.out.starts_with("Klonen: acme/shop/app -> app\n")) << r.out;
}

// A process's command line; empty once it has gone (reading a vanished
// process's file fails, and the stream would throw).
std::string CommandLineOf(const fs::path& proc) {
  try {
    std::ifstream in(proc / "cmdline", std::ios::binary);
    // cmdline holds the arguments separated by NUL bytes. A search for the token still matches
    // inside any single argument.
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  } catch (const std::exception&) {
    return "";
  }
}

// Every command line on the machine, read while a slowed clone runs, and
// none holds the token or its header.
TEST_F(CloneE2E, TokenOnNoCommandLine) {
  git->SetDelay(std::chrono::milliseconds(150));
  // Set by the worker once vel has returned, which ends the scan loop.
  std::atomic<bool> done{false};
  RunResult r;
  // Joined on every way out, or a failure here would end the whole program.
  std::jthread run([&] {
    r = Vel({"--skip-setup"});
    done = true;
  });
  int gitSeen = 0;
  std::vector<std::string> leaks;
  while (!done) {
    std::error_code ec;
    // The error_code overloads end a pass quietly when /proc cannot be read or an entry vanishes
    // mid-scan.
    for (fs::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
      const std::string name = it->path().filename().string();
      // Only numeric entries in /proc are processes.
      if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
      const std::string cmdline = CommandLineOf(it->path());
      // Counting git's transport or clone processes proves the scan overlapped the clones. Without
      // any sightings, an empty leak list would prove nothing.
      if (cmdline.find("remote-https") != std::string::npos || cmdline.find("clone") != std::string::npos) ++gitSeen;
      if (cmdline.find(kToken) != std::string::npos || cmdline.find(kBasic) != std::string::npos) {
        leaks.push_back(cmdline);
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // Joined before r is read, so the worker's write to r is complete.
  run.join();
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_GT(gitSeen, 0);
  EXPECT_TRUE(leaks.empty()) << leaks.front();
}

}  // namespace
}  // namespace vel
