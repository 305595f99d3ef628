// The tools in process: the served tool server (mcp::Serve on the record's
// streams), driven over in-memory pipes, against the backend in memory (support::HttpStub); the
// case about connections against a loopback server.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "auth/credentials.h"
#include "json/value.h"
#include "mcp/status_tools.h"
#include "tool_fixture.h"
#include "mcp/tools.h"
#include "mcpserver/line_driver.h"
#include "mcpserver/protocol.h"
#include "support/credentials.h"
#include "support/http_stub.h"
#include "support/support.h"

namespace vel::mcp {
namespace {

using namespace std::chrono_literals;

using mcpserver::testing::Compact;
using mcpserver::testing::MustParse;
using Answer = mcpserver::testing::ToolAnswer;

// Unlike ToolFixture, one backend_ serves a whole test, and a test may switch the tools to a
// loopback server. The constructor sets no clock, so each watch test sets its own.
class ToolsTest : public ::testing::Test {
 protected:
  // proc_ takes home_.Env() in its initializer. This works because members are built in
  // declaration order and home_ is declared first. Reach runs in the body, after backend_ exists.
  ToolsTest() : proc_(home_.Env()) {
    Reach(backend_);
    // The stored credentials come from these variables; VEL_ORG_ID is the organization used when a
    // call's arguments name none.
    proc_.env["VEL_API_KEY"] = "test-key";
    proc_.env["VEL_ORG_ID"] = "org-1";
    proc_.env["VEL_ORG_SLUG"] = "acme";
  }

  // The tools' requests go to the backend in memory.
  void Reach(const support::HttpStub& backend) {
    proc_.env["VEL_BACKEND_URL"] = backend.URL();
    // Requests then go through the stub's own transport rather than a socket, so the stub records
    // each one.
    transport_ = backend.Transport();
  }
  // They go to a loopback server instead, over the real transport.
  void Reach(const support::FakeServer& backend) {
    proc_.env["VEL_BACKEND_URL"] = backend.URL();
    // Null makes ServeOnPipes keep the real transport in the tool dependencies, which the tests
    // that count connections need.
    transport_ = nullptr;
  }

  // Runs body with the test's environment and a fresh server on in-memory pipes.
  void WithServer(const std::function<void(mcpserver::testing::LineDriver&)>& body) {
    // Each call of WithServer starts a fresh server, while backend_ and its log carry over between
    // them.
    proc_.Run([&] { mcp::testing::ServeOnPipes(proc_.Context(), runner_, transport_, body); });
  }

  // The 10 s is how long CallTool may wait for the answer.
  Answer Call(mcpserver::testing::LineDriver& d, const std::string& tool, const std::string& args,
              std::chrono::milliseconds timeout = 10s) {
    // Each call takes a new request id from the test-wide counter, so ids never repeat within a
    // test.
    return mcpserver::testing::CallTool(d, ++id_, tool, args, timeout);
  }

  // Uses the target, query included, so a pipeline request shows as "GET
  // /my/iac-pipelines/7?projectRef=grp%2Fws".
  std::vector<std::string> Paths() const {
    std::vector<std::string> paths;
    for (const auto& r : backend_.Requests()) paths.push_back(r.method + " " + r.target);
    return paths;
  }

