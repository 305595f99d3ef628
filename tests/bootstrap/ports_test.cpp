#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "core/format.h"

#include "bootstrap/bootstrap.h"
#include "bootstrap/internal.h"
#include "executil/host.h"
#include "support/support.h"

namespace vel::bootstrap {
namespace {

using support::FakeFiles;
using support::HostOver;
using List = std::vector<std::string>;

TEST(PortListing, PidTextRules) {
  // splitPIDs splits on any whitespace, and uniquePIDs keeps the first occurrence of each id in
  // order. So "4242 4242 17" gives 4242, then 17.
  EXPECT_EQ(uniquePIDs(splitPIDs("4242 4242 17\n")), (List{"4242", "17"}));
  EXPECT_EQ(splitPIDs("  1\t2 \r\n\n 3 "), (List{"1", "2", "3"}));
  // uniquePIDs also trims each id and drops empty or blank ones, so " 5" and "5 " count as the
  // same id.
  EXPECT_EQ(uniquePIDs({" 5", "", "5 ", "6", "  "}), (List{"5", "6"}));
  // The script asks only for listening sockets, silences errors and joins the owning ids with
  // spaces, which is the form splitPIDs reads back.
  EXPECT_EQ(powershellPortScript(3000),
            "$p = Get-NetTCPConnection -LocalPort 3000 -State Listen -ErrorAction SilentlyContinue | Select-Object "
            "-ExpandProperty OwningProcess -Unique; if ($p) { $p -join ' ' }");
}

TEST(PortListing, NetstatLines) {
  // Besides the two LISTENING rows, the table holds traps: an ESTABLISHED row, a UDP row, a state
  // other than LISTENING written in non-ASCII bytes, a zero-padded port 03000, and port 30000,
  // whose text contains 3000.
  const std::string text =
      "\r\nActive Connections\r\n\r\n  Proto  Local Address          Foreign Address        State           PID\r\n"
      "  TCP    0.0.0.0:3000           0.0.0.0:0              LISTENING       4242\r\n"
      "  TCP    [::]:3000              [::]:0                 LISTENING       17   \r\n"
      "  TCP    127.0.0.1:3000         127.0.0.1:50000        ESTABLISHED     99\r\n"
      "  UDP    0.0.0.0:3000           *:*                                    98\r\n"
      "  TCP    0.0.0.0:3000           0.0.0.0:0              ABH\xC3\x96REN       97\r\n"
      "  TCP    0.0.0.0:03000          0.0.0.0:0              LISTENING       96\r\n"
      "  TCP    0.0.0.0:30000          0.0.0.0:0              LISTENING       95\r\n";
  struct Case {
    int port;
    List want;
  };
  // The whole port field must match. So 3000 skips the 03000 and 30000 rows, 30000 finds only its
  // own row, and 300 and 4000 find nothing. The 17 row ends in blanks, which are trimmed.
  const Case cases[] = {{3000, {"4242", "17"}}, {300, {}}, {30000, {"95"}}, {4000, {}}};
  for (const auto& c : cases) EXPECT_EQ(parseNetstatListeningPIDs(text, c.port), c.want) << c.port;
}

TEST(PortListing, ProcNetTables) {
  // Each local port is hex after the colon; the expectations below tie 1F90 to 8080 and 0BB8 to
  // 3000. Row 1 is in state 01 rather than 0A, and row 3 has inode 0, so neither row is reported.
  const std::string tcp =
      "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n"
      "   0: 0100007F:1F90 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1000        0 5551 1 x 100\n"
      "   1: 0100007F:1F90 0100007F:C350 01 00000000:00000000 00:00000000 00000000  1000        0 5552 1 x 100\n"
      "   2: 00000000:0BB8 00000000:0000 0A 00000000:00000000 00:00000000 00000000     0        0 5553 1 x 100\n"
      "   3: 00000000:1F90 00000000:0000 0A 00000000:00000000 00:00000000 00000000     0        0 0 1 x 100\n";
  const std::string tcp6 =
      "  sl  local_address                         remote_address                        st tx_queue rx_queue tr "
      "tm->when retrnsmt   uid  timeout inode\n"
      "   0: 00000000000000000000000000000000:1F90 00000000000000000000000000000000:0000 0A 00000000:00000000 "
      "00:00000000 00000000  1000        0 6661 1 x 100\n";
  EXPECT_EQ(parseProcNetListenInodes(tcp, 8080), (List{"5551"}));
  EXPECT_EQ(parseProcNetListenInodes(tcp, 3000), (List{"5553"}));
  // 50000 shows up only as the remote port of row 1, and remote ports are never matched.
  EXPECT_EQ(parseProcNetListenInodes(tcp, 50000), List{});
  // tcp6 rows carry 32-digit addresses but keep the same state, port and inode columns.
  EXPECT_EQ(parseProcNetListenInodes(tcp6, 8080), (List{"6661"}));
  // Text without any table rows gives an empty list, not an error.
  EXPECT_EQ(parseProcNetListenInodes("garbage\n\n", 8080), List{});
}

// /proc as this user sees it: process 77 is ours, 88 belongs to someone else.
FakeFiles ProcTree(const std::string& tcp) {
  // Process 77 holds sockets 5551 and 5554, and 88's fd folder cannot be listed, so no other
  // socket can be traced to a process. tcp6 holds only a header, so every row comes from the tcp
  // text passed in.
  FakeFiles files(core::PathStyle::Unix);
  files.File("/proc/net/tcp", tcp).File("/proc/net/tcp6", "  sl  local_address\n");
  files.Dir("/proc/77/fd").Link("/proc/77/fd/0", "/dev/null").Link("/proc/77/fd/5", "socket:[5551]");
  files.Link("/proc/77/fd/6", "socket:[5554]");
  // The explicit length of 27 keeps the NULs that separate cmdline arguments; the C-string
  // constructor would stop at the first one.
  files.File("/proc/77/comm", "node\n").File("/proc/77/cmdline", std::string("node\0server.js\0--port\0" "8080\0", 27));
  files.Unlistable("/proc/88/fd");
  files.Dir("/proc/self");
  return files;
}

// This is the header line of /proc/net/tcp, which the parser skips; each case appends its own rows
// after it.
const char* kHeader = "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n";

TEST(PortListing, ProcOwnersKnownAndUnknown) {
  support::RunnerStub stub;
  struct Case {
    const char* name;
    std::string rows;
    int port;
    List want;
  };
  // Inode 9999 matches no fd that can be read, so its listener is reported as kUnknownOwner.
  // Inodes 5551 and 5554 both lead to 77, which is listed once.
  const Case cases[] = {
      {"our process", "0: 0100007F:1F90 00000000:0000 0A 0:0 0:0 0 1000 0 5551 1\n", 8080, {"77"}},
      {"another user's socket is never free", "0: 0100007F:0050 00000000:0000 0A 0:0 0:0 0 0 0 9999 1\n", 80,
       {kUnknownOwner}},
      {"both", "0: 0100007F:1F90 00000000:0000 0A 0:0 0:0 0 1000 0 5551 1\n1: 00000000:1F90 00000000:0000 0A 0:0 0:0 0 0 0 9999 1\n",
       8080, {"77", kUnknownOwner}},
      {"one process on both address families", "0: 0100007F:1F90 00000000:0000 0A 0:0 0:0 0 1000 0 5551 1\n1: 00000000:1F90 00000000:0000 0A 0:0 0:0 0 1000 0 5554 1\n",
       8080, {"77"}},
      {"free", "0: 0100007F:1F90 00000000:0000 0A 0:0 0:0 0 1000 0 5551 1\n", 8081, {}},
  };
  for (const auto& c : cases) {
    // Each case builds a fresh tree, so its rows are the whole tcp table.
    auto files = ProcTree(kHeader + c.rows);
    auto h = HostOver(core::ProcessContext(), {}, files, "linux", stub);
    auto got = portListeningPIDs(h, c.port);
    ASSERT_TRUE(got) << c.name;
    EXPECT_EQ(*got, c.want) << c.name;
  }
  auto files = ProcTree(kHeader);
  auto h = HostOver(core::ProcessContext(), {}, files, "linux", stub);
  // The description puts comm first, then the NUL-separated cmdline with spaces in place of the
  // NULs. 88 has no comm or cmdline in the tree, so only its id is shown.
  EXPECT_EQ(describePID(h, "77"), "node (PID 77): node server.js --port 8080");
  EXPECT_EQ(describePID(h, "88"), "PID 88");
  // kUnknownOwner gets fixed wording, without any lookup.
  EXPECT_EQ(describePID(h, kUnknownOwner), "an unknown process (it belongs to another user)");
}

TEST(PortListing, InvalidPortsBeforeAnyLookup) {
  support::RunnerStub stub;
  FakeFiles files(core::PathStyle::Unix);
  auto h = HostOver(core::ProcessContext(), {}, files, "linux", stub);
  // 0, -1 and 65536 fail with the same "invalid port" message. The guard passes that error on
  // without marking it fatal.
  for (int port : {0, -1, 65536}) {
    auto got = portListeningPIDs(h, port);
    ASSERT_FALSE(got) << port;
    EXPECT_EQ(got.error().Message(), "invalid port: " + std::to_string(port));
    auto guard = EnsurePortAvailable(h, port);
    ASSERT_FALSE(guard);
    EXPECT_FALSE(guard.error().Is(kFatal));
  }
  // Both bounds, 1 and 65535, are accepted even though the fake tree has no /proc tables at all.
  for (int port : {1, 65535}) EXPECT_TRUE(portListeningPIDs(h, port)) << port;
}

TEST(PortGuard, UnknownOwnerRefusedWithoutTerminal) {
  support::RunnerStub stub;
  // Only another user's socket holds port 80, and stdin is never made interactive, so the guard
  // cannot ask the user.
  auto files = ProcTree(std::string(kHeader) + "0: 0100007F:0050 00000000:0000 0A 0:0 0:0 0 0 0 9999 1\n");
  support::InProcess proc;
  auto h = HostOver(proc.Context(), {}, files, "linux", stub);
  Result<void> r;
  auto run = proc.Run([&] { r = EnsurePortAvailable(h, 80); });
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().Is(kFatal));
  // The fatal refusal carries exit status 1.
  EXPECT_EQ(r.error().Status(), 1);
  EXPECT_EQ(r.error().Message(), "Port 80 is in use and stdin is not interactive. Aborting.");
  // The warning and the owner list reach stderr before the refusal, and the owner uses the same
  // unknown-owner text that describePID gives.
  EXPECT_EQ(run.err,
            "\u26A0\uFE0F Port 80 is already in use locally.\n\u2139\uFE0F Process(es) using port 80:\n"
            "an unknown process (it belongs to another user)\n");
}

}  // namespace
}  // namespace vel::bootstrap

