#include <gtest/gtest.h>

#include "bootstrap/bootstrap.h"
#include "executil/host.h"
#include "support/support.h"

namespace vel::bootstrap {
namespace {

using support::FakeFiles;
using support::HostOver;
using List = std::vector<std::string>;

TEST(PortListing, PidTextRules) {
  EXPECT_EQ(uniquePIDs(splitPIDs("4242 4242 17\n")), (List{"4242", "17"}));
  EXPECT_EQ(splitPIDs("  1\t2 \r\n\n 3 "), (List{"1", "2", "3"}));
  EXPECT_EQ(uniquePIDs({" 5", "", "5 ", "6", "  "}), (List{"5", "6"}));
  EXPECT_EQ(powershellPortScript(3000),
            "$p = Get-NetTCPConnection -LocalPort 3000 -State Listen -ErrorAction SilentlyContinue | Select-Object "
            "-ExpandProperty OwningProcess -Unique; if ($p) { $p -join ' ' }");
}

TEST(PortListing, NetstatLines) {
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
  const Case cases[] = {{3000, {"4242", "17"}}, {300, {}}, {30000, {"95"}}, {4000, {}}};
  for (const auto& c : cases) EXPECT_EQ(parseNetstatListeningPIDs(text, c.port), c.want) << c.port;
}

TEST(PortListing, ProcNetTables) {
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
  EXPECT_EQ(parseProcNetListenInodes(tcp, 50000), List{});
  EXPECT_EQ(parseProcNetListenInodes(tcp6, 8080), (List{"6661"}));
  EXPECT_EQ(parseProcNetListenInodes("garbage\n\n", 8080), List{});
}

// /proc as this user sees it: process 77 is ours, 88 belongs to someone else.
FakeFiles ProcTree(const std::string& tcp) {
  FakeFiles files(core::PathStyle::Unix);
  files.File("/proc/net/tcp", tcp).File("/proc/net/tcp6", "  sl  local_address\n");
  files.Dir("/proc/77/fd").Link("/proc/77/fd/0", "/dev/null").Link("/proc/77/fd/5", "socket:[5551]");
  files.File("/proc/77/comm", "node\n").File("/proc/77/cmdline", std::string("node\0server.js\0--port\0" "8080\0", 27));
  files.Unlistable("/proc/88/fd");
  files.Dir("/proc/self");
  return files;
}

const char* kHeader = "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n";

TEST(PortListing, ProcOwnersKnownAndUnknown) {
  support::RunnerStub stub;
  struct Case {
    const char* name;
    std::string rows;
    int port;
    List want;
  };
  const Case cases[] = {
      {"our process", "0: 0100007F:1F90 00000000:0000 0A 0:0 0:0 0 1000 0 5551 1\n", 8080, {"77"}},
      {"another user's socket is never free", "0: 0100007F:0050 00000000:0000 0A 0:0 0:0 0 0 0 9999 1\n", 80,
       {kUnknownOwner}},
      {"both", "0: 0100007F:1F90 00000000:0000 0A 0:0 0:0 0 1000 0 5551 1\n1: 00000000:1F90 00000000:0000 0A 0:0 0:0 0 0 0 9999 1\n",
       8080, {"77", kUnknownOwner}},
      {"free", "0: 0100007F:1F90 00000000:0000 0A 0:0 0:0 0 1000 0 5551 1\n", 8081, {}},
  };
  for (const auto& c : cases) {
    auto files = ProcTree(kHeader + c.rows);
    auto h = HostOver({}, files, "linux", stub);
    auto got = portListeningPIDs(h, c.port);
    ASSERT_TRUE(got) << c.name;
    EXPECT_EQ(*got, c.want) << c.name;
  }
  auto files = ProcTree(kHeader);
  auto h = HostOver({}, files, "linux", stub);
  EXPECT_EQ(describePID(h, "77"), "node (PID 77): node server.js --port 8080");
  EXPECT_EQ(describePID(h, "88"), "PID 88");
  EXPECT_EQ(describePID(h, kUnknownOwner), "an unknown process (it belongs to another user)");
}

TEST(PortListing, InvalidPortsBeforeAnyLookup) {
  support::RunnerStub stub;
  FakeFiles files(core::PathStyle::Unix);
  auto h = HostOver({}, files, "linux", stub);
  for (int port : {0, -1, 65536}) {
    auto got = portListeningPIDs(h, port);
    ASSERT_FALSE(got) << port;
    EXPECT_EQ(got.error().Message(), "invalid port: " + std::to_string(port));
    auto guard = EnsurePortAvailable(h, port);
    ASSERT_FALSE(guard);
    EXPECT_FALSE(guard.error().Is(kFatal));
  }
  for (int port : {1, 65535}) EXPECT_TRUE(portListeningPIDs(h, port)) << port;
}

TEST(PortGuard, UnknownOwnerRefusedWithoutTerminal) {
  support::RunnerStub stub;
  auto files = ProcTree(std::string(kHeader) + "0: 0100007F:0050 00000000:0000 0A 0:0 0:0 0 0 0 9999 1\n");
  auto h = HostOver({}, files, "linux", stub);
  support::InProcess proc;
  Result<void> r;
  auto run = proc.Run([&] { r = EnsurePortAvailable(h, 80); });
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().Is(kFatal));
  EXPECT_EQ(r.error().Status(), 1);
  EXPECT_EQ(r.error().Message(), "Port 80 is in use and stdin is not interactive. Aborting.");
  EXPECT_EQ(run.err,
            "\u26A0\uFE0F Port 80 is already in use locally.\n\u2139\uFE0F Process(es) using port 80:\n"
            "an unknown process (it belongs to another user)\n");
}

}  // namespace
}  // namespace vel::bootstrap