  support::TempHome home_;
  support::HttpStub backend_;
  support::InProcess proc_;
  support::RunnerStub runner_;  // the tools start no program
  // Unset: the real transport over the context's environment.
  std::shared_ptr<const httpclient::Transport> transport_;
  // The last request id handed out; Call increments it before use.
  int id_ = 0;
};

// The user record /auth/me answers with, used by whoami and by EnsureProjectMemberships.
const char* kMe = R"({"id":"u1","username":"ada","email":"ada@example.com","name":"Ada","language":"en"})";

TEST_F(ToolsTest, WhoamiTakesOrganizationFromCredentialsAndIgnoresAFailedProfile) {
  backend_.Script("GET", "/auth/me", 200, kMe);
  // The profile fails with 500, yet whoami still succeeds without it.
  backend_.Script("GET", "/my/account/profile", 500, "down");
  // With no organization in the environment, whoami's organization id and slug come out as empty
  // strings.
  proc_.env.erase("VEL_ORG_ID");
  proc_.env.erase("VEL_ORG_SLUG");
  WithServer([&](auto& d) {
    Answer a = Call(d, "platform_whoami", "{}");
    EXPECT_FALSE(a.isError) << a.text;
    // Top-level keys are sorted, while user keeps its record order (id, username, email, name,
    // language). The text uses a two-space indent and has no final newline.
    EXPECT_EQ(a.text, "{\n"
                      "  \"backendUrl\": \"" + backend_.URL() + "\",\n"
                      "  \"isSystemAdmin\": false,\n"
                      "  \"organization\": {\n"
                      "    \"id\": \"\",\n"
                      "    \"slug\": \"\"\n"
                      "  },\n"
                      "  \"user\": {\n"
                      "    \"id\": \"u1\",\n"
                      "    \"username\": \"ada\",\n"
                      "    \"email\": \"ada@example.com\",\n"
                      "    \"name\": \"Ada\",\n"
                      "    \"language\": \"en\"\n"
                      "  }\n"
                      "}");
    ASSERT_TRUE(a.structured.has_value());
    // The structured content is the same JSON as the text.
    EXPECT_EQ(*a.structured, MustParse(a.text));
  });
}

TEST_F(ToolsTest, WhoamiStopsAtAFailedUserLookup) {
  // whoami reports the 403 status and, as Paths shows below, does not go on to the profile.
  backend_.Script("GET", "/auth/me", 403, "  forbidden \n");
  WithServer([&](auto& d) {
    Answer a = Call(d, "platform_whoami", "{}");
    EXPECT_TRUE(a.isError);
    EXPECT_FALSE(a.structured.has_value());
    EXPECT_NE(a.text.find("403"), std::string::npos) << a.text;
  });
  // No profile lookup after it.
  EXPECT_EQ(Paths(), std::vector<std::string>{"GET /auth/me"});
}

TEST_F(ToolsTest, CallsWithoutCredentialsGetTheSignInMessage) {
  // Without an API key, both tools refuse before any request.
  proc_.env.erase("VEL_API_KEY");
  WithServer([&](auto& d) {
    for (const char* tool : {"platform_whoami", "platform_projects_status"}) {
      // projects_status requires projectId, so it gets one to pass validation and reach the
      // sign-in check.
      Answer a = Call(d, tool, std::string(tool) == "platform_whoami" ? "{}" : R"({"projectId":"p1"})");
      EXPECT_TRUE(a.isError) << tool;
      EXPECT_EQ(a.text, "not logged in \u2014 run: vel login or vel login --api-key <key>") << tool;
    }
  });
  EXPECT_TRUE(Paths().empty());
}

TEST_F(ToolsTest, StatusToolsPassSubjectAndIdUnchanged) {
  for (int i = 0; i < 2; ++i) {
    // workspaces_status and projects_status each fetch the pending provisions, so there is one
    // scripted answer for each.
    backend_.Script("GET", "/my/iac/pending-provisions", 200,
                    R"([{"subject":"workspace","entityId":"w1","entityLabel":"Dev box","pipelineId":7,"projectRef":"grp/ws","startedAt":"2025-01-01T00:00:00Z"}])");
  }
  // The pipeline of the pending w1 entry. The answer takes running as its state and creating as
  // its phase, the label from the pending entry, and updatedAt from the pipeline rather than
  // startedAt.
  backend_.Script("GET", "/my/iac-pipelines/7", 200, R"({"id":7,"status":"running","updatedAt":"2025-01-02T03:04:05Z"})");
  backend_.Script("GET", "/my/projects/my-slug/iac/last-sync", 200, R"({"branch":"main","commitId":"c"})");
  WithServer([&](auto& d) {
    Answer ws = Call(d, "platform_workspaces_status", R"({"workspaceId":"w1"})");
    EXPECT_FALSE(ws.isError) << ws.text;
    EXPECT_EQ(ws.text, "{\n"
                       "  \"subject\": \"workspace\",\n"
                       "  \"entityId\": \"w1\",\n"
                       "  \"entityLabel\": \"Dev box\",\n"
                       "  \"state\": \"running\",\n"
                       "  \"phase\": \"creating\",\n"
                       "  \"message\": \"Creating workspace\u2026\",\n"
                       "  \"updatedAt\": \"2025-01-02T03:04:05Z\"\n"
                       "}");

    // A slug is not resolved: the project's own last synchronisation is asked for under it.
    Answer pr = Call(d, "platform_projects_status", R"({"projectId":"my-slug"})");
    // my-slug is absent from the pending list, so the tool asks for last-sync under the slug as
    // given and reports idle.
    EXPECT_FALSE(pr.isError) << pr.text;
    ASSERT_TRUE(pr.structured.has_value());
    EXPECT_EQ(pr.structured->Find("entityId")->AsString(), "my-slug");
    EXPECT_EQ(pr.structured->Find("state")->AsString(), "idle");

    // A subject the backend does not track is idle, and nothing is asked.
    std::size_t before = backend_.Requests().size();
    // "computer" is not looked up: the status is idle with no request, as the unchanged count
    // shows.
    Answer other = Call(d, "platform_status", R"({"subject":"computer","entityId":"c1"})");
    EXPECT_FALSE(other.isError) << other.text;
    ASSERT_TRUE(other.structured.has_value());
    EXPECT_EQ(other.structured->Find("subject")->AsString(), "computer");
    EXPECT_EQ(other.structured->Find("state")->AsString(), "idle");
    EXPECT_EQ(other.structured->Find("phase")->AsString(), "none");
    EXPECT_EQ(other.structured->Find("message")->AsString(), "No active setup.");
    EXPECT_EQ(backend_.Requests().size(), before);
  });
  // The pipeline request carries the entry's projectRef as a query, with its "/" encoded as %2F.
  EXPECT_EQ(Paths(), (std::vector<std::string>{"GET /my/iac/pending-provisions",
                                               "GET /my/iac-pipelines/7?projectRef=grp%2Fws",
                                               "GET /my/iac/pending-provisions",
                                               "GET /my/projects/my-slug/iac/last-sync"}));
}

// Calls resolve their credentials anew but share the connections to the backend.
TEST_F(ToolsTest, CallsShareOneConnectionToTheBackend) {
  // Only a socket shows a connection: a loopback server and the real transport.
  support::FakeServer backend;
  // Reaching a FakeServer clears transport_, so the tools use the real transport and the server
  // can count sockets.
  Reach(backend);
  // Organization, server and workspace each fetch the pending provisions, so each of the four
  // calls makes one request.
  for (int i = 0; i < 4; ++i) backend.Script("GET", "/my/iac/pending-provisions", 200, "[]");
  WithServer([&](auto& d) {
    for (const char* subject : {"organization", "server", "workspace", "organization"}) {
      Answer a = Call(d, "platform_status", std::string(R"({"subject":")") + subject + R"(","entityId":"x1"})");
      EXPECT_FALSE(a.isError) << a.text;
    }
  });
  EXPECT_EQ(backend.Requests().size(), 4u);
  // Four requests on one connection: each call builds its client anew, yet the first call's
  // connection is reused.
  EXPECT_EQ(backend.Connections(), 1u);
}

// A backend that acts on a request and closes its connection without an
// answer, once per request, after an earlier call left a connection open: a
// create reaches it once and the agent gets an error that names the request;
// a read is sent again and answered.
TEST_F(ToolsTest, ACreateWhoseAnswerIsLostReachesTheBackendOnce) {
  // sent is how often the backend must see the case's request.
  struct Case {
    const char* tool;
    const char* args;
    std::string method, path;
    std::size_t sent;
    bool lost;  // the agent gets the lost answer as an error
  };
  // The three POSTs reach the backend once and end in error. The GET is sent a second time after
  // the dropped connection and is answered.
  const Case cases[] = {
      {"platform_organizations_create", R"({"name":"Acme"})", "POST", "/my/organizations/create-organization", 1,
       true},
      {"platform_organizations_invite", R"({"email":"bo@example.com"})", "POST",
       "/my/organizations/org-1/invitations/create-invitation", 1, true},
      {"platform_projects_load_tests_start", R"({"projectId":"p1","environment":"dev"})", "POST",
       "/my/projects/p1/load-tests", 1, true},
      {"platform_organizations_get", "{}", "GET", "/my/organizations/org-1", 2, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tool);
    // A new loopback server for each case, so counts and connections start from zero.
    support::FakeServer backend;
    Reach(backend);
    // Answered every time: this is the listing that opens the connection the later call reuses.
    backend.Always("GET", "/my/projects", 200, R"([{"id":"p1","slug":"shop","name":"Shop"}])");
    // The first request to this method and path has its connection closed with no answer; the
    // retried GET gets the 200 reply.
    backend.DropFirst(c.method, c.path, 200, R"({"id":"x1","name":"Acme"})");
    WithServer([&](auto& d) {
      // Leaves a connection open, so the next request goes over a connection the server then
      // drops.
      Answer listed = Call(d, "platform_projects_list", "{}");
      EXPECT_FALSE(listed.isError) << listed.text;
      Answer a = Call(d, c.tool, c.args);
      EXPECT_EQ(a.isError, c.lost) << a.text;
      if (c.lost) {
        // The error names the request as "Post" with the backend URL and path in quotes, then
        // gives the cause after ": ".
        const std::string named = "Post \"" + backend.URL() + c.path + "\": ";
        EXPECT_EQ(a.text.substr(0, named.size()), named) << a.text;
      }
    });
    std::size_t seen = 0;
    // Counts only requests to the case's method and path, leaving out the listing.
    for (const auto& r : backend.Requests()) seen += r.method == c.method && r.path == c.path ? 1 : 0;
    EXPECT_EQ(seen, c.sent);
  }
}

TEST_F(ToolsTest, BackendErrorsBecomeErrorResults) {
  // One 502 answer for each call; the message carries the body trimmed.
  for (int i = 0; i < 2; ++i) backend_.Script("GET", "/my/iac/pending-provisions", 502, "  bad gateway\n");
  WithServer([&](auto& d) {
    for (const char* args : {R"({"subject":"server","entityId":"s1"})",
                             R"({"subject":"server","entityId":"s1","pollIntervalSeconds":1})"}) {
      // The arguments with pollIntervalSeconds go to platform_watch, which must fail with the same
      // message as platform_status.
      Answer a = Call(d, std::string(args).find("poll") == std::string::npos ? "platform_status" : "platform_watch",
                      args);
      EXPECT_TRUE(a.isError);
      EXPECT_EQ(a.text, "platform API HTTP 502: bad gateway");
      EXPECT_FALSE(a.structured.has_value());
    }
  });
}

TEST_F(ToolsTest, UndeclaredOrMistypedArgumentsSendNoRequest) {
  WithServer([&](auto& d) {
    // Refused in turn: an undeclared property, a missing entityId, a string timeoutSeconds, a
    // fractional pollIntervalSeconds and a null timeoutSeconds.
    for (const char* args : {R"({"subject":"project","entityId":"p1","extra":1})", R"({"subject":"project"})",
                             R"({"subject":"project","entityId":"p1","timeoutSeconds":"5"})",
                             R"({"subject":"project","entityId":"p1","pollIntervalSeconds":1.5})",
                             R"({"subject":"project","entityId":"p1","timeoutSeconds":null})"}) {
      Answer a = Call(d, "platform_watch", args);
      EXPECT_TRUE(a.isError) << args;
      EXPECT_EQ(a.text.rfind("validating \"arguments\": ", 0), 0u) << a.text;
    }
  });
  EXPECT_TRUE(Paths().empty());
}

// A pending workspace whose pipeline reports the given states in turn, one resolution each.
void ScriptPipeline(support::HttpStub& backend, const std::vector<std::string>& states) {
  // Each poll resolves the status by asking for the pending provisions and then pipeline 9, so
  // each state scripts one answer for each.
  for (const auto& s : states) {
    backend.Script("GET", "/my/iac/pending-provisions", 200,
                   R"([{"subject":"workspace","entityId":"w1","pipelineId":9,"projectRef":"grp/ws"}])");
    backend.Script("GET", "/my/iac-pipelines/9", 200,
                   R"({"id":9,"status":")" + s + R"(","updatedAt":"2025-01-02T03:04:05Z"})");
  }
}

// Matches the path without the query, unlike Paths, which uses the target.
std::size_t CountPath(const support::HttpStub& backend, const std::string& path) {
  std::size_t n = 0;
  for (const auto& r : backend.Requests()) n += r.path == path ? 1 : 0;
  return n;
}

// The watch waits on the clock of the context the server runs in: set, it
// moves on by each pause at once, so the polls and the time they span are exact.
const core::Clock::time_point kWatchStart{std::chrono::seconds(1735787045)};

TEST_F(ToolsTest, WatchAnswersTheFinalStatus) {
  // The first poll sees running and the second sees success, with one pause in between.
  ScriptPipeline(backend_, {"running", "success"});
  // Starts the context's clock at a fixed point; with the clock set, each pause moves it on at
  // once.
  proc_.SetNow(kWatchStart);
  WithServer([&](auto& d) {
    Answer a = Call(d, "platform_watch", R"({"subject":"workspace","entityId":"w1","pollIntervalSeconds":7})");
    EXPECT_FALSE(a.isError) << a.text;
    ASSERT_TRUE(a.structured.has_value());
    EXPECT_EQ(a.structured->Find("state")->AsString(), "succeeded");
    EXPECT_EQ(a.structured->Find("message")->AsString(), "Workspace created.");
  });
  EXPECT_EQ(Paths(), (std::vector<std::string>{"GET /my/iac/pending-provisions", "GET /my/iac-pipelines/9?projectRef=grp%2Fws",
                                               "GET /my/iac/pending-provisions", "GET /my/iac-pipelines/9?projectRef=grp%2Fws"}));
  // One pause of 7 s between the two polls, so the watch spans exactly one interval.
  EXPECT_EQ(proc_.Context().Now() - kWatchStart, 7s);
}

TEST_F(ToolsTest, WatchEndsWithTheErrorAndNoStatus) {
  struct Case {
    const char* name;
    std::vector<std::string> states;  // one resolution each
    const char* args;
    const char* text;
    std::chrono::seconds took;
  };
  // Setup failed: one 1 s pause before the failing poll. Time limit: polls at 0, 20 and 40 s, then
  // the tick at 60 s meets the deadline, which ends the watch without a fourth poll. Defaults: 0
  // and -1 give a poll every 5 s for 30 minutes, so polls at 0, 5, ..., 1795 s make 360, and the
  // deadline at 1800 s stops it.
  const Case cases[] = {
      {"setup failed", {"running", "failed"},
       R"({"subject":"workspace","entityId":"w1","pollIntervalSeconds":1})", "Setup failed.", 1s},
      {"time limit: the deadline wins over the tick that falls on it", {"running", "running", "running"},
       R"({"subject":"workspace","entityId":"w1","pollIntervalSeconds":20,"timeoutSeconds":60})",
       "timed out waiting for setup to finish", 60s},
      {"defaults: every 5 s for 30 minutes", std::vector<std::string>(360, "running"),
       R"({"subject":"workspace","entityId":"w1","pollIntervalSeconds":0,"timeoutSeconds":-1})",
       "timed out waiting for setup to finish", 30min},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    support::HttpStub backend;
    // Points the environment and transport at this case's stub instead of backend_.
    Reach(backend);
    ScriptPipeline(backend, c.states);
    // Resets the clock, which the previous case moved on.
    proc_.SetNow(kWatchStart);
    WithServer([&](auto& d) {
      Answer a = Call(d, "platform_watch", c.args);
      EXPECT_TRUE(a.isError);
      EXPECT_EQ(a.text, c.text);
      EXPECT_FALSE(a.structured.has_value());
    });
    // Every scripted state is used up, and no extra pipeline request is made.
    EXPECT_EQ(CountPath(backend, "/my/iac-pipelines/9"), c.states.size());
    EXPECT_EQ(proc_.Context().Now() - kWatchStart, c.took);
  }
}

TEST_F(ToolsTest, CancelledWatchStopsPolling) {
  ScriptPipeline(backend_, {"running"});
  proc_.SetNow(kWatchStart);
  // While held, the clock does not jump ahead at a pause, so the watch stays waiting and can be
  // seen as a waiter.
  proc_.HoldClock();
  WithServer([&](auto& d) {
    // Sent raw with id "w" because the cancellation must name that id, and Call would wait for an
    // answer the cancelled call never gets.
    d.Send(
        R"({"jsonrpc":"2.0","id":"w","method":"tools/call","params":{"name":"platform_watch","arguments":{"subject":"workspace","entityId":"w1","pollIntervalSeconds":1}}})");
    // Two requests make up the first poll: the pending provisions and pipeline 9.
    ASSERT_TRUE(backend_.WaitForRequests(2));
    ASSERT_TRUE(proc_.WaitForWaiters(1)) << "the watch does not wait for its next poll";
    d.Send(R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":"w"}})");
    ASSERT_TRUE(proc_.WaitForWaiters(0)) << "the cancellation does not end the wait";
    const std::size_t atCancel = backend_.Requests().size();
    // Time enough for many polls of a watch still going.
    proc_.Advance(std::chrono::hours(1));
    // The cancelled call is not answered; the server goes on serving.
    d.Send(R"({"jsonrpc":"2.0","id":"p","method":"ping"})");
    // The next line is the ping's answer, so no answer to "w" was written before it.
    auto line = d.Next();
    ASSERT_TRUE(line.has_value());
    EXPECT_EQ(*line, R"({"jsonrpc":"2.0","id":"p","result":{}})");
    // An hour later, no poll has been made since the cancellation.
    EXPECT_EQ(backend_.Requests().size(), atCancel);
    // A zero wait checks at once that nothing is waiting on the clock.
    EXPECT_TRUE(proc_.WaitForWaiters(0, std::chrono::milliseconds(0)));
  });
}

TEST(WatchDefaults, AbsentZeroAndNegativeTakeTheDefaults) {
  struct Case {
    std::optional<std::int64_t> seconds;
    std::chrono::nanoseconds interval, limit;
  };
  // Absent, zero and negative give 5 s and 30 minutes; a positive count serves as both the
  // interval and the limit.
  const Case cases[] = {
      {std::nullopt, 5s, 30min},
      {0, 5s, 30min},
      {-1, 5s, 30min},
      {1, 1s, 1s},
      {90, 90s, 90s},
      // Beyond what a duration can hold: as long as possible, not wrapped round to a negative.
      {INT64_MAX, std::chrono::nanoseconds::max(), std::chrono::nanoseconds::max()},
  };
  for (const Case& c : cases) {
    // value_or(-999) only labels the absent case in a failure message.
    EXPECT_EQ(watchInterval(c.seconds), c.interval) << c.seconds.value_or(-999);
    EXPECT_EQ(watchTimeLimit(c.seconds), c.limit) << c.seconds.value_or(-999);
  }
}

TEST(AnswerEncoding, IndentedSortedEscapedWithoutFinalNewline) {
  struct Case {
    json::Value value;
    std::string text;
  };
  json::Value record = json::Value::Object();  // a record keeps its declared order
  record.Set("z", "<b>&</b>");
  record.Set("a", json::Value::Array());
  json::Value list = json::Value::Array();
  list.Push(1);
  list.Push("\u2028");
  // An answerMap is written with its keys sorted (alpha before zeta), while the record inside
  // keeps z before a. Null encodes as "null", and no text ends in a newline.
  const Case cases[] = {
      {json::Encode(answerMap{{"zeta", true}, {"alpha", record}}),
       "{\n  \"alpha\": {\n    \"z\": \"\\u003cb\\u003e\\u0026\\u003c/b\\u003e\",\n    \"a\": []\n  },\n  \"zeta\": true\n}"},
      {list, "[\n  1,\n  \"\\u2028\"\n]"},
      {json::Value(), "null"},
  };
  for (const Case& c : cases) {
    mcpserver::CallResult r = toolSuccessValue(c.value);
    EXPECT_FALSE(r.isError);
    ASSERT_EQ(r.content.size(), 1u);
    EXPECT_EQ(r.content[0].text, c.text);
    ASSERT_TRUE(r.structured.has_value());
    // Compact drops the indentation, so the structured content must equal the value itself.
    EXPECT_EQ(Compact(*r.structured), Compact(c.value));
  }
}

TEST(RequireConfirm, RefusesWithTheActionUnlessConfirmed) {
  // For each action, confirm true passes, and false refuses with a message that names the action.
  for (const char* action : {"delete workspace", "delete project", "delete load test", "delete organization",
                             "remove member", "delete server", "delete computer"}) {
    EXPECT_TRUE(RequireConfirmation(true, action, kConfirmation).has_value());
    auto refused = RequireConfirmation(false, action, kConfirmation);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().Message(), std::string("refusing to ") + action + " without confirm=true");
  }
}

TEST(CurrentOrgID, ArgumentWinsElseTheCredentialsPossiblyEmpty) {
  struct Case {
    std::string stored, argument, want;
  };
  // A non-empty argument wins; an empty one falls back to the stored id, and with both empty the
  // result is empty.
  const Case cases[] = {{"org-1", "org-2", "org-2"}, {"org-1", "", "org-1"}, {"", "", ""}};
  for (const Case& c : cases) {
    auto creds = std::make_shared<auth::StoredCredentials>();
    creds->organizationId = c.stored;
    support::HttpStub backend;  // asked nothing
    // The backend is never scripted, so the id must come from the argument or the stored
    // credentials alone.
    EXPECT_EQ(CurrentOrgID(velapi::Client(creds, support::SessionOver(backend.Transport())), c.argument), c.want);
  }
}

TEST(EnsureMemberships, GivenListStaysElseTheCurrentUserMaintains) {
  support::HttpStub backend;
  backend.Script("GET", "/auth/me", 200, kMe);
  auto creds = std::make_shared<auth::StoredCredentials>();
  creds->backendUrl = backend.URL();
  creds->apiKey = "k";
  velapi::Client client(creds, support::SessionOver(backend.Transport()));

  // A given non-empty list comes back unchanged, and nothing is asked of the backend.
  json::List<velapi::ProjectMembershipAssignment> given(
      std::vector<velapi::ProjectMembershipAssignment>{{"u9", "developer"}});
  auto kept = EnsureProjectMemberships(client, given);
  ASSERT_TRUE(kept.has_value()) << kept.error().Message();
  // Indent 0 gives compact JSON for a one-line comparison.
  EXPECT_EQ(json::Marshal(*kept, {.indent = 0}), R"([{"userId":"u9","accessLevel":"developer"}])");
  EXPECT_TRUE(backend.Requests().empty());

  // An empty list is filled from /auth/me with the current user, u1, as maintainer.
  auto filled = EnsureProjectMemberships(client, {});
  ASSERT_TRUE(filled.has_value()) << filled.error().Message();
  EXPECT_EQ(json::Marshal(*filled, {.indent = 0}), R"([{"userId":"u1","accessLevel":"maintainer"}])");

  // When /auth/me fails, the error comes back with the 500 status in its message instead of a
  // list.
  support::HttpStub failing;
  failing.Script("GET", "/auth/me", 500, "nope");
  auto failed = EnsureProjectMemberships(velapi::Client(creds, support::SessionOver(failing.Transport())), {});
  ASSERT_FALSE(failed.has_value());
  EXPECT_NE(failed.error().Message().find("500"), std::string::npos) << failed.error().Message();
}

}  // namespace
}  // namespace vel::mcp
