// The tool server over its line protocol: calls on threads, cancelling, the end of input and failed writes.
#include "mcpserver/server.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "json/value.h"
#include "mcpserver/server_fixture.h"

namespace vel::mcpserver::servertest {
namespace {

TEST_F(ServerTest, SlowCallDoesNotBlockOthers) {
  driver_->Send(CallLine("1", "stubborn"));
  ASSERT_TRUE(probe_->Await([](Probe& p) { return p.started == 1; }));
  EXPECT_TRUE(Ask(CallLine("2", "echo", R"({"text":"fast"})")).starts_with(R"({"jsonrpc":"2.0","id":2,"result")"));
  EXPECT_EQ(Ask(PingLine("3")), Pong("3"));
  probe_->Update([](Probe& p) { p.release = true; });
  EXPECT_EQ(Next(), R"({"jsonrpc":"2.0","id":1,"result":{"content":[{"type":"text","text":"done"}]}})");
}

// A quick call ends on the thread that read it, which then reads on: no
// other thread wakes for it. (Only a call that lasts passes reading on.)
TEST_F(ServerTest, QuickCallsStayOnTheReadingThread) {
  constexpr int kCalls = 20;
  for (int i = 0; i < kCalls; ++i) {
    ASSERT_EQ(Ask(CallLine(std::to_string(i), "where")),
              R"({"jsonrpc":"2.0","id":)" + std::to_string(i) + R"(,"result":{"content":[{"type":"text","text":"here"}]}})");
  }
  int same = 0;
  for (int i = 1; i < kCalls; ++i) same += probe_->callThreads[i] == probe_->callThreads[i - 1] ? 1 : 0;
  // Tolerant of a call that a loaded machine stalls past the grace.
  EXPECT_GE(same, kCalls / 2) << "calls passed reading to another thread";
}

// The watch that passes reading on sleeps while the server is idle; a slow
// call after a quiet spell must still let the requests behind it through.
TEST_F(ServerTest, SlowCallAfterAQuietSpellPassesReadingOn) {
  EXPECT_EQ(Ask(PingLine("1")), Pong("1"));
  std::this_thread::sleep_for(400ms);
  for (const char* id : {"2", "3"}) {  // the second while the first still runs
    driver_->Send(CallLine(id, "stubborn"));
    const int n = id[0] - '1';
    ASSERT_TRUE(probe_->Await([n](Probe& p) { return p.started == n; }));
  }
  EXPECT_EQ(Ask(PingLine("4")), Pong("4"));
  probe_->Update([](Probe& p) { p.release = true; });
  std::set<std::string> ids;
  for (int i = 0; i < 2; ++i) ids.insert(Compact(*MustParse(Next()).Find("id")));
  EXPECT_EQ(ids, (std::set<std::string>{"2", "3"}));
}

// Calls run on the thread that read them while another reads on; with every
// thread of the pool busy, reading still goes on (the calls queue), so pings
// and cancellations are served.
TEST_F(ServerTest, ReadingGoesOnWhileEveryThreadIsBusy) {
  constexpr int kCalls = 80;  // beyond the pool's bound
  for (int i = 0; i < kCalls; ++i) driver_->Send(CallLine(std::to_string(i), "stubborn"));
  driver_->Send(PingLine("\"p\""));
  EXPECT_EQ(Next(), Pong("\"p\""));
  // The smallest pool (16 threads, on machines of up to four cores) keeps one for reading.
  ASSERT_TRUE(probe_->Await([](Probe& p) { return p.started >= 15; })) << "started " << probe_->started;
  EXPECT_LT(probe_->started, kCalls);
  driver_->Send(std::string(R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":)") +
                std::to_string(kCalls - 1) + "}}");
  driver_->Send(PingLine("\"q\""));
  EXPECT_EQ(Next(), Pong("\"q\""));
  probe_->Update([](Probe& p) { p.release = true; });
  std::set<std::string> ids;
  for (int i = 0; i < kCalls - 1; ++i) {
    auto line = driver_->Next();
    ASSERT_TRUE(line.has_value()) << i;
    ids.insert(Compact(*MustParse(*line).Find("id")));
  }
  EXPECT_EQ(ids.size(), static_cast<std::size_t>(kCalls - 1));
  EXPECT_FALSE(ids.contains(std::to_string(kCalls - 1)));  // cancelled while it waited
  EXPECT_FALSE(driver_->Next(200ms).has_value());
}

TEST_F(ServerTest, CancelledCallStopsAndIsNotAnswered) {
  for (const char* id : {R"("c1")", "41"}) {
    probe_->Update([](Probe& p) { p.started = p.finished = 0; p.sawCancel = false; });
    auto begin = std::chrono::steady_clock::now();
    driver_->Send(CallLine(id, "wait"));
    ASSERT_TRUE(probe_->Await([](Probe& p) { return p.started == 1; }));
    driver_->Send(std::string(R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":)") +
                  id + R"(,"reason":"user"}})");
    ASSERT_TRUE(probe_->Await([](Probe& p) { return p.finished == 1; }, 5s));
    EXPECT_TRUE(probe_->sawCancel);
    EXPECT_LT(std::chrono::steady_clock::now() - begin, 5s);
    // The next line is the ping's: the cancelled call got no answer.
    EXPECT_EQ(Ask(PingLine("2")), Pong("2"));
  }
}

TEST_F(ServerTest, CancelMatchesTheIdExactly) {
  driver_->Send(CallLine("1", "wait"));
  ASSERT_TRUE(probe_->Await([](Probe& p) { return p.started == 1; }));
  // "1" the string is another id than 1 the number.
  driver_->Send(R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":"1"}})");
  EXPECT_FALSE(probe_->Await([](Probe& p) { return p.finished == 1; }, 300ms));
  driver_->Send(R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":1}})");
  EXPECT_TRUE(probe_->Await([](Probe& p) { return p.finished == 1; }, 5s));
}

// A client that pipes its requests and closes its end still gets every
// answer: serving ends only once the calls in flight have answered, and the
// end of input cancels none of them. A call the client cancelled stays unanswered.
TEST_F(ServerTest, EndOfInputAnswersCallsInFlight) {
  driver_->Send(CallLine("1", "stubborn"));
  driver_->Send(CallLine("2", "wait"));
  ASSERT_TRUE(probe_->Await([](Probe& p) { return p.started == 2; }));
  driver_->Send(R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":2}})");
  driver_->Send(CallLine("3", "brief"));
  driver_->Send(PingLine("4"));
  driver_->CloseInput();
  EXPECT_EQ(Next(), Pong("4"));
  EXPECT_EQ(Next(), R"({"jsonrpc":"2.0","id":3,"result":{"content":[{"type":"text","text":"waited"}]}})");
  ASSERT_TRUE(probe_->Await([](Probe& p) { return p.finished == 1; }, 5s));
  EXPECT_TRUE(probe_->sawCancel);
  EXPECT_FALSE(driver_->WaitDone(300ms).has_value()) << "serving ended with a call in flight";
  probe_->Update([](Probe& p) { p.release = true; });
  EXPECT_EQ(Next(), R"({"jsonrpc":"2.0","id":1,"result":{"content":[{"type":"text","text":"done"}]}})");
  auto done = driver_->WaitDone(5s);
  ASSERT_TRUE(done.has_value()) << "Serve did not return";
  EXPECT_TRUE(done->has_value());
  EXPECT_FALSE(driver_->Next(100ms).has_value());
}

// A client that is gone takes no answers: after a failed write, serving ends
// without waiting for the calls still running.
TEST(ServerStreams, FailedWriteDoesNotWaitForCalls) {
  auto probe = std::make_shared<Probe>();
  auto server = MakeServer(probe);
  std::istringstream in(CallLine("1", "stubborn") + "\n" + PingLine("2") + "\n");
  std::ostringstream out;
  out.setstate(std::ios::badbit);
  auto r = server->Serve(in, out);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().Message(), "writing to the client failed");
  probe->Update([](Probe& p) { p.release = true; });
}

TEST_F(ServerTest, PartialLastLineIsServedAtEndOfInput) {
  driver_->SendRaw(PingLine("1"));
  driver_->CloseInput();
  EXPECT_EQ(Next(), Pong("1"));
  ASSERT_TRUE(driver_->WaitDone(2s).has_value());
}

TEST_F(ServerTest, ConcurrentAnswersAreWholeLines) {
  constexpr int kCalls = 40;
  const std::string big(50000, 'x');
  for (int i = 0; i < kCalls; ++i) {
    driver_->Send(CallLine(std::to_string(i), "echo", R"({"text":")" + big + std::to_string(i) + "\"}"));
    driver_->Send(PingLine("\"p" + std::to_string(i) + "\""));
  }
  std::set<std::string> ids;
  for (int i = 0; i < 2 * kCalls; ++i) {
    auto line = driver_->Next();
    ASSERT_TRUE(line.has_value());
    json::Value v = MustParse(*line);
    ASSERT_TRUE(v.IsObject());
    std::string id = Compact(*v.Find("id"));
    if (id[0] != '"') {
      EXPECT_EQ(v.Find("result")->Find("structuredContent")->Find("text")->AsString(), big + id);
    }
    ids.insert(id);
  }
  EXPECT_EQ(ids.size(), 2u * kCalls);
}

