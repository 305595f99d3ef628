// `vel tools`, `vel bootstrap` and `vel doctor` through the binary, in
// fixture repositories, with stand-in programs first on PATH and a release
// host for sops on loopback.
#include <gtest/gtest.h>

#include <csignal>

#include <chrono>
#include <filesystem>
#include <thread>
#include <string>
#include <vector>

#include "encoding/encoding.h"
#include "executil/executil.h"
#include "platform/platform.h"
#include "support/support.h"

namespace vel {
namespace {

namespace fs = std::filesystem;
using support::EnvMap;
using support::RunResult;
using support::TempHome;

using support::kInfo;
using support::kWarn;
using support::kOK;
// Prefix of every error line in the expectations below, next to the info, warning and OK prefixes
// from support.
const std::string kError = "\u274C ";

// A developer: a temporary home, a repository in it and a folder of stand-in
// programs that is the whole PATH (git passes through to the real one).
class Workstation : public ::testing::Test {
 protected:
  // git is looked up on the test's own PATH before runs replace PATH with Bin(), and a wrapper
  // that logs and then execs the real git is written, so that the repository fixtures and vel's
  // own git calls keep working.
  void SetUp() override {
    if (support::VelBinary().empty()) GTEST_SKIP() << "VEL_BINARY is not set";
    fs::create_directories(Bin());
    auto git = executil::SystemRunner().LookPath("git");
    ASSERT_TRUE(git) << "git is needed for the repository fixtures";
    Program("git", "exec " + *git + " \"$@\"");
    auto init = support::RunBinary(*git, {"init", "-q", Repo().string()}, home.Env());
    ASSERT_EQ(init.status, 0) << init.err;
  }

  fs::path Bin() const { return home.Home() / "fake-bin"; }
  fs::path Repo() const { return home.Home() / "repo"; }
  fs::path Log(const std::string& tool) const { return home.Home() / (tool + ".log"); }
  // Folder under the temporary home where vel installs tools; the sops tests check its contents
  // and the doctor shows paths inside it.
  fs::path Managed() const { return home.Home() / ".local" / "share" / "vel" / "tools"; }

  // A stand-in that records its arguments, one run per line, then runs body.
  void Program(const std::string& name, const std::string& body = "exit 0") {
    // The script appends "$*" to its log, one line per call, before running body; mode 0755 makes
    // it executable.
    support::WriteFile(Bin() / name,
                       "#!/bin/sh\necho \"$*\" >> '" + Log(name).string() + "'\n" + body + "\n", 0755);
  }
  std::string Calls(const std::string& tool) const {
    // No log means the program was never called, which reads as an empty string.
    return fs::exists(Log(tool)) ? support::ReadFile(Log(tool)) : "";
  }
  void RunLocal(const std::string& json) { support::WriteFile(Repo() / ".velmora" / "run-local.json", json); }

  // PATH is only Bin(), so any tool not written with Program is missing for the run; extra is
  // applied last and can override any key.
  EnvMap Env(const EnvMap& extra = {}) const {
    EnvMap env = home.Env();
    env["PATH"] = Bin().string();
    for (const auto& [k, v] : extra) env[k] = v;
    return env;
  }
  RunResult Vel(const std::vector<std::string>& args, const EnvMap& extra = {}, const std::string& input = {}) {
    // Input is piped, so stdin is not a terminal for the run.
    return support::RunBinary(support::VelBinary(), args, Env(extra), input, std::chrono::seconds(60), Repo().string());
  }
  // The typed text goes through a terminal, so the run takes the interactive prompt path.
  RunResult VelOnTerminal(const std::vector<std::string>& args, const std::string& typed, const EnvMap& extra = {}) {
    return support::RunOnTerminal(support::VelBinary(), args, Env(extra), typed, std::chrono::seconds(60),
                                  Repo().string());
  }

