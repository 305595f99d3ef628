// The command frame as a user meets it: version, help, parser errors, completion
// and a standard output that goes away early.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

#include "e2e.h"

namespace vel::e2e {
namespace {

using support::RunResult;
using support::TempHome;

bool StartsWith(const std::string& s, const std::string& prefix) { return s.rfind(prefix, 0) == 0; }

TEST(Frame, VersionLine) {
  TempHome home;
  for (const char* flag : {"--version", "-v"}) {
    auto r = Vel({flag}, home);
    EXPECT_EQ(r.status, 0) << flag;
    EXPECT_EQ(r.out, "vel version 0.10.1-72\n") << flag;
    EXPECT_EQ(r.err, "") << flag;
  }
}

TEST(Frame, HelpEndsWithStatusZero) {
  struct Case {
    std::vector<std::string> args;
    std::string mustContain;
    bool usage = true;  // a group that has no subcommands yet shows no usage block
  };
  const std::vector<Case> cases = {
      {{}, "Developer tooling for Ostrel Velmora projects."},
      {{"--help"}, "Developer tooling for Ostrel Velmora projects."},
      {{"help"}, "Developer tooling for Ostrel Velmora projects."},
      {{"platform"}, "Manage Velmora resources", false},
      // An unknown name below a group shows that group's help.
      {{"platform", "nope"}, "Manage Velmora resources", false},
      {{"profile"}, "Manage Velmora stage profiles"},
      {{"help", "profile"}, "Manage Velmora stage profiles"},
  };
  TempHome home;
  for (const auto& c : cases) {
    std::string name = c.args.empty() ? "(none)" : c.args[0] + (c.args.size() > 1 ? " " + c.args[1] : "");
    auto r = Vel(c.args, home);
    EXPECT_EQ(r.status, 0) << name << "\n" << r.err;
    EXPECT_NE(r.out.find(c.mustContain), std::string::npos) << name << "\n" << r.out;
    if (c.usage) {
      EXPECT_NE(r.out.find("Usage:"), std::string::npos) << name;
    }
    EXPECT_EQ(r.err, "") << name;
  }
  // The root help lists the commands of the frame and the parser's own.
  auto root = Vel({}, home);
  for (const char* cmd : {"login", "logout", "whoami", "profile", "completion", "help"}) {
    EXPECT_NE(root.out.find("\n  " + std::string(cmd) + " "), std::string::npos) << cmd << "\n" << root.out;
  }
  EXPECT_NE(root.out.find(" platform "), std::string::npos) << root.out;
  for (const char* opt : {"--profile", "--backend-url", "--org-slug", "--org-id", "--api-key"}) {
    EXPECT_NE(root.out.find(opt), std::string::npos) << opt;
  }
}

TEST(Frame, ParserErrorsPrintErrorThenUsageAndEndWithOne) {
  struct Case {
    std::vector<std::string> args;
    std::string firstLine;  // prefix of standard error's first line
  };
  const std::vector<Case> cases = {
      {{"nope"}, "Error: unknown command \"nope\" for \"vel\""},
      {{"profile", "use"}, "Error: accepts 1 arg(s), received 0"},
      {{"profile", "use", "a", "b"}, "Error: accepts 1 arg(s), received 2"},
      {{"profile", "show", "a", "b"}, "Error: accepts at most 1 arg(s), received 2"},
      {{"profile", "list", "--nope"}, "Error: unknown flag: --nope"},
      {{"whoami", "--json=maybe"}, "Error: invalid argument \"maybe\" for \"--json\" flag"},
  };
  TempHome home;
  for (const auto& c : cases) {
    std::string name = c.args[0] + " " + (c.args.size() > 1 ? c.args[1] : "");
    auto r = Vel(c.args, home);
    EXPECT_EQ(r.status, 1) << name;
    EXPECT_TRUE(StartsWith(r.err, c.firstLine)) << name << "\n" << r.err;
    EXPECT_EQ(r.out, "") << name;
  }
  // The argument-count error is followed by that command's usage.
  auto r = Vel({"profile", "use"}, home);
  EXPECT_TRUE(StartsWith(r.err, "Error: accepts 1 arg(s), received 0\nUsage:\n  vel profile use <name>")) << r.err;
  // A refused command leaves no state behind.
  EXPECT_FALSE(std::filesystem::exists(home.ConfigDir() / "vel" / "profiles.json"));
}

TEST(Frame, BashCompletionIsAValidScript) {
  TempHome home;
  auto r = Vel({"completion", "bash"}, home);
  ASSERT_EQ(r.status, 0) << r.err;
  ASSERT_FALSE(r.out.empty());
  support::TempDir dir;
  support::WriteFile(dir / "vel.bash", r.out);
  auto syntax = support::RunBinary("/bin/bash", {"-n", (dir / "vel.bash").string()}, home.Env());
  EXPECT_EQ(syntax.status, 0) << syntax.err;
  // Sourcing it registers a completion function for vel.
  auto sourced = support::RunBinary(
      "/bin/bash", {"-c", "source \"$0\" && complete -p vel", (dir / "vel.bash").string()}, home.Env());
  EXPECT_EQ(sourced.status, 0) << sourced.err;
  EXPECT_NE(sourced.out.find(" vel"), std::string::npos) << sourced.out;
}

// A reader that goes away (vel ... | head -c1) must not kill the tool with
// SIGPIPE nor trip a sanitizer; whatever the command, the lost output is a
// failure that names its cause, reported once.
TEST(Frame, ClosedStandardOutput) {
  TempHome home;
  for (const auto& args : std::vector<std::vector<std::string>>{{"--help"}, {"--version"}, {"profile", "list"}}) {
    auto r = VelWithClosedStdout(args, home);
    EXPECT_FALSE(r.timedOut) << args[0];
    EXPECT_NE(r.status, 128 + SIGPIPE) << args[0] << " died of SIGPIPE";
    EXPECT_EQ(r.status, 1) << args[0];
    EXPECT_EQ(r.err, "\u274C write /dev/stdout: broken pipe\n") << args[0];
  }
  // The completion command reports its own failed write through the parser.
  auto script = VelWithClosedStdout({"completion", "bash"}, home);
  EXPECT_EQ(script.status, 1);
  EXPECT_TRUE(StartsWith(script.err, "Error: write completion script: write /dev/stdout: broken pipe\nUsage:"))
      << script.err;

  ASSERT_EQ(Vel({"login", "--api-key", "k", "--backend-url", "http://127.0.0.1:1", "--org-slug", "s"}, home).status, 0);
  auto r = VelWithClosedStdout({"profile", "show", "--json"}, home);
  EXPECT_FALSE(r.timedOut);
  EXPECT_EQ(r.status, 1) << r.err;
  // JSON printing returns the error to the parser; the frame adds nothing.
  EXPECT_TRUE(StartsWith(r.err, "Error: write /dev/stdout: broken pipe\n")) << r.err;
  EXPECT_EQ(r.err.find("\u274C"), std::string::npos) << r.err;
}

// Text output of a platform command to a full disk or a closed pipe: status 1
// and the real cause, where it once ended with status 0.
TEST(Frame, TextOutputThatCannotBeWrittenFails) {
  if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  TempHome home;
  support::FakeServer backend;
  for (int i = 0; i < 3; ++i) backend.Script("GET", "/my/organizations", 200, R"([{"id":"o1","slug":"acme","name":"Acme"}])");
  const support::EnvMap env{{"VEL_BACKEND_URL", backend.URL()}, {"VEL_API_KEY", "k"}};
  const std::vector<std::string> list{"platform", "orgs", "list"};

  auto shown = Vel(list, home, env);
  ASSERT_EQ(shown.status, 0) << shown.err;
  EXPECT_EQ(shown.out, "o1\tacme\tAcme\n");

  support::EnvMap diskEnv = home.Env();
  for (const auto& [k, v] : env) diskEnv[k] = v;
  auto disk = support::RunBinary(
      "/bin/sh", {"-c", "exec \"$0\" \"$@\" >/dev/full", support::VelBinary(), "platform", "orgs", "list"}, diskEnv);
  EXPECT_EQ(disk.status, 1) << disk.err;
  EXPECT_EQ(disk.err, "\u274C write /dev/stdout: no space left on device\n");

  auto pipe = VelWithClosedStdout(list, home, env);
  EXPECT_EQ(pipe.status, 1) << pipe.err;
  EXPECT_EQ(pipe.err, "\u274C write /dev/stdout: broken pipe\n");
}

// A write that fails for another reason is reported with that reason.
TEST(Frame, FullDiskIsNotABrokenPipe) {
  if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  TempHome home;
  ASSERT_EQ(Vel({"login", "--api-key", "k", "--backend-url", "http://127.0.0.1:1", "--org-slug", "s"}, home).status, 0);
  auto r = support::RunBinary("/bin/sh",
                              {"-c", "exec \"$0\" \"$@\" >/dev/full", support::VelBinary(), "profile", "show", "--json"},
                              home.Env());
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_TRUE(StartsWith(r.err, "Error: write /dev/stdout: no space left on device\n")) << r.err;
}

}  // namespace
}  // namespace vel::e2e