TEST(ServerStreams, FailedWriteEndsServingWithAnError) {
  Server s("velmora", "1.0.0", "");
  std::istringstream in(PingLine("1") + "\n" + PingLine("2") + "\n");
  std::ostringstream out;
  out.setstate(std::ios::badbit);  // as a closed pipe leaves it
  auto r = s.Serve(in, out);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().Message(), "writing to the client failed");
}

TEST(CancelToken, WaitForTimesOutOrWakesOnCancel) {
  CancelToken t;
  auto begin = std::chrono::steady_clock::now();
  EXPECT_FALSE(t.WaitFor(50ms));
  EXPECT_GE(std::chrono::steady_clock::now() - begin, 50ms);
  EXPECT_FALSE(t.Cancelled());

  std::thread canceller([copy = t] {
    std::this_thread::sleep_for(50ms);
    copy.Cancel();
  });
  begin = std::chrono::steady_clock::now();
  EXPECT_TRUE(t.WaitFor(std::chrono::hours(24 * 365 * 200)));
  EXPECT_LT(std::chrono::steady_clock::now() - begin, 5s);
  canceller.join();
  EXPECT_TRUE(t.Cancelled());
  EXPECT_TRUE(t.WaitFor(0ms));
}

}  // namespace
}  // namespace vel::mcpserver::servertest
