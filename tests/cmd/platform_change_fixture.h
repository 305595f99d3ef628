// Runs the real root command in this process against the backend in memory
// (support::HttpStub) and compares requests and output case by case.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "cmd/root.h"
#include "core/context.h"
#include "support/support.h"

namespace vel::cmd {

using support::kErr;
using support::kOK;

}  // namespace vel::cmd

namespace vel::cmd::changetest {

// An answer the fake backend gives; a path with "?" matches the whole target.
struct Answer {
  std::string method;
  std::string path;
  std::string body;
  int status = 200;
};

// A request the command must send, in order.
struct Sent {
  std::string method;
  std::string target;
  std::string body;  // exact bytes; "" for none
};

struct Case {
  std::string name;
  std::vector<std::string> argv;
  std::vector<Answer> answers;
  std::vector<Sent> sent;
  int status = 0;
  std::string out;
  std::string err;
  bool errIsPrefix = false;  // for the parser's "Error:" line followed by the usage
};

// The time the derived statuses carry.
inline constexpr const char* kNow = "2024-01-02T03:04:05Z";

// The transport the commands send through: the stub's, or the real one for a loopback server.
inline std::shared_ptr<const httpclient::Transport> transportOf(const support::HttpStub& stub) {
  return stub.Transport();
}
inline std::shared_ptr<const httpclient::Transport> transportOf(const support::FakeServer&) { return nullptr; }

// A signed-in user (API key k, organization o1) unless signedIn is false,
// against the backend in memory or, for what only a socket shows, a loopback
// server reached through the real transport.
template <class Fake>
class BackendOn {
 public:
  explicit BackendOn(bool signedIn = true) : proc(home.Env()) {
    proc.env["VEL_BACKEND_URL"] = server.URL();
    if (signedIn) {
      proc.env["VEL_API_KEY"] = "k";
      proc.env["VEL_ORG_ID"] = "o1";
    }
    proc.SetNow(core::Clock::time_point(std::chrono::seconds(1704164645)));
  }

  void Serve(const std::vector<Answer>& answers) {
    for (const auto& a : answers) server.Script(a.method, a.path, a.status, a.body);
  }

  support::RunResult Run(const std::vector<std::string>& argv) {
    return proc.Run([&] {
      auto root = NewRootCmd("0.10.1", "72", DefaultDeps(proc.Context(), transportOf(server)));
      if (!root->Execute(proc.Context(), argv)) core::Exit(1);
    });
  }

  Fake server;
  support::TempHome home;
  support::InProcess proc;
};

using Backend = BackendOn<support::HttpStub>;
using LoopbackBackend = BackendOn<support::FakeServer>;

inline void ExpectCase(const Case& c, Backend& backend) {
  backend.Serve(c.answers);
  auto r = backend.Run(c.argv);
  EXPECT_EQ(r.status, c.status);
  EXPECT_EQ(r.out, c.out);
  if (c.errIsPrefix) {
    EXPECT_EQ(r.err.substr(0, c.err.size()), c.err) << r.err;
  } else {
    EXPECT_EQ(r.err, c.err);
  }
  auto log = backend.server.Requests();
  ASSERT_EQ(log.size(), c.sent.size());
  for (std::size_t i = 0; i < log.size(); ++i) {
    SCOPED_TRACE("request " + std::to_string(i));
    EXPECT_EQ(log[i].method, c.sent[i].method);
    EXPECT_EQ(log[i].target, c.sent[i].target);
    EXPECT_EQ(log[i].body, c.sent[i].body);
  }
}

// Each case against a fresh backend and home.
inline void RunCases(const std::vector<Case>& cases, bool signedIn = true) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Backend backend(signedIn);
    ExpectCase(c, backend);
  }
}

// The idle status of a change, as --json prints it at the given depth.
inline std::string IdleJSON(const std::string& subject, const std::string& entity, const std::string& indent) {
  return "{\n" + indent + "  \"subject\": \"" + subject + "\",\n" + indent + "  \"entityId\": \"" + entity + "\",\n" +
         indent + "  \"state\": \"idle\",\n" + indent + "  \"phase\": \"none\",\n" + indent +
         "  \"message\": \"No active setup.\",\n" + indent + "  \"updatedAt\": \"" + kNow + "\"\n" + indent + "}";
}

// A pending status right after a change that started the setup pipeline.
inline std::string PendingJSON(const std::string& subject, const std::string& entity, const std::string& label,
                               const std::string& phase, const std::string& indent) {
  std::string s = "{\n" + indent + "  \"subject\": \"" + subject + "\",\n" + indent + "  \"entityId\": \"" + entity +
                  "\",\n";
  if (!label.empty()) s += indent + "  \"entityLabel\": \"" + label + "\",\n";
  return s + indent + "  \"state\": \"pending\",\n" + indent + "  \"phase\": \"" + phase + "\",\n" + indent +
         "  \"message\": \"We are preparing the update.\",\n" + indent + "  \"updatedAt\": \"" + kNow + "\"\n" +
         indent + "}";
}

}  // namespace vel::cmd::changetest