namespace vel::bootstrap {
namespace {

// A Windows machine with the four listing tools; the stub answers their runs.
// The host and the stub write to proc's streams; the host reads its input.
struct WindowsTools {
  // By default both listing tools exist. tasklist and taskkill are always present, so the guard
  // can describe and kill owners.
  explicit WindowsTools(bool powershell = true, bool netstat = true) {
    const std::string sys = "C:\\Windows\\System32";
    if (powershell) files.File(sys + "\\WindowsPowerShell\\v1.0\\powershell.exe");
    if (netstat) files.File(sys + "\\NETSTAT.EXE");
    files.File(sys + "\\tasklist.exe").File(sys + "\\taskkill.exe");
  }
  // PATH holds System32 and the PowerShell folder, and PATHEXT the usual extensions, so the tools
  // resolve to the full paths that the stub's patterns expect.
  executil::Host MakeHost(bool interactive) {
    auto h = HostOver(proc.Context(),
                      {{"PATH", "C:\\Windows\\System32;C:\\Windows\\System32\\WindowsPowerShell\\v1.0"},
                       {"PATHEXT", ".COM;.EXE;.BAT;.CMD"}},
                      files, "win32", stub);
    // Interactivity comes from the flag, not the real console, so each test decides whether the
    // guard may ask.
    h.SetStdinInteractive([interactive] { return interactive; });
    return h;
  }
  void PowerShellPrints(int port, const std::string& out, int status = 0) {
    // The pattern ends with the port and a space, so a registration for 3000 cannot answer a query
    // for 30000.
    stub.Register(R"(^C:\\Windows\\System32\\WindowsPowerShell\\v1\.0\\powershell\.exe -NoProfile -Command \$p = Get-NetTCPConnection -LocalPort )" +
                  std::to_string(port) + " ")
        .Prints(out)
        .Exits(status);
  }
  // netstat must be run as exactly "-ano", with nothing after it.
  void NetstatPrints(const std::string& out) { stub.Register(R"(^C:\\Windows\\System32\\netstat\.exe -ano$)").Prints(out); }

