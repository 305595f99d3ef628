// The tool server's test fixture, shared by its test files: a server with tools
// for every path and a driver over in-memory pipes (the tools in server_fixture.cpp).
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "mcpserver/line_driver.h"
#include "mcpserver/protocol.h"
#include "mcpserver/server.h"

// A namespace of its own beside the schema tests, which name their records alike.
namespace vel::mcpserver::servertest {

using namespace std::chrono_literals;
using testing::LineDriver;

struct EchoInput {
  std::string Text;
  std::optional<std::int64_t> N;
};
VEL_MCP_INPUT(EchoInput, VEL_MCP_FIELD("text", Text, Required, "what to echo"), VEL_MCP_FIELD("n", N, Optional))

struct Empty {};
VEL_MCP_INPUT(Empty)

using testing::CallLine;
using testing::Compact;
using testing::MustParse;

// A ping request with the given id, and its answer.
std::string PingLine(const std::string& id);
std::string Pong(const std::string& id);

// Shared with handlers by pointer, so that a handler still running after a test cannot outlive it.
struct Probe {
  std::mutex mu;
  std::condition_variable cv;
  int started = 0;
  int finished = 0;
  bool sawCancel = false;
  bool release = false;
  std::vector<std::thread::id> callThreads;

  template <class Pred>
  bool Await(Pred pred, std::chrono::milliseconds timeout = 10s) {
    std::unique_lock<std::mutex> lock(mu);
    return cv.wait_for(lock, timeout, [&] { return pred(*this); });
  }
  void Update(const std::function<void(Probe&)>& f) {
    {
      std::lock_guard<std::mutex> lock(mu);
      f(*this);
    }
    cv.notify_all();
  }
};

// A server with tools for every path: plain answers, shapes of structured
// content, a call that waits on its cancellation and one that ignores it.
std::unique_ptr<Server> MakeServer(const std::shared_ptr<Probe>& probe);

class ServerTest : public ::testing::Test {
 protected:
  std::shared_ptr<Probe> probe_ = std::make_shared<Probe>();
  std::unique_ptr<Server> server_ = MakeServer(probe_);
  std::unique_ptr<LineDriver> driver_ = std::make_unique<LineDriver>(*server_);

  std::string Next() {
    auto line = driver_->Next();
    EXPECT_TRUE(line.has_value()) << "no answer";
    return line.value_or("");
  }
  // Sends a request and returns its one answer line.
  std::string Ask(const std::string& line) {
    driver_->Send(line);
    return Next();
  }
  void TearDown() override {
    // Let anything still blocked end, so no handler outlives the test's view of it.
    probe_->Update([](Probe& p) { p.release = true; });
  }
};

}  // namespace vel::mcpserver::servertest
