#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <signal.h>
#endif

#include <chrono>
#include <future>
#include <string>
#include <thread>

#include "mcpserver/stdio.h"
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

#ifdef _WIN32
// The console's control routine, called as the system calls it on Ctrl+C:
// a first interrupt while reading is taken and the read that waits on an
// empty pipe ends as at the end of input, and so does every later read; a
// second one, one after reading has ended, and other events are left to the
// default routine, which ends the process at once.
TEST(ServeStdio, ConsoleInterrupts) {
  using vel::mcpserver::ProtocolStdio;
  struct Case {
    const char* name;
    unsigned long event;
    bool ending;  // reading has ended before the event
    bool taken;
  };
  const Case cases[] = {
      {"Ctrl+C while reading", CTRL_C_EVENT, false, true},
      {"Ctrl+Break while reading", CTRL_BREAK_EVENT, false, true},
      {"Ctrl+C after reading has ended", CTRL_C_EVENT, true, false},
      {"console closed", CTRL_CLOSE_EVENT, false, false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    HANDLE readEnd = nullptr, writeEnd = nullptr;
    ASSERT_TRUE(CreatePipe(&readEnd, &writeEnd, nullptr, 0));
    HANDLE savedInput = GetStdHandle(STD_INPUT_HANDLE);
    SetStdHandle(STD_INPUT_HANDLE, readEnd);
    ProtocolStdio stdio;
    ASSERT_TRUE(stdio.Take().has_value());
    char buf[64];
    DWORD wrote = 0;
    ASSERT_TRUE(WriteFile(writeEnd, "a\n", 2, &wrote, nullptr));
    auto first = stdio.Read(buf, sizeof buf);
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(*first, 2u);

    std::promise<vel::Result<std::size_t>> result;
    auto got = result.get_future();
    std::thread reader([&] { result.set_value(stdio.Read(buf, sizeof buf)); });
    EXPECT_EQ(got.wait_for(200ms), std::future_status::timeout) << "the read did not wait";
    if (k.ending) stdio.Ending();
    EXPECT_EQ(ProtocolStdio::ConsoleEvent(k.event), k.taken);
    bool ended = got.wait_for(k.taken ? 5s : 300ms) == std::future_status::ready;
    EXPECT_EQ(ended, k.taken) << "the read " << (ended ? "ended" : "still waits");
    if (ended) {
      auto r = got.get();
      ASSERT_TRUE(r.has_value()) << r.error().Message();
      EXPECT_EQ(*r, 0u);
      // Reading stays over, with input waiting or not; a second interrupt ends the process.
      ASSERT_TRUE(WriteFile(writeEnd, "b\n", 2, &wrote, nullptr));
      auto later = stdio.Read(buf, sizeof buf);
      ASSERT_TRUE(later.has_value());
      EXPECT_EQ(*later, 0u);
      EXPECT_FALSE(ProtocolStdio::ConsoleEvent(CTRL_C_EVENT));
    }
    CloseHandle(writeEnd);  // a read still waiting ends at the end of input
    reader.join();
    stdio.Release();
    SetStdHandle(STD_INPUT_HANDLE, savedInput);
    CloseHandle(readEnd);
  }
}
#endif

}  // namespace