  support::InProcess proc;
  support::RunnerStub stub{proc.Context()};
  FakeFiles files;
};

// A single LISTENING row for port 3000, owned by 4242, used as netstat's answer.
const std::string kListening3000 = "  TCP    0.0.0.0:3000           0.0.0.0:0              LISTENING       4242\r\n";

TEST(WindowsListing, PowerShellThenNetstat) {
  struct Case {
    const char* name;
    bool powershell, netstat;
    std::string psOut;
    int psStatus;
    std::optional<std::string> netstatOut;  // registered when set
    List want;
  };
  // PowerShell's ids are used when it prints any. Silent or failing PowerShell output, or no
  // PowerShell at all, falls back to netstat. With neither tool, or when netstat lacks the port,
  // the port is free rather than an error.
  const Case cases[] = {
      {"PowerShell's ids, unique", true, true, "4242 4242 17\r\n", 0, std::nullopt, {"4242", "17"}},
      {"PowerShell silent: netstat", true, true, "", 0, kListening3000, {"4242"}},
      {"PowerShell failing: netstat", true, true, "", 1, kListening3000, {"4242"}},
      {"no PowerShell: netstat", false, true, "", 0, kListening3000, {"4242"}},
      {"netstat without the port", true, true, "", 0, "  TCP    0.0.0.0:3001  0.0.0.0:0  LISTENING  1\r\n", {}},
      {"neither tool: free", false, false, "", 0, std::nullopt, {}},
      {"PowerShell silent, no netstat: free", true, false, "", 0, std::nullopt, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WindowsTools w(c.powershell, c.netstat);
    if (c.powershell) w.PowerShellPrints(3000, c.psOut, c.psStatus);
    if (c.netstatOut) w.NetstatPrints(*c.netstatOut);
    auto h = w.MakeHost(false);
    auto got = portListeningPIDs(h, 3000);
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, c.want);
  }
}

TEST(WindowsListing, PortListeningIsTheSameTest) {
  WindowsTools w;
  w.PowerShellPrints(8080, "7");
  w.PowerShellPrints(8081, "");
  w.NetstatPrints("");
  auto h = w.MakeHost(false);
  // PortListening follows the same lookup: 8080 yields id 7, while 8081 gets nothing from
  // PowerShell or netstat.
  EXPECT_EQ(PortListening(h, 8080).value_or(false), true);
  EXPECT_EQ(PortListening(h, 8081).value_or(true), false);
  // An invalid port reaches the caller as the same error, not as false.
  EXPECT_EQ(PortListening(h, 0).error().Message(), "invalid port: 0");
}

TEST(WindowsGuard, AnswersAndOutcomes) {
  // Only the data row of tasklist's output appears in the message. The header and separator lines
  // are dropped, and \r\n becomes \n.
  const std::string tasklist =
      "\r\nImage Name                     PID Session Name        Session#    Mem Usage\r\n"
      "========================= ======== ================ =========== ============\r\n"
      "node.exe                      4242 Console                    1     45,000 K\r\n";
  struct Case {
    const char* name;
    std::string answer;
    bool killed;
    bool survives;  // still listening after taskkill
    std::string error;
  };
  // Only y or yes agrees, in any case, after trimming blanks, with or without a newline; j, ja, n
  // and an empty line refuse. The last case says yes, but the port is still held after taskkill.
  const Case cases[] = {
      {"Y", "Y\n", true, false, ""},
      {"yes with blanks", "  yes \n", true, false, ""},
      {"YES without a newline", "YES", true, false, ""},
      {"j", "j\n", false, false, "Aborted because port 3000 is still in use."},
      {"ja", "ja\n", false, false, "Aborted because port 3000 is still in use."},
      {"n", "n\n", false, false, "Aborted because port 3000 is still in use."},
      {"empty line", "\n", false, false, "Aborted because port 3000 is still in use."},
      {"survives taskkill", "y\n", true, true, "Port 3000 is still in use after kill attempt."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WindowsTools w;
    w.PowerShellPrints(3000, "4242\n");
    w.stub.Register(R"(^C:\\Windows\\System32\\tasklist\.exe /FI PID eq 4242$)").Prints(tasklist);
    // A second PowerShell answer serves the check made after taskkill. netstat is consulted only
    // when that check comes back silent.
    if (c.killed) {
      w.stub.Register(R"(^C:\\Windows\\System32\\taskkill\.exe /PID 4242 /F$)");
      w.PowerShellPrints(3000, c.survives ? "4242" : "");
      if (!c.survives) w.NetstatPrints("");
    }
    auto h = w.MakeHost(true);
    auto& proc = w.proc;
    proc.input = c.answer;
    Result<void> r;
    auto run = proc.Run([&] { r = EnsurePortAvailable(h, 3000); });
    // The prompt ends without a newline, so the kill notice follows it on the same line.
    std::string want =
        "\u26A0\uFE0F Port 3000 is already in use locally.\n\u2139\uFE0F Process(es) using port 3000:\n"
        "node.exe                      4242 Console                    1     45,000 K\n"
        "Kill process(es) and continue? [y/N] ";
    if (c.killed) want += "\u2139\uFE0F Killing PID 4242...\n";
    if (c.error.empty()) {
      EXPECT_TRUE(r);
      want += "\u2139\uFE0F Port 3000 is now available.\n";
    } else {
      ASSERT_FALSE(r);
      EXPECT_TRUE(r.error().Is(kFatal));
      EXPECT_EQ(r.error().Status(), 1);
      EXPECT_EQ(r.error().Message(), c.error);
    }
    EXPECT_EQ(run.err, want);
  }
}

TEST(WindowsGuard, FreePortPrintsNothingAndRedirectedInputRefuses) {
  {
    // A free port is checked with a terminal available, and nothing at all is printed.
    WindowsTools w;
    w.PowerShellPrints(5173, "");
    w.NetstatPrints("");
    auto h = w.MakeHost(true);
    auto& proc = w.proc;
    Result<void> r;
    auto run = proc.Run([&] { r = EnsurePortAvailable(h, 5173); });
    EXPECT_TRUE(r);
    EXPECT_EQ(run.err, "");
  }
  WindowsTools w;
  w.PowerShellPrints(5173, "99\n");
  // tasklist fails here, so the owner is shown as the bare id.
  w.stub.Register("tasklist\\.exe /FI PID eq 99$").Exits(1);
  auto h = w.MakeHost(false);
  auto& proc = w.proc;
  // The "y" is never read, because the host reports stdin as not interactive.
  proc.input = "y\n";
  Result<void> r;
  auto run = proc.Run([&] { r = EnsurePortAvailable(h, 5173); });
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(), "Port 5173 is in use and stdin is not interactive. Aborting.");
  // The question is never asked; a failing tasklist leaves the bare id.
  EXPECT_EQ(run.err, "\u26A0\uFE0F Port 5173 is already in use locally.\n\u2139\uFE0F Process(es) using port 5173:\nPID 99\n");
}

}  // namespace
}  // namespace vel::bootstrap

