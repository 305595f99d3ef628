#include <gtest/gtest.h>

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
};

bool Has(const std::string& s, const std::string& part) { return s.find(part) != std::string::npos; }

TEST(ServeStdio, OnlyProtocolOnStandardOutputAndPromptEndWithCallsInFlight) {
  Child c;
  ASSERT_TRUE(c.Started());
  c.Send(R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2025-11-25"}})");
  c.Send(R"({"jsonrpc":"2.0","method":"notifications/initialized"})");
  c.Send(R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"noisy"}})");
  c.Send(R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"hang"}})");
  c.Send(R"({"jsonrpc":"2.0","id":3,"method":"ping"})");
  ASSERT_TRUE(c.Pump([](const std::string& out) { return Has(out, R"("id":1,)") && Has(out, R"("id":3,)"); }, 10s))
      << "out: " << c.out << "\nerr: " << c.err;
  auto begin = Clock::now();
  c.CloseInput();
  EXPECT_EQ(c.Wait(5s), 0) << c.err;
  EXPECT_LT(Clock::now() - begin, 5s);
  c.Pump([](const std::string& out) { return Has(out, "after serve\n"); }, 2s);

  const std::string want =
      R"({"jsonrpc":"2.0","id":0,"result":{"protocolVersion":"2025-11-25","capabilities":{"tools":{"listChanged":false}},"serverInfo":{"name":"velmora","version":"0.10.1"}}})"
      "\n";
  ASSERT_TRUE(c.out.starts_with(want)) << c.out;
  std::string rest = c.out.substr(want.size());
  const std::string one = R"({"jsonrpc":"2.0","id":1,"result":{"content":[{"type":"text","text":"quiet"}]}})" "\n";
  const std::string three = R"({"jsonrpc":"2.0","id":3,"result":{}})" "\n";
  EXPECT_TRUE(rest == one + three + "after serve\n" || rest == three + one + "after serve\n") << rest;
  EXPECT_TRUE(Has(c.err, "noise on cout\n")) << c.err;
  EXPECT_TRUE(Has(c.err, "noise from printf\n")) << c.err;
}

}  // namespace