  TempHome home;
};

// The release host serves a stand-in sops whose digest the run is told.
class EnsureSops : public Workstation {
 protected:
  void SetUp() override {
    Workstation::SetUp();
    // Only this one path answers, and it answers with body.
    server.On("GET", "/rel/v3.9.4/" + Asset(), [this](const support::LoggedRequest&) {
      return support::Reply{200, body, {{"Content-Type", "application/octet-stream"}}};
    });
  }
  // The architecture part follows platform::Arch() of the host while the system part is fixed to
  // linux.
  std::string Asset() const { return "sops-v3.9.4.linux." + std::string(platform::Arch()); }
  EnvMap Release() const {
    // The digest is that of body, so the served file passes the run's checksum check.
    return {{"VEL_SOPS_RELEASE_BASE_URL", server.URL() + "/rel"}, {"VEL_SOPS_SHA256", encoding::SHA256Hex(body).value()}};
  }
  std::string Plan() const { return "download sops 3.9.4 for Linux into " + Managed().string(); }
  std::string Url() const { return server.URL() + "/rel/v3.9.4/" + Asset(); }
  // Exact stderr after a successful install: the download, the install path, the PATH hint and the
  // ready line.
  std::string InstalledLines() const {
    return kInfo + "Downloading " + Url() + "\n" + kInfo + "Installed sops to " + (Managed() / "sops").string() +
           "\n" + kWarn + "Add " + Managed().string() +
           " to your PATH or restart the terminal so `sops` is found globally.\n" + kOK + "sops is ready.\n";
  }

  std::string body = "#!/bin/sh\necho 'sops 3.9.4'\n";
  support::FakeServer server;
};

TEST_F(EnsureSops, CheckOnly) {
  // --check never downloads, even with --yes; a missing sops exits 1.
  auto r = Vel({"tools", "ensure-sops", "--check", "--yes"}, Release());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, kError + "sops is not installed\n");
  EXPECT_TRUE(server.Requests().empty());
  EXPECT_FALSE(fs::exists(Managed() / "sops"));

  support::WriteFile(Managed() / "sops", "#!/bin/sh\n", 0755);
  // With a file at Managed()/sops the check passes even without the release variables, and the
  // extra words are ignored.
  r = Vel({"tools", "ensure-sops", "--check", "extra", "words"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, kOK + "sops is available\n");
}

TEST_F(EnsureSops, WithoutATerminalNothingIsDownloaded) {
  const std::string refusal = kError + "tool 'sops' is required but not installed (" + Plan() +
                              "); run in a terminal: vel tools ensure-sops\n";
  // A piped "y" is not taken as an answer: without a terminal the run refuses and fetches nothing.
  auto r = Vel({"tools", "ensure-sops"}, Release(), "y\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, refusal);
  // The null device is a character device, but no terminal.
  r = support::RunBinary("/bin/sh", {"-c", "exec \"$0\" tools ensure-sops </dev/null", support::VelBinary()},
                         Env(Release()), "", std::chrono::seconds(60), Repo().string());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, refusal);
  EXPECT_TRUE(server.Requests().empty());

  // --yes installs without asking, so the piped "n" has no effect.
  r = Vel({"tools", "ensure-sops", "--yes"}, Release(), "n\n");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, kInfo + "Installing missing tool: sops (" + Plan() + ")\n" + InstalledLines());
  EXPECT_EQ(support::ReadFile(Managed() / "sops"), body);
  EXPECT_EQ(support::FileMode(Managed() / "sops"), support::ModeKept(Managed() / "sops", 0755));

