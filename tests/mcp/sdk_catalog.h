// The built `vel mcp serve` driven by the official SDK client through
// tests/peers/mcp-tools-catalog.mjs, against a fake backend.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <initializer_list>
#include <map>
#include <string>
#include <vector>

#include "json/value.h"
#include "mcpserver/protocol.h"
#include "support/support.h"
#include "tool_fixture.h"

namespace vel::mcp::testing {

using mcpserver::testing::Compact;

// Runs the built vel binary as an MCP server under a Node client script, aimed at an in-process
// fake backend, and reads the JSON report the script prints. At walks a path of object keys and
// returns a shared null value as soon as a key is missing or a level is not an object, so chained
// lookups never dereference null. A test scripts backend_ and fills extraEnv_, then calls RunPlan.
// It then calls RequestsByStep to split the recorded backend traffic at the /__step/ marker
// requests in the log.
inline const json::Value& At(const json::Value& v, std::initializer_list<const char*> keys) {
  static const json::Value kNull;
  const json::Value* cur = &v;
  for (const char* k : keys) {
    cur = cur->IsObject() ? cur->Find(k) : nullptr;
    if (cur == nullptr) return kNull;
  }
  return *cur;
}

class ListedToolsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    node_ = support::LookPath("node");
    if (node_.empty()) GTEST_SKIP() << "node is not on PATH";
    if (!std::filesystem::exists(support::TestsDir() / "node_modules" / "@modelcontextprotocol" / "sdk" / "package.json")) {
      GTEST_SKIP() << "tests/node_modules lacks @modelcontextprotocol/sdk (run npm ci in tests/)";
    }
    vel_ = support::VelBinary();
    ASSERT_FALSE(vel_.empty()) << "VEL_BINARY is not set; run the test through ctest";
  }

  // Runs the plan; the printed document, or null after a failure.
  json::Value RunPlan(const std::string& plan) {
    // Builds the server's environment from the temp home, the backend URL and fixed agent
    // credentials, then adds any sanitizer options from the test's own environment, and applies
    // extraEnv_ last so a test can override any of these.
    support::EnvMap env = home_.Env();
    env["VEL_BACKEND_URL"] = backend_.URL();
    env["VEL_API_KEY"] = "agent-key";
    env["VEL_ORG_ID"] = "org-1";
    env["VEL_ORG_SLUG"] = "acme";
    for (const char* keep : {"ASAN_OPTIONS", "UBSAN_OPTIONS"}) {
      if (const char* v = std::getenv(keep)) env[keep] = v;
    }
    for (const auto& [k, v] : extraEnv_) env[k] = v;
    std::string script = (support::TestsDir() / "peers" / "mcp-tools-catalog.mjs").string();
    support::RunResult run = support::RunBinary(node_, {script, vel_, backend_.URL(), plan}, env, "",
                                                std::chrono::seconds(120), support::TestsDir().string());
    // These are EXPECT rather than ASSERT, so a bad exit status still lets the caller inspect the
    // report; only output that does not parse yields a null Value.
    EXPECT_FALSE(run.timedOut) << run.err;
    EXPECT_EQ(run.status, 0) << run.err;
    auto parsed = json::Parse(run.out);
    EXPECT_TRUE(parsed.has_value()) << run.out << "\n" << run.err;
    if (!parsed) return json::Value();
    for (const json::Value& s : At(*parsed, {"sessions"}).Items()) {
      EXPECT_EQ(Compact(At(s, {"exitCode"})), "0");
      EXPECT_EQ(At(s, {"clientErrors"}).Size(), 0u) << Compact(At(s, {"clientErrors"}));
      const std::string& err = At(s, {"stderr"}).AsString();
      for (const char* marker : {"Sanitizer", "runtime error:"}) {
        EXPECT_EQ(err.find(marker), std::string::npos) << err;
      }
    }
    return *parsed;
  }

  // The requests each step caused (those after its /__step/ marker).
  std::map<std::string, std::vector<Sent>> RequestsByStep() const {
    // Requests before the first marker go under start. Each /__step/<name> request switches the
    // current step and creates its entry even if nothing follows, and substr(8) strips the
    // eight-character prefix. For example, markers a then b with one request between them yield a
    // with that request and b with an empty vector.
    std::map<std::string, std::vector<Sent>> by;
    std::string step = "start";
    for (const auto& r : backend_.Requests()) {
      if (r.path.rfind("/__step/", 0) == 0) {
        step = r.path.substr(8);
        by[step];
        continue;
      }
      by[step].push_back({r.method, r.target, r.body});
    }
    return by;
  }

  std::string node_, vel_;
  support::TempHome home_;
  support::FakeServer backend_;
  support::EnvMap extraEnv_;  // for the server, over the rest
};

}  // namespace vel::mcp::testing
