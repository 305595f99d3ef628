// End to end: the built binary as `vel mcp serve` fed by a client that pipes
// its requests and closes its end, and one that interrupts it.
#ifndef _WIN32
#include <signal.h>
#endif

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "support/support.h"

namespace vel::mcp {
namespace {

using namespace std::chrono_literals;

// Drives the built vel mcp serve directly over its standard streams, with no SDK, to check how it
// shuts down. Both closing input and sending SIGINT must let a slow tool call finish and be
// answered before the process exits with status 0. kInitialize and kSlowStatus are
// newline-terminated JSON-RPC lines. The fixture makes the pending-provisions endpoint sleep for
// 600ms, so the platform_status call is still in flight when input ends or the interrupt lands,
// and AnsweredSlowStatus finds its reply by id 2.
const char* kInitialize =
    R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2025-11-25","capabilities":{},"clientInfo":{"name":"t","version":"1"}}})"
    "\n";
const char* kSlowStatus =
    R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"platform_status","arguments":{"subject":"organization","entityId":"org-1"}}})"
    "\n";

class ServeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    vel_ = support::VelBinary();
    ASSERT_FALSE(vel_.empty()) << "VEL_BINARY is not set; run the test through ctest";
    // The status call takes its time: the backend answers after a pause.
    backend_.On("GET", "/my/iac/pending-provisions", [](const support::LoggedRequest&) {
      std::this_thread::sleep_for(600ms);
      return support::Reply{200, "[]", {}};
    });
    env_ = home_.Env();
    env_["VEL_BACKEND_URL"] = backend_.URL();
    env_["VEL_API_KEY"] = "agent-key";
    env_["VEL_ORG_ID"] = "org-1";
    for (const char* keep : {"ASAN_OPTIONS", "UBSAN_OPTIONS"}) {
      if (const char* v = std::getenv(keep)) env_[keep] = v;
    }
  }

  // Matches only the start of the reply, id 2 with text content whose pretty-printed object begins
  // with the organization subject, so the rest of the status is not pinned.
  static bool AnsweredSlowStatus(const std::string& out) {
    return out.find(R"({"jsonrpc":"2.0","id":2,"result":{"content":[{"type":"text","text":"{\n  \"subject\": \"organization\")") !=
           std::string::npos;
  }

  std::string vel_;
  support::TempHome home_;
  support::FakeServer backend_;
  support::EnvMap env_;
};

TEST_F(ServeTest, PipedRequestsAreAllAnsweredAtEndOfInput) {
  std::string input = kInitialize;
  input += R"({"jsonrpc":"2.0","method":"notifications/initialized"})" "\n";
  input += R"({"jsonrpc":"2.0","id":1,"method":"ping"})" "\n";
  input += kSlowStatus;
  input += R"({"jsonrpc":"2.0","id":3,"method":"ping"})" "\n";
  support::RunResult run = support::RunBinary(vel_, {"mcp", "serve"}, env_, input, 60s);
  ASSERT_FALSE(run.timedOut) << run.err;
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.out.find(R"({"jsonrpc":"2.0","id":1,"result":{}})" "\n"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find(R"({"jsonrpc":"2.0","id":3,"result":{}})" "\n"), std::string::npos) << run.out;
  EXPECT_TRUE(AnsweredSlowStatus(run.out)) << run.out;
  // Output must end with a complete message and its newline, not a partial line.
  EXPECT_TRUE(run.out.ends_with("}}\n")) << run.out;
  // Only the status call reaches the backend; initialize and the pings never cause a request.
  EXPECT_EQ(backend_.Requests().size(), 1u);
}

#ifndef _WIN32
TEST_F(ServeTest, InterruptEndsReadingAndTheCallInFlightIsAnswered) {
  support::Child c(vel_, {"mcp", "serve"}, env_);
  ASSERT_TRUE(c.Started()) << c.StartError();
  ASSERT_TRUE(c.Send(kInitialize));
  ASSERT_TRUE(c.Send(kSlowStatus));
  // Waits until the status call has reached the backend, so SIGINT lands while the 600ms handler
  // delay keeps the call in flight.
  ASSERT_TRUE(backend_.WaitForRequests(1));
  ASSERT_EQ(::kill(c.Pid(), SIGINT), 0);
  EXPECT_EQ(c.Wait(20s), 0) << c.err;
  // The predicate never matches, so this just collects any remaining output for 200ms.
  c.Pump([](const std::string&) { return false; }, 200ms);
  EXPECT_TRUE(AnsweredSlowStatus(c.out)) << c.out;
}
#endif

}  // namespace
}  // namespace vel::mcp