  // Found now: nothing more is fetched.
  r = Vel({"tools", "ensure-sops", "--yes"}, Release());
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  // Still a single request in all: the second run found the installed file and did not download
  // again.
  EXPECT_EQ(server.Requests().size(), 1u);
}

TEST_F(EnsureSops, AnswersOnTheTerminal) {
  struct Case {
    const char* name;
    std::string typed;
    bool yes;
  };
  // y, yes, j and ja are accepted in any case and with surrounding spaces, also when input ends
  // right after them without a newline; a blank line, n and end of input decline.
  const Case cases[] = {
      {"y", "y\n", true},          {"yes", "yes\n", true},  {"j", "J\n", true},         {"ja", " ja \n", true},
      {"yes at the end of input", "yes\x04\x04", true},     {"blank", "\n", false},     {"no", "n\n", false},
      {"end of input", "\x04", false},
  };
  // The question has no trailing newline, so the install lines or the error follow it directly on
  // stderr.
  const std::string asked = kWarn + "Tool 'sops' is required for GitOps secrets but was not found.\n" + kInfo +
                            "Install method: " + Plan() + "\nInstall sops now? [y/N]: ";
  for (const auto& c : cases) {
    // Cleared before each case so that every case starts with sops missing and is asked again.
    fs::remove_all(Managed());
    auto r = VelOnTerminal({"tools", "ensure-sops"}, c.typed, Release());
    if (c.yes) {
      EXPECT_EQ(r.status, 0) << c.name << ": " << r.err;
      EXPECT_EQ(r.err, asked + InstalledLines()) << c.name;
      EXPECT_TRUE(fs::is_regular_file(Managed() / "sops")) << c.name;
    } else {
      EXPECT_EQ(r.status, 1) << c.name;
      EXPECT_EQ(r.err, asked + kError + "sops is required; installation declined\n") << c.name;
      EXPECT_FALSE(fs::exists(Managed() / "sops")) << c.name;
    }
  }
}

#ifndef _WIN32
// Ctrl-C or a terminate request while the asset comes in: the partial file
// goes, and the command ends with the signal's status as the update does.
TEST_F(EnsureSops, InterruptDuringAStalledDownloadLeavesNothing) {
  struct Case {
    int signal, status;
    std::string word;
  };
  // Each status is 128 plus the signal number: 2 for SIGINT gives 130, 15 for SIGTERM gives 143.
  const Case cases[] = {{SIGINT, 130, "interrupted"}, {SIGTERM, 143, "terminated"}};
  for (const auto& c : cases) {
    support::ShortBodyServer host(std::string(20000, 's'), 100000, /*stall=*/true);
    EnvMap env = Env({{"VEL_SOPS_RELEASE_BASE_URL", host.URL()}, {"VEL_SOPS_SHA256", std::string(64, 'a')}});
    support::Child child(support::VelBinary(), {"tools", "ensure-sops", "--yes"}, env,
                         support::ChildOptions{.cwd = Repo().string()});
    ASSERT_TRUE(child.Started()) << child.StartError();
    // Polls every 50 ms, up to 600 times (30 seconds), until the host has served the one request.
    for (int i = 0; i < 600 && host.Served() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_EQ(host.Served(), 1) << c.word;
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the bytes sent are written; then nothing comes
    // fs::is_empty throws on a missing path, so the folder has to exist for the final check to
    // mean anything.
    ASSERT_TRUE(fs::exists(Managed())) << c.word;
    ::kill(child.Pid(), c.signal);
    auto r = child.Finish("", std::chrono::seconds(30));
    EXPECT_EQ(r.status, c.status) << c.word << ": " << r.err;
    // The base URL here is host.URL() itself, so the path in the message has no /rel part.
    EXPECT_TRUE(r.err.ends_with(kError + "download " + host.URL() + "/v3.9.4/" + Asset() + ": " + c.word + "\n"))
        << r.err;
    EXPECT_TRUE(fs::is_empty(Managed())) << c.word << ": neither sops nor sops.download is left";
  }
}
#endif

// The script counts info calls in info.count and fails the first two; from the third call on it
// succeeds, so the expected messages depend on exactly three info calls.
TEST_F(Workstation, BootstrapStartsDockerOnlyWhenTheBackendNeedsIt) {
  // docker info fails twice (the check and the first probe), then answers; asdf installs what it is asked.
  Program("docker",
          "if [ \"$1\" = info ]; then\n"
          "  n=0; [ -f '" + (home.Home() / "info.count").string() + "' ] && read n < '" +
              (home.Home() / "info.count").string() + "'\n"
          "  n=$((n+1)); echo $n > '" + (home.Home() / "info.count").string() + "'\n"
          "  [ $n -gt 2 ] || { echo 'Cannot connect to the Docker daemon' >&2; exit 1; }\n"
          "fi");
  // asdf echoes its arguments to stdout, so r.out shows each install in order.
  Program("asdf", "echo \"asdf $*\"");
  // The comment line in .tool-versions is skipped: only two installs are expected.
  support::WriteFile(Repo() / ".tool-versions", "nodejs 20.11.0\n# pinned\nhugo 0.125.0\n");

  RunLocal(R"({"category":"backends","techStack":"nestjs","backend":{"needsDocker":true}})");
  auto r = Vel({"bootstrap"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, kInfo + "Starting Docker...\n" + kInfo +
                       "Start the Docker daemon (for example: sudo systemctl start docker); waiting for it...\n" +
                       kInfo + "Waiting for Docker socket...\n" + kInfo + "Docker is ready\n" + kInfo +
                       "Ensuring tool versions from .tool-versions...\n" + kInfo + "Tool versions ready\n");
  // One install per listed tool, in file order.
  EXPECT_EQ(r.out, "asdf install nodejs 20.11.0\nasdf install hugo 0.125.0\n");
  EXPECT_EQ(Calls("docker"), "info\ninfo\ninfo\n");

  fs::remove(Log("docker"));
  // The log is removed first so any docker call in these runs would show; needsDocker false and no
  // backend section both leave docker alone.
  for (const char* config : {R"({"techStack":"nestjs","backend":{"needsDocker":false}})", R"({"techStack":"nestjs"})"}) {
    RunLocal(config);
    r = Vel({"bootstrap"});
    EXPECT_EQ(r.status, 0) << config << ": " << r.err;
    EXPECT_EQ(Calls("docker"), "") << config;
  }
}

TEST_F(Workstation, BootstrapFailures) {
  // docker is not on PATH here, so the start fails before anything else runs.
  RunLocal(R"({"techStack":"nestjs","backend":{"needsDocker":true}})");
  auto r = Vel({"bootstrap"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, kError + "Required tool 'docker' was not found.\n");

  RunLocal(R"({"techStack":"nestjs"})");
  support::WriteFile(Repo() / ".tool-versions", "nodejs 20.11.0\n");
  // asdf exits with status 4; the error names the full install command and that status, and the
  // run exits 1.
  Program("asdf", "exit 4");
  r = Vel({"bootstrap"});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(r.err.starts_with(kInfo + "Ensuring tool versions from .tool-versions...\nError: asdf install nodejs "
                                        "20.11.0: exit status 4\n"))
      << r.err;

  // The home folder is not a repository (the repository is a subfolder of it), so the run exits 2.
  auto outside = support::RunBinary(support::VelBinary(), {"bootstrap"}, Env(), "", std::chrono::seconds(60),
                                    home.Home().string());
  EXPECT_EQ(outside.status, 2);
  EXPECT_TRUE(outside.err.starts_with(kError + "not inside a git repository: ")) << outside.err;
}

// Without asdf, the node that PATH finds at the version asked for is enough.
TEST_F(Workstation, BootstrapTakesTheVersionOnPath) {
  // No asdf on PATH, so only the node that PATH finds can satisfy .tool-versions.
  RunLocal(R"({"techStack":"nestjs"})");
  support::WriteFile(Repo() / ".tool-versions", "nodejs 20.20.2\n");
  Program("node", "echo v20.20.2");
  auto r = Vel({"bootstrap"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, kInfo + "Ensuring tool versions from .tool-versions...\n" + kInfo + "Tool versions ready\n");
  // node is asked for --version once, and a matching answer needs nothing else.
  EXPECT_EQ(Calls("node"), "--version\n");

  // A different version on PATH gives only a warning; the run still exits 0.
  Program("node", "echo v20.11.0");
  r = Vel({"bootstrap"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, kInfo + "Ensuring tool versions from .tool-versions...\n" + kWarn +
                       "asdf was not found; install nodejs 20.20.2 yourself\n");
}

TEST_F(Workstation, DoctorListsWhatTheStackNeeds) {
  // chromium on PATH satisfies the chrome line.
  for (const char* tool : {"docker", "node", "npm", "chromium"}) Program(tool);
  support::WriteFile(Managed() / "sops", "#!/bin/sh\n", 0755);
  // The list follows the run-local configuration: nextjs apps add node, npm and chrome, and
  // hasAndroid adds adb; missing tools still leave status 0.
  RunLocal(R"({"category":"apps","techStack":"nextjs","mobile":{"hasAndroid":true}})");
  auto r = Vel({"doctor"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, kInfo + "Platform: linux\n"
                   "  \u2705 git\n"
                   "  \u2705 docker\n"
                   "  \u2705 sops (" + (Managed() / "sops").string() + ")\n"
                   "  \u274C asdf (missing)\n"
                   "  \u2705 node\n"
                   "  \u2705 npm\n"
                   "  \u2705 chrome\n"
                   "  \u274C adb (missing)\n");
  EXPECT_EQ(Calls("docker"), "") << "the doctor only looks";

  fs::remove(Bin() / "chromium");
  fs::remove_all(Managed());
  support::WriteFile(Repo() / ".tool-versions", "nodejs 20.11.0\n");
  // A fastapi backend adds python3 in place of the node tools, and a .tool-versions file makes the
  // doctor run the bootstrap version check too.
  RunLocal(R"({"category":"backends","techStack":"fastapi"})");
  r = Vel({"doctor"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, kInfo + "Platform: linux\n"
                   "  \u2705 git\n"
                   "  \u2705 docker\n"
                   "  \u274C sops (missing \u2014 run: vel tools ensure-sops)\n"
                   "  \u274C asdf (missing)\n"
                   "  \u274C python3 (missing)\n" +
                   kInfo + "Running tool version bootstrap check...\n" + kInfo +
                   "Ensuring tool versions from .tool-versions...\n" + kWarn +
                   "asdf was not found; install nodejs 20.11.0 yourself\n");

  auto outside = support::RunBinary(support::VelBinary(), {"doctor"}, Env(), "", std::chrono::seconds(60),
                                    home.Home().string());
  // Outside a repository the doctor exits 2, like bootstrap.
  EXPECT_EQ(outside.status, 2);
}

}  // namespace
}  // namespace vel
