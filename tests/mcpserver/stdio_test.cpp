#include <gtest/gtest.h>

#ifndef _WIN32
#include <signal.h>
#endif

#include <chrono>
#include <string>

#include "support/process.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The peer program as a child with its three standard streams on pipes.
struct Child : vel::support::Child {
  Child() : vel::support::Child(MCP_STDIO_PEER, {}, vel::support::ProcessEnv()) {}
  void Send(const std::string& line) { ASSERT_TRUE(vel::support::Child::Send(line + "\n")); }
  void Handshake() {
    Send(R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2025-11-25"}})");
    Send(R"({"jsonrpc":"2.0","method":"notifications/initialized"})");
  }
  void Call(int id, const std::string& tool) {
    Send(R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + R"(,"method":"tools/call","params":{"name":")" + tool +
         "\"}}");
  }
};

bool Has(const std::string& s, const std::string& part) { return s.find(part) != std::string::npos; }

const std::string kPing3 = R"({"jsonrpc":"2.0","id":3,"result":{}})" "\n";
const std::string kSlept2 = R"({"jsonrpc":"2.0","id":2,"result":{"content":[{"type":"text","text":"slept"}]}})" "\n";

TEST(ServeStdio, OnlyProtocolOnStandardOutputAndCallsInFlightAnsweredAtEndOfInput) {
  Child c;
  ASSERT_TRUE(c.Started());
  c.Handshake();
  c.Call(1, "noisy");
  c.Call(2, "slow");
  c.Send(R"({"jsonrpc":"2.0","id":3,"method":"ping"})");
  ASSERT_TRUE(c.Pump([](const std::string& out) { return Has(out, R"("id":1,)") && Has(out, R"("id":3,)"); }, 10s))
      << "out: " << c.out << "\nerr: " << c.err;
  c.CloseInput();
  EXPECT_EQ(c.Wait(10s), 0) << c.err;
  c.Pump([](const std::string& out) { return Has(out, "after serve\n"); }, 2s);

  const std::string want =
      R"({"jsonrpc":"2.0","id":0,"result":{"protocolVersion":"2025-11-25","capabilities":{"tools":{"listChanged":false}},"serverInfo":{"name":"velmora","version":"0.10.1"}}})"
      "\n";
  ASSERT_TRUE(c.out.starts_with(want)) << c.out;
  std::string rest = c.out.substr(want.size());
  const std::string one = R"({"jsonrpc":"2.0","id":1,"result":{"content":[{"type":"text","text":"quiet"}]}})" "\n";
  EXPECT_TRUE(rest == one + kPing3 + kSlept2 + "after serve\n" || rest == kPing3 + one + kSlept2 + "after serve\n")
      << rest;
  EXPECT_TRUE(Has(c.err, "noise on cout\n")) << c.err;
  EXPECT_TRUE(Has(c.err, "noise from printf\n")) << c.err;
}

#ifndef _WIN32
// A first interrupt ends reading as the end of input does, and the calls in
// flight are still answered; once reading has ended (by an interrupt or the end
// of input), an interrupt ends the process at once.
TEST(ServeStdio, Interrupts) {
  struct Case {
    const char* name;
    const char* tool;   // the call in flight
    bool closeInput;    // the end of input before the interrupts
    int interrupts;
    int status;         // 128+2: ended by SIGINT
    bool answered;      // the call's answer written
  };
  const Case cases[] = {
      {"one interrupt, call answered", "slow", false, 1, 0, true},
      {"second interrupt ends at once", "hang", false, 2, 128 + SIGINT, false},
      {"interrupt after the end of input", "hang", true, 1, 128 + SIGINT, false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Child c;
    ASSERT_TRUE(c.Started());
    c.Handshake();
    c.Call(2, k.tool);
    c.Send(R"({"jsonrpc":"2.0","id":3,"method":"ping"})");
    ASSERT_TRUE(c.Pump([](const std::string& out) { return Has(out, R"("id":3,)"); }, 10s)) << c.err;
    if (k.closeInput) {
      c.CloseInput();
      EXPECT_FALSE(c.Pump([](const std::string& out) { return Has(out, "after serve"); }, 200ms));
    }
    auto begin = Clock::now();
    for (int i = 0; i < k.interrupts; ++i) {
      ASSERT_EQ(::kill(c.Pid(), SIGINT), 0);
      // Reading ends before the next one comes, and a request sent now is not served.
      c.Pump([](const std::string&) { return false; }, 200ms);
      if (!k.closeInput && i == 0) c.Send(R"({"jsonrpc":"2.0","id":4,"method":"ping"})");
    }
    EXPECT_EQ(c.Wait(10s), k.status) << c.err;
    EXPECT_LT(Clock::now() - begin, 5s);
    c.Pump([](const std::string&) { return false; }, 200ms);
    EXPECT_EQ(Has(c.out, kSlept2), k.answered) << c.out;
    EXPECT_FALSE(Has(c.out, R"("id":4,)")) << c.out;
    EXPECT_EQ(Has(c.out, "after serve\n"), k.status == 0) << c.out;
  }
}
#endif

}  // namespace
