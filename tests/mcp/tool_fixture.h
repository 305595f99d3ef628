// Tool calls in process against the backend in memory (support::HttpStub),
// served by mcp::Serve on the streams of the record's context: each case
// scripts the backend, makes one call, and compares what reached the backend
// and what the agent got back.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <istream>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "auth/credentials.h"
#include "json/value.h"
#include "mcp/mcp.h"
#include "mcp/tools.h"
#include "mcpserver/line_driver.h"
#include "mcpserver/protocol.h"
#include "support/http_stub.h"
#include "support/support.h"

namespace vel::mcp::testing {

using mcpserver::testing::MustParse;
using Answer = mcpserver::testing::ToolAnswer;

// mcp::Serve as `vel mcp serve` runs it, on in-memory pipes: the record's
// context is base with the pipes as its input and output, which Serve reads
// and writes as any command its streams. Unset transport: the real one.
inline void ServeOnPipes(const core::Context& base, executil::Runner& runner,
                         std::shared_ptr<const httpclient::Transport> transport,
                         const std::function<void(mcpserver::testing::LineDriver&)>& body) {
  core::Context ctx = base;
  mcpserver::testing::LineDriver driver([&ctx, &runner, transport](std::istream& in, std::ostream& out) {
    ctx.in = &in;
    ctx.out = &out;
    Deps deps{ctx, runner, ToolClients()};
    if (transport) deps.transport = transport;
    return Serve("1.2.3", deps);
  });
  body(driver);
}

// A scripted backend answer.
struct Scripted {
  std::string method, path;
  int status = 200;
  std::string body;
};

// A request as the backend saw it: method, target with query, raw body.
struct Sent {
  std::string method, target, body;
  friend bool operator==(const Sent&, const Sent&) = default;
};

inline std::ostream& operator<<(std::ostream& os, const Sent& s) {
  return os << s.method << " " << s.target << " " << (s.body.empty() ? "(no body)" : s.body);
}

struct CallCase {
  const char* name;
  const char* tool;
  const char* args;
  std::vector<Scripted> script;
  std::vector<Sent> sent;
  bool isError = false;
  // An error's message; for a success the compact JSON of the answer, whose
  // member order and indented form the agent's text must match exactly.
  std::string answer;
};

// The fixed clock the statuses carry.
inline constexpr const char* kNow = "2025-03-04T05:06:07Z";

class ToolFixture : public ::testing::Test {
 protected:
  ToolFixture() : proc_(home_.Env()) {
    proc_.env["VEL_API_KEY"] = "test-key";
    proc_.env["VEL_ORG_ID"] = "org-1";
    proc_.env["VEL_ORG_SLUG"] = "acme";
    using namespace std::chrono;
    proc_.SetNow(sys_days{year{2025} / 3 / 4} + hours(5) + minutes(6) + seconds(7));
  }

  // Runs body against a fresh server whose tools reach backend.
  void WithServer(const support::HttpStub& backend, const std::function<void(mcpserver::testing::LineDriver&)>& body) {
    proc_.env["VEL_BACKEND_URL"] = backend.URL();
    proc_.Run([&] { ServeOnPipes(proc_.Context(), runner_, backend.Transport(), body); });
  }

  Answer Call(mcpserver::testing::LineDriver& d, const std::string& tool, const std::string& args) {
    return mcpserver::testing::CallTool(d, ++id_, tool, args);
  }

  static std::vector<Sent> Log(const support::HttpStub& backend) {
    std::vector<Sent> log;
    for (const auto& r : backend.Requests()) log.push_back({r.method, r.target, r.body});
    return log;
  }

  // One call per case, each against a backend of its own.
  void RunCases(const std::vector<CallCase>& cases) {
    for (const CallCase& c : cases) {
      SCOPED_TRACE(c.name);
      support::HttpStub backend;
      for (const Scripted& s : c.script) backend.Script(s.method, s.path, s.status, s.body);
      Answer a;
      WithServer(backend, [&](auto& d) { a = Call(d, c.tool, c.args); });
      EXPECT_EQ(Log(backend), c.sent);
      EXPECT_EQ(a.isError, c.isError) << a.text;
      if (c.isError) {
        EXPECT_EQ(a.text, c.answer);
        EXPECT_FALSE(a.structured.has_value());
        continue;
      }
      json::Value want = MustParse(c.answer);
      EXPECT_EQ(a.text, answerText(want));
      // Objects also travel as structured content; other answers only as text.
      if (want.IsObject()) {
        ASSERT_TRUE(a.structured.has_value());
        EXPECT_EQ(answerText(*a.structured), answerText(want));
      } else {
        EXPECT_FALSE(a.structured.has_value());
      }
    }
  }

  support::TempHome home_;
  support::InProcess proc_;
  support::RunnerStub runner_;  // the tools start no program
  int id_ = 0;
};

}  // namespace vel::mcp::testing
