/*
 * Tests Docker startup and the Compose helpers of bootstrap on a simulated Windows machine: fake
 * files, an environment map and a RunnerStub that answers regex-matched commands in the order they
 * were registered, with chosen output and exit codes. InProcess captures standard error, feeds
 * typed input and owns a clock that the tests set. EnsureDockerRunning probes "docker info",
 * starts Docker Desktop or prints a hint, and polls until a limit. DockerComposeUp reads port
 * conflicts, finds the containers holding the port, asks before removing them and retries a
 * bounded number of times. The last test runs a real shell script through the system runner.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "bootstrap/bootstrap.h"
#include "bootstrap/internal.h"
#include "core/fileview.h"
#include "executil/host.h"
#include "support/support.h"

namespace vel::bootstrap {
namespace {

using namespace std::chrono_literals;
using support::EnvMap;
using support::FakeFiles;
using support::HostOver;
using List = std::vector<std::string>;

using support::kInfo;
using support::kWarn;

// A Windows machine with docker.exe, cmd.exe and powershell.exe on PATH; the
// host and the stub write to ip's streams.
struct DockerMachine {
  // With PATHEXT set to .EXE, these files let "docker", "cmd" and "powershell" resolve through
  // PATH. C:\repo exists but holds no compose file unless a test adds one.
  DockerMachine() {
    files.File("C:\\bin\\docker.exe").File("C:\\Windows\\System32\\cmd.exe");
    files.File("C:\\Windows\\System32\\WindowsPowerShell\\v1.0\\powershell.exe");
    files.Dir("C:\\repo");
  }
  // The host reports stdin as interactive only when terminal is true, and the Compose conflict
  // prompt depends on that.
  executil::Host MakeHost(bool terminal = false) {
    auto h = HostOver(ip.Context(), env, files, "win32", stub);
    h.SetStdinInteractive([terminal] { return terminal; });
    return h;
  }
  EnvMap env = {{"PATH", "C:\\bin;C:\\Windows\\System32;C:\\Windows\\System32\\WindowsPowerShell\\v1.0"},
                {"PATHEXT", ".EXE"}};
  FakeFiles files;
  support::InProcess ip;
  support::RunnerStub stub{ip.Context()};
};

// The workstation over the host, for one call.
struct Ws {
  explicit Ws(executil::Host& h) : ws(h) {}
  // The conversion operator lets a temporary Ws(h) bind to a Workstation& parameter for the length
  // of one call.
  operator Workstation&() { return ws; }
  Workstation ws;
};

// The context's clock, moving only when the wait pauses (one second each).
struct FakeTime {
  // Setting a fixed start time lets Elapsed and Pauses measure only the time the code under test
  // makes pass.
  explicit FakeTime(support::InProcess& in) : ip(in) { ip.SetNow(start); }
  std::chrono::nanoseconds Elapsed() const { return ip.Context().Now() - start; }
  // Integer division truncates, so this counts pauses only because each pause advances exactly one
  // second.
  int Pauses() const { return static_cast<int>(Elapsed() / std::chrono::seconds(1)); }
  support::InProcess& ip;
  core::Clock::time_point start{std::chrono::hours(24 * 365 * 50)};
};

TEST(Docker, AlreadyRunningStartsNothing) {
  DockerMachine m;
  // The anchored pattern matches only a bare "docker info". One successful probe means no start
  // command is registered or needed.
  m.stub.Register(R"(^C:\\bin\\docker\.exe info$)");
  auto h = m.MakeHost();
  Result<void> r;
  auto run = m.ip.Run([&] { r = EnsureDockerRunning(Ws(h)); });
  EXPECT_TRUE(r);
  EXPECT_EQ(run.err, kInfo + "Docker socket reachable\n");
}

TEST(Docker, MissingDockerIsFatal) {
  DockerMachine m;
  // Without C:\bin on PATH, docker cannot be found, and the error is of kind kFatal before any
  // command is run.
  m.env["PATH"] = "C:\\Windows\\System32";
  auto h = m.MakeHost();
  auto r = EnsureDockerRunning(Ws(h));
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().Is(kFatal));
  EXPECT_EQ(r.error().Message(), "Required tool 'docker' was not found.");
}

TEST(Docker, StartsDesktopAndWaitsForTheSocket) {
  struct Case {
    const char* name;
    std::string programFiles;
    std::string desktop;  // Docker Desktop.exe present here; empty: nowhere
    List start;           // the start request's arguments after the program
    const char* program;
  };
  // An empty ProgramFiles falls back to C:\Program Files. The empty argument after "start" fills
  // cmd's window-title slot, so the quoted path is not read as a title. If no Docker Desktop.exe
  // exists, PowerShell's Start-Process is used.
  const Case cases[] = {
      {"ProgramFiles empty: the default folder", "", "C:\\Program Files\\Docker\\Docker\\Docker Desktop.exe",
       {"/c", "start", "", "C:\\Program Files\\Docker\\Docker\\Docker Desktop.exe"}, "cmd.exe"},
      {"ProgramFiles elsewhere", "D:\\Apps", "D:\\Apps\\Docker\\Docker\\Docker Desktop.exe",
       {"/c", "start", "", "D:\\Apps\\Docker\\Docker\\Docker Desktop.exe"}, "cmd.exe"},
      {"no Docker Desktop: PowerShell", "", "", {"-NoProfile", "-Command", "Start-Process 'Docker Desktop'"},
       "powershell.exe"},
  };
  for (const auto& c : cases) {
    DockerMachine m;
    m.env["ProgramFiles"] = c.programFiles;
    if (!c.desktop.empty()) m.files.File(c.desktop);
    // Not running, then 24 failed probes and an answer on the 25th.
    for (int i = 0; i < 25; ++i) m.stub.Register(R"(^C:\\bin\\docker\.exe info$)").Exits(1);
    m.stub.Register(R"(^C:\\bin\\docker\.exe info$)");
    m.stub.Register(c.program).Inspect([&](const executil::Command& cmd) {
      EXPECT_EQ(cmd.args, c.start) << c.name;
      // The start request keeps the caller's stdin instead of getting a null stream.
      EXPECT_EQ(cmd.in, executil::Stream::Inherit) << c.name;
    });
    auto h = m.MakeHost();
    FakeTime clock(m.ip);
    Result<void> r;
    auto run = m.ip.Run([&] { r = EnsureDockerRunning(Ws(h)); });
    EXPECT_TRUE(r) << c.name;
    const std::string waiting = kInfo + "Waiting for Docker socket...\n";
    EXPECT_EQ(run.err, kInfo + "Starting Docker...\n" + waiting + waiting + waiting + kInfo + "Docker is ready\n")
        << c.name;
    EXPECT_EQ(clock.Pauses(), 24) << c.name;
  }
}

TEST(Docker, GivesUpAfterTheLimit) {
  DockerMachine m;
  // 121 failing probes are the first check plus 120 polls. The 120 one-second pauses show that the
  // wait gives up after 120 seconds.
  for (int i = 0; i < 121; ++i) m.stub.Register(R"(^C:\\bin\\docker\.exe info$)").Exits(1);
  // The unanchored "powershell" matches the full PowerShell path, chosen because no Docker
  // Desktop.exe was added.
  m.stub.Register("powershell");
  auto h = m.MakeHost();
  FakeTime clock(m.ip);
  Result<void> r;
  m.ip.Run([&] { r = EnsureDockerRunning(Ws(h)); });
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(), "docker daemon did not become ready");
  EXPECT_EQ(clock.Pauses(), 120);
  EXPECT_EQ(clock.Elapsed(), 120s);
}

TEST(Docker, FailingStartCommandEndsWithItsStatus) {
  DockerMachine m;
  // A failing start command ends the call with that command's exit status, 3, and no polling
  // happens.
  m.stub.Register(R"(docker\.exe info$)").Exits(1);
  m.stub.Register("powershell").Exits(3);
  auto h = m.MakeHost();
  Result<void> r;
  m.ip.Run([&] { r = EnsureDockerRunning(Ws(h)); });
  ASSERT_FALSE(r);
  EXPECT_EQ(executil::FailedChildStatus(r.error()), 3);
}

// On linux nothing is launched. The hint text is printed in its place, and the second "docker
// info" succeeds.
TEST(Docker, LinuxWithoutDesktopSaysHowToStart) {
  support::TempDir bin;
  support::WriteFile(bin / "docker", "#!/bin/sh\n", 0755);
  support::RunnerStub stub;
  FakeFiles files(core::PathStyle::Unix);
  support::InProcess ip;
  auto h = HostOver(ip.Context(), {{"PATH", bin.Str()}}, files, "linux", stub);
  stub.Register(R"(docker info$)").Exits(1);
  stub.Register(R"(docker info$)");
  FakeTime clock(ip);
  auto run = ip.Run([&] { EXPECT_TRUE(EnsureDockerRunning(Ws(h))); });
  EXPECT_EQ(run.err, kInfo + "Starting Docker...\n" + kInfo +
                         "Start the Docker daemon (for example: sudo systemctl start docker); waiting for it...\n" +
                         kInfo + "Docker is ready\n");
}

// The port is taken from the "Bind for <address>:<port> failed" text, for both IPv4 and bracketed
// IPv6 addresses. Text without it gives nullopt. splitLines trims each line, including "\r", and
// drops empty lines.
TEST(Compose, ConflictLineAndPublishedPorts) {
  EXPECT_EQ(parseDockerPortConflict("Error response from daemon: driver failed programming external connectivity "
                                    "on endpoint db (x): Bind for 0.0.0.0:5432 failed: port is already allocated\n"),
            5432);
  EXPECT_EQ(parseDockerPortConflict("Bind for [::]:8080 failed: port is already allocated"), 8080);
  EXPECT_EQ(parseDockerPortConflict("Error: port is already allocated"), std::nullopt);
  EXPECT_EQ(splitLines("\n  a \r\n\n b\n"), (List{"a", "b"}));

  // Only the published host side counts: port 80 finds v6 but not web, whose 80 is the container
  // side. 8005 falls inside the 8000-8010 range, db-old is listed once despite two mappings, and
  // "internal" and the line with no tab are never matched.
  const std::string ps =
      "db-old\t0.0.0.0:5432->5432/tcp, :::5432->5432/tcp\n"
      "web\t0.0.0.0:8080->80/tcp\n"
      "range\t127.0.0.1:8000-8010->8000-8010/tcp\n"
      "internal\t5432/tcp\n"
      "v6\t[::]:80->80/tcp\n"
      "no-tab 0.0.0.0:5432->5432/tcp\n";
  struct Case {
    int port;
    List want;
  };
  const Case cases[] = {{5432, {"db-old"}}, {80, {"v6"}}, {8080, {"web"}}, {8005, {"range"}}, {8011, {}}};
  for (const auto& c : cases) EXPECT_EQ(containersPublishingPort(ps, c.port), c.want) << c.port;
}

TEST(Compose, DownOnlyWithAComposeFile) {
  {
    DockerMachine m;  // no compose file: nothing runs
    auto h = m.MakeHost();
    // Without a compose file, down succeeds without running a command.
    EXPECT_TRUE(DockerComposeDown(Ws(h), "C:\\repo"));
  }
  DockerMachine m;
  m.files.File("C:\\repo\\compose.yml");
  // Down runs in the repository folder, shows its output, is killed on interrupt, and passes its
  // exit status 2 through as the failed child status.
  m.stub.Register(R"(^C:\\bin\\docker\.exe compose down --remove-orphans$)")
      .Exits(2)
      .Inspect([](const executil::Command& cmd) {
        EXPECT_EQ(cmd.dir, "C:\\repo");
        EXPECT_EQ(cmd.out, executil::Stream::Inherit);
        EXPECT_TRUE(cmd.killOnInterrupt);
      });
  auto h = m.MakeHost();
  auto r = DockerComposeDown(Ws(h), "C:\\repo");
  ASSERT_FALSE(r);
  EXPECT_EQ(executil::FailedChildStatus(r.error()), 2);
}

const std::string kConflict = "Error response from daemon: Bind for 0.0.0.0:5432 failed: port is already allocated\n";

struct Up {
  const char* name;
  // script registers the expected commands in order. typed is what the prompt reads from stdin.
  std::function<void(support::RunnerStub&)> script;
  bool terminal;
  std::string typed;
  std::string err;        // the whole standard error
  std::string result;     // "ok", "status N", "fatal: ...", or the error text
};

// The branches are checked in order, so a child exit status is reported before a fatal error kind
// or a plain message.
std::string Outcome(const Result<void>& r) {
  if (r) return "ok";
  if (auto s = executil::FailedChildStatus(r.error())) return "status " + std::to_string(*s);
  if (r.error().Is(kFatal)) return "fatal: " + r.error().Message();
  return r.error().Message();
}

TEST(Compose, UpWithPortConflicts) {
  const std::string kUp = R"(^C:\\bin\\docker\.exe compose up -d --wait$)";
  const std::string kFilter = R"(^C:\\bin\\docker\.exe ps --filter publish=5432 --format \{\{\.Names\}\}$)";
  // An ordinary literal, so "\t" is a real tab, matching the tab in docker's --format argument.
  const std::string kPorts = "^C:\\\\bin\\\\docker\\.exe ps --format \\{\\{\\.Names\\}\\}\t\\{\\{\\.Ports\\}\\}$";
  const std::string kRm = R"(^C:\\bin\\docker\.exe rm -f db-old$)";
  const std::string busy = kWarn + "Port 5432 is already in use by Docker container(s): db-old\n";
  const std::string ask = "Remove container(s) and retry [y/N]: ";
  const std::string removed = kInfo + "Removing container db-old...\n" + kInfo + "Retrying Docker Compose...\n";
  // When the filtered ps prints nothing, Up falls back to the Ports column and matches 5432
  // exactly, so web's 54320 is not taken. "ja" is accepted as consent. On the fifth conflict there
  // is no prompt or removal, and the error names the retry count. When no holder is found, or the
  // failure is not a conflict, Compose's own status is returned. A failing listing turns its
  // status and standard error into the error text.
  const Up cases[] = {
      {"up at once", [&](auto& s) { s.Register(kUp).Prints("started\n"); }, false, "", "", "ok"},
      {"conflict, yes, second attempt",
       [&](auto& s) {
         s.Register(kUp).PrintsErr(kConflict).Exits(1);
         s.Register(kFilter).Prints("db-old\n");
         s.Register(kRm);
         s.Register(kUp);
       },
       true, "y\n", kConflict + busy + ask + removed, "ok"},
      {"only the ports column knows the container",
       [&](auto& s) {
         s.Register(kUp).PrintsErr(kConflict).Exits(1);
         s.Register(kFilter);
         s.Register(kPorts).Prints("web\t0.0.0.0:54320->80/tcp\ndb-old\t0.0.0.0:5432->5432/tcp\n");
         s.Register(kRm);
         s.Register(kUp);
       },
       true, "ja\n", kConflict + busy + ask + removed, "ok"},
      {"the same conflict every time: no removal on the last attempt",
       [&](auto& s) {
         for (int i = 0; i < 5; ++i) {
           s.Register(kUp).PrintsErr(kConflict).Exits(1);
           s.Register(kFilter).Prints("db-old\n");
           // Removal is registered only for the first four rounds. On the fifth, Up gives up right
           // after the busy warning.
           if (i < 4) s.Register(kRm);
         }
       },
       true, "y\ny\ny\ny\ny\n",
       kConflict + busy + ask + removed + kConflict + busy + ask + removed + kConflict + busy + ask + removed +
           kConflict + busy + ask + removed + kConflict + busy,
       "docker compose up failed after 5 port-conflict retries"},
      {"no container holds the port",
       [&](auto& s) {
         s.Register(kUp).PrintsErr(kConflict).Exits(1);
         s.Register(kFilter);
         s.Register(kPorts).Prints("web\t0.0.0.0:8080->80/tcp\n");
       },
       true, "", kConflict + kWarn + "Port 5432 is already allocated, but no running Docker container was found.\n",
       "status 1"},
      {"another failure keeps Compose's status",
       [&](auto& s) { s.Register(kUp).PrintsErr("no such service\n").Exits(17); }, true, "", "no such service\n",
       "status 17"},
      {"no terminal",
       [&](auto& s) {
         s.Register(kUp).PrintsErr(kConflict).Exits(1);
         s.Register(kFilter).Prints("db-old\n");
       },
       false, "y\n", kConflict + busy, "fatal: Port 5432 is in use and stdin is not interactive. Aborting."},
      {"declined",
       [&](auto& s) {
         s.Register(kUp).PrintsErr(kConflict).Exits(1);
         s.Register(kFilter).Prints("db-old\n");
       },
       true, "n\n", kConflict + busy + ask, "fatal: Aborted because port 5432 is still in use."},
      {"a container that cannot be removed",
       [&](auto& s) {
         s.Register(kUp).PrintsErr(kConflict).Exits(1);
         s.Register(kFilter).Prints("db-old\n");
         s.Register(kRm).PrintsErr("Error: No such container: db-old").Exits(1);
       },
       true, "y\n", kConflict + busy + ask + kInfo + "Removing container db-old...\n",
       "remove container db-old: exit status 1: Error: No such container: db-old"},
      {"the listing fails",
       [&](auto& s) {
         s.Register(kUp).PrintsErr(kConflict).Exits(1);
         s.Register(kFilter).PrintsErr("Cannot connect").Exits(1);
       },
       true, "", kConflict, "exit status 1: Cannot connect"},
  };
  for (const auto& c : cases) {
    DockerMachine m;
    c.script(m.stub);
    auto h = m.MakeHost(c.terminal);
    // Input is set before Run so the prompt inside the run can read it.
    m.ip.input = c.typed;
    Result<void> r;
    auto run = m.ip.Run([&] { r = DockerComposeUp(Ws(h), "C:\\repo"); });
    EXPECT_EQ(Outcome(r), c.result) << c.name;
    EXPECT_EQ(run.err, c.err) << c.name;
  }
}

// Compose gets a null stdin, shows its output, and tees standard error, so the conflict text is
// both shown and kept for parsing.
TEST(Compose, UpRunsInTheFolderWithErrorsShownAndKept) {
  DockerMachine m;
  m.stub.Register("compose up").Inspect([](const executil::Command& cmd) {
    EXPECT_EQ(cmd.dir, "C:\\repo");
    EXPECT_EQ(cmd.in, executil::Stream::Null);
    EXPECT_EQ(cmd.out, executil::Stream::Inherit);
    EXPECT_EQ(cmd.err, executil::Stream::Tee);
  });
  auto h = m.MakeHost();
  EXPECT_TRUE(DockerComposeUp(Ws(h), "C:\\repo"));

  DockerMachine none;
  none.env["PATH"] = "C:\\Windows\\System32";
  auto h2 = none.MakeHost();
  auto r = DockerComposeUp(Ws(h2), "C:\\repo");
  ASSERT_FALSE(r);
  // Here a missing docker is a plain error about starting the command, with no child status
  // attached, unlike the kFatal error of EnsureDockerRunning.
  EXPECT_TRUE(r.error().Message().starts_with("start docker: ")) << r.error().Message();
  EXPECT_FALSE(executil::FailedChildStatus(r.error()));
}

// A stand-in docker first on PATH: compose up meets a port conflict on its
// first two runs, only the ports column of docker ps names the container.
TEST(Compose, UpAgainstAStandInDocker) {
  support::TempDir dir;
  const std::string count = (dir / "up.count").string(), log = (dir / "docker.log").string();
  // The script logs every argument list and counts "compose up" runs in a file. It fails the first
  // two runs with a port conflict. "ps --filter" matches no branch and prints nothing, which
  // forces the fallback to the Ports column.
  support::WriteFile(dir / "bin" / "docker",
                     "#!/bin/sh\n"
                     "echo \"$*\" >> '" + log + "'\n"
                     "case \"$1 $2\" in\n"
                     "'compose up')\n"
                     "  n=0; [ -f '" + count + "' ] && read n < '" + count + "'\n"
                     "  n=$((n+1)); echo $n > '" + count + "'\n"
                     "  echo \"Container db Creating\"\n"
                     "  if [ $n -le 2 ]; then\n"
                     "    echo 'Error response from daemon: Bind for 0.0.0.0:5432 failed: port is already allocated' >&2\n"
                     "    exit 1\n"
                     "  fi\n"
                     "  echo \"Container db Started\";;\n"
                     "'ps --format') printf 'web\\t0.0.0.0:8080->80/tcp\\ndb-old\\t0.0.0.0:5432->5432/tcp\\n';;\n"
                     "esac\n",
                     0755);
  std::filesystem::create_directories(dir / "repo");
  support::InProcess ip;
  // Real children whose copied standard error lands in the run's streams.
  auto runner = executil::NewSystemRunner(ip.Context());
  auto h = HostOver(ip.Context(), {{"PATH", (dir / "bin").string()}}, core::RealFiles(), "linux", *runner);
  h.SetStdinInteractive([] { return true; });
  Workstation ws(h);
  // Two answers, one for each of the two conflict prompts.
  ip.input = "y\nyes\n";
  Result<void> r;
  auto run = ip.Run([&] { r = DockerComposeUp(ws, (dir / "repo").string()); });
  ASSERT_TRUE(r) << r.error().Message();
  const std::string conflict = "Error response from daemon: Bind for 0.0.0.0:5432 failed: port is already allocated\n";
  const std::string round = conflict + kWarn + "Port 5432 is already in use by Docker container(s): db-old\n" +
                            "Remove container(s) and retry [y/N]: " + kInfo + "Removing container db-old...\n" + kInfo +
                            "Retrying Docker Compose...\n";
  EXPECT_EQ(run.err, round + round);
  // The log shows the exact command order: two rounds of up, filter, ports listing and removal,
  // then a third up that succeeds.
  EXPECT_EQ(support::ReadFile(dir / "docker.log"),
            "compose up -d --wait\nps --filter publish=5432 --format {{.Names}}\nps --format {{.Names}}\t{{.Ports}}\n"
            "rm -f db-old\n"
            "compose up -d --wait\nps --filter publish=5432 --format {{.Names}}\nps --format {{.Names}}\t{{.Ports}}\n"
            "rm -f db-old\n"
            "compose up -d --wait\n");
}

}  // namespace
}  // namespace vel::bootstrap