namespace vel::bootstrap {
namespace {

// A real listener on 127.0.0.1, started by the test; its port comes back
// through a file once the socket listens.
class RealListener : public ::testing::Test {
 protected:
  void SetUp() override {
    // The script binds port 0 so the system picks a free port, and writes the number to a temp
    // file before renaming it, so the port file never appears half written. The sleep keeps the
    // socket open for the tests.
    support::WriteFile(dir_ / "listen.py",
                       "import os, socket, sys, time\n"
                       "s = socket.socket()\n"
                       "s.bind(('127.0.0.1', 0))\n"
                       "s.listen()\n"
                       "open(sys.argv[1] + '.tmp', 'w').write(str(s.getsockname()[1]))\n"
                       "os.rename(sys.argv[1] + '.tmp', sys.argv[1])\n"
                       "time.sleep(120)\n");
    auto python = executil::LookPath("python3");
    ASSERT_TRUE(python) << python.error().Message();
    executil::Command cmd;
    cmd.name = *python;
    cmd.args = {(dir_ / "listen.py").string(), (dir_ / "port").string()};
    // Output is discarded, so the child writes nothing into the test's streams.
    cmd.out = cmd.err = executil::Stream::Null;
    auto started = executil::SystemRunner().Start(cmd);
    ASSERT_TRUE(started) << started.error().Message();
    child_ = std::move(*started);
    // python3 on PATH may be a version manager's shim that takes seconds to start on a busy machine.
    for (int i = 0; i < 1200 && !std::filesystem::exists(dir_ / "port"); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    port_ = std::stoi(support::ReadFile(dir_ / "port"));
  }
  void TearDown() override {
    // child_ is null once a test has reaped it; otherwise the listener is killed and waited on, so
    // it does not outlive the test.
    if (child_) {
      child_->Kill();
      (void)child_->Wait();
    }
  }
  executil::Host MakeHost(bool interactive) {
    // Real files and real processes with a minimal PATH, so lookups reach the real /proc and the
    // real tools.
    auto h =
        HostOver(proc_.Context(), {{"PATH", "/usr/bin:/bin"}}, core::RealFiles(), "linux", executil::SystemRunner());
    h.SetStdinInteractive([interactive] { return interactive; });
    return h;
  }
  // A zero timeout returns a value only after the child has exited.
  bool ChildRunning() { return !child_->WaitFor(std::chrono::milliseconds(0)).has_value(); }

  support::InProcess proc_;  // the hosts' console and input
  support::TempDir dir_;
  std::unique_ptr<executil::Process> child_;
  int port_ = 0;
};

TEST_F(RealListener, ListedWithItsCommandLine) {
  auto h = MakeHost(false);
  // The listener runs as the test's user, so its socket maps to a real PID rather than
  // kUnknownOwner.
  auto ids = portListeningPIDs(h, port_);
  ASSERT_TRUE(ids);
  ASSERT_EQ(ids->size(), 1u);
  EXPECT_NE((*ids)[0], kUnknownOwner);
  // The description includes the cmdline, and so the script's path.
  EXPECT_NE(describePID(h, (*ids)[0]).find("listen.py"), std::string::npos) << describePID(h, (*ids)[0]);
  EXPECT_EQ(PortListening(h, port_).value_or(false), true);
}

TEST_F(RealListener, RefusalsLeaveItRunning) {
  struct Case {
    bool interactive;
    std::string answer, error;
  };
  // Non-interactive stdin refuses without reading the y; an interactive "no" refuses after asking.
  const Case cases[] = {
      {false, "y\n", Sprintf("Port %d is in use and stdin is not interactive. Aborting.", port_)},
      {true, "no\n", Sprintf("Aborted because port %d is still in use.", port_)},
  };
  for (const auto& c : cases) {
    auto h = MakeHost(c.interactive);
    auto& proc = proc_;
    proc.input = c.answer;
    Result<void> r;
    proc.Run([&] { r = EnsurePortAvailable(h, port_); });
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().Is(kFatal));
    EXPECT_EQ(r.error().Message(), c.error);
    // Neither refusal may touch the listener.
    EXPECT_TRUE(ChildRunning());
  }
}

TEST_F(RealListener, KilledOnYes) {
  auto h = MakeHost(true);
  auto ids = portListeningPIDs(h, port_);
  // The ids are taken before the guard runs, so the expected kill notice can name the PID.
  ASSERT_TRUE(ids && ids->size() == 1);
  auto& proc = proc_;
  proc.input = "yes\n";
  Result<void> r;
  auto run = proc.Run([&] { r = EnsurePortAvailable(h, port_); });
  ASSERT_TRUE(r) << r.error().Message();
  EXPECT_NE(run.err.find("Kill process(es) and continue? [y/N] \u2139\uFE0F Killing PID " + (*ids)[0] + "...\n"),
            std::string::npos)
      << run.err;
  EXPECT_TRUE(run.err.ends_with(Sprintf("\u2139\uFE0F Port %d is now available.\n", port_))) << run.err;
  auto end = child_->Wait();
  ASSERT_TRUE(end);
  // Wait reports that the listener ended by a kill signal, not by its own exit.
  EXPECT_EQ(end->exitText, "signal: killed");
  // The child is already reaped, so TearDown must not kill it again.
  child_.reset();
}

}  // namespace
}  // namespace vel::bootstrap
