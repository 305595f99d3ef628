/*
 * Checks how a provisioning status is resolved against the platform API: which pending provision
 * matches a subject and id, and what ResolveStatus returns from the pending listing, the pipeline
 * lookup and, for projects, the last synchronisation. The fixture builds a real client over a
 * FakeServer and passes a FixedTime context, so results without a time of their own carry
 * kFixedNowText. Targets lets tests check the exact requests and their order. Table tests that
 * script different answers per case start their own FakeServer, so request counts do not mix
 * between cases.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "auth/credentials.h"
#include "provisioning/fixed_time.h"
#include "provisioning/internal.h"
#include "provisioning/provisioning.h"
#include "support/credentials.h"
#include "support/fake_server.h"
#include "support/http_stub.h"
#include "velapi/client.h"

namespace vel::provisioning {
namespace {

using support::FakeServer;
using testing::FixedTime;
using testing::kFixedNowText;

// Builds a provision with only subject and entity id set, so each table row adds just the one
// alternative key it checks.
velapi::PendingProvision Provision(std::string subject, std::string entityId) {
  velapi::PendingProvision p;
  p.subject = std::move(subject);
  p.entityId = std::move(entityId);
  return p;
}

TEST(MatchesPending, Table) {
  struct Case {
    const char* name;
    const char* apiSubject;
    const char* entityId;
    velapi::PendingProvision provision;
    bool match;
  };
  // Takes the provision by value, applies the edit and returns the copy, so a row can set one
  // extra field inside a brace initialiser.
  auto with = [](velapi::PendingProvision p, auto change) {
    change(p);
    return p;
  };
  // Subject and entity id are compared exactly. Credential id counts only for infrastructure and
  // workspace id only for workspace. The anchor id counts only for organization, where case is
  // ignored even beyond ASCII (é against É).
  const Case cases[] = {
      {"same subject and id", "project", "p1", Provision("project", "p1"), true},
      {"subject differs", "project", "p1", Provision("workspace", "p1"), false},
      {"subject compared exactly", "project", "p1", Provision("Project", "p1"), false},
      {"id compared exactly", "project", "p1", Provision("project", "P1"), false},
      {"server by credential id", "infrastructure", "cred-9",
       with(Provision("infrastructure", "srv-1"), [](auto& p) { p.credentialId = "cred-9"; }), true},
      {"credential id only for servers", "project", "cred-9",
       with(Provision("project", "p1"), [](auto& p) { p.credentialId = "cred-9"; }), false},
      {"workspace by workspace id", "workspace", "w7",
       with(Provision("workspace", "other"), [](auto& p) { p.workspaceId = "w7"; }), true},
      {"workspace id only for workspaces", "infrastructure", "w7",
       with(Provision("infrastructure", "other"), [](auto& p) { p.workspaceId = "w7"; }), false},
      {"anchor ignoring case", "organization", "acme-org",
       with(Provision("organization", "o-1"), [](auto& p) { p.uiAnchorId = "ACME-Org"; }), true},
      {"anchor with Unicode case", "organization", "\u00E9quipe",
       with(Provision("organization", "o-1"), [](auto& p) { p.uiAnchorId = "\u00C9QUIPE"; }), true},
      {"anchor differs", "organization", "acme",
       with(Provision("organization", "o-1"), [](auto& p) { p.uiAnchorId = "acme-2"; }), false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(detail::matchesPending(c.apiSubject, c.entityId, c.provision), c.match) << c.name;
  }
}

class ResolveStatusTest : public ::testing::Test {
 protected:
  // Each call builds a fresh client over the fixture's single server, so the server's recorded
  // requests accumulate across calls within one test.
  velapi::Client Client() {
    auto c = std::make_shared<auth::StoredCredentials>();
    c->backendUrl = server.URL();
    c->apiKey = "key-1";
    c->organizationId = "org1";
    return velapi::NewClient(c, support::SessionOver());
  }
  // Uses a fresh Cancel and the fixed clock, so statuses without a time of their own show
  // kFixedNowText.
  Result<Status> Resolve(const char* subject, const char* id) {
    return ResolveStatus(Cancel(), Client(), subject, id, fixed.Context());
  }
  // Request targets in arrival order, path plus query.
  std::vector<std::string> Targets() const {
    std::vector<std::string> out;
    for (const auto& r : server.Requests()) out.push_back(r.target);
    return out;
  }

  FixedTime fixed;
  FakeServer server;
};

// credential has no API subject, so the status is idle straight away and the server sees no
// request at all.
TEST_F(ResolveStatusTest, UntrackedSubjectIsIdleWithoutRequest) {
  auto s = Resolve("credential", "c1");
  ASSERT_TRUE(s.has_value()) << s.error().Message();
  EXPECT_EQ(s->state, "idle");
  EXPECT_EQ(s->phase, "none");
  EXPECT_EQ(s->message, "No active setup.");
  EXPECT_EQ(s->updatedAt, kFixedNowText);
  EXPECT_TRUE(server.Requests().empty());
}

// A listing failure is not turned into idle: the error comes back with the body trimmed into the
// message and is still recognisable as an API error.
TEST_F(ResolveStatusTest, ListingErrorIsReturned) {
  server.Script("GET", "/my/iac/pending-provisions", 502, "  upstream down\n");
  auto s = Resolve("project", "p1");
  ASSERT_FALSE(s.has_value());
  EXPECT_EQ(s.error().Message(), "platform API HTTP 502: upstream down");
  ASSERT_TRUE(velapi::AsAPIError(s.error()).has_value());
}

// The first row has the wrong subject. The second matches server cred-1 through its credential id
// and wins over the third, whose entity id also matches, so pipeline 43 is never asked for. The
// pipeline id arrives as a string, isEdit makes the phase updating, and projectRef is form-encoded
// into the query (/ as %2F, space as +).
TEST_F(ResolveStatusTest, ServerMatchedByCredentialUsesPipelineStatus) {
  server.Script("GET", "/my/iac/pending-provisions", 200, R"([
    {"subject":"project","entityId":"cred-1","pipelineId":1},
    {"subject":"infrastructure","entityId":"srv-1","credentialId":"cred-1","entityLabel":"Box",
     "pipelineId":"42","projectRef":"infra/main x","isEdit":true,"startedAt":"2025-05-05T10:00:00Z"},
    {"subject":"infrastructure","entityId":"cred-1","pipelineId":43}])");
  server.Script("GET", "/my/iac-pipelines/42?projectRef=infra%2Fmain+x", 200,
                R"({"id":42,"status":"running","updatedAt":"2025-05-05T10:01:00Z"})");
  auto s = Resolve("server", "cred-1");
  ASSERT_TRUE(s.has_value()) << s.error().Message();
  EXPECT_EQ(*s, (Status{"server", "cred-1", "Box", "running", "updating", "Your server is being updated.",
                        "2025-05-05T10:01:00Z"}));
  EXPECT_EQ(Targets(), (std::vector<std::string>{"/my/iac/pending-provisions",
                                                  "/my/iac-pipelines/42?projectRef=infra%2Fmain+x"}));
}

// A matched provision without a usable pipeline stays pending rather than failing: pipeline id 0
// skips the lookup, and a lookup answering 500 is absorbed. The time comes from startedAt, or from
// the fixed clock when that is missing; isDeletion beats isEdit.
TEST_F(ResolveStatusTest, ProvisionWithoutUsablePipelineIsPending) {
  struct Case {
    const char* name;
    const char* provisions;
    int pipelineStatus;
    const char* pipeline;
    const char* phase;
    const char* updatedAt;
    std::size_t requests;
  };
  const Case cases[] = {
      {"no pipeline id", R"([{"subject":"workspace","entityId":"w1","pipelineId":0,"startedAt":"S"}])", 200,
       R"({"status":"success"})", "creating", "S", 1},
      {"pipeline lookup fails", R"([{"subject":"workspace","entityId":"w1","pipelineId":5,"startedAt":"S"}])",
       500, "boom", "creating", "S", 2},
      {"deletion wins over edit",
       R"([{"subject":"workspace","entityId":"w1","pipelineId":0,"isEdit":true,"isDeletion":true}])", 200, "{}",
       "deleting", kFixedNowText, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeServer local;
    local.Script("GET", "/my/iac/pending-provisions", 200, c.provisions);
    // Only the lookup case scripts the pipeline; the other cases must make a single request.
    if (c.requests == 2) local.Script("GET", "/my/iac-pipelines/5", c.pipelineStatus, c.pipeline);
    auto creds = std::make_shared<auth::StoredCredentials>();
    creds->backendUrl = local.URL();
    creds->apiKey = "k";
    auto s =
        ResolveStatus(Cancel(), velapi::NewClient(creds, support::SessionOver()), "workspace", "w1", fixed.Context());
    ASSERT_TRUE(s.has_value()) << s.error().Message();
    EXPECT_EQ(s->state, "pending");
    EXPECT_EQ(s->message, "We are preparing the update.");
    EXPECT_EQ(s->phase, c.phase);
    EXPECT_EQ(s->updatedAt, c.updatedAt);
    EXPECT_EQ(local.Requests().size(), c.requests);
  }
}

// gitlab_access is looked up as gitlabUser. The raw status is trimmed and case-folded to
// succeeded, and a blank pipeline time falls back to the provision's startedAt.
TEST_F(ResolveStatusTest, PipelineTimeFallsBackToProvisionStart) {
  server.Script("GET", "/my/iac/pending-provisions", 200,
                R"([{"subject":"gitlabUser","entityId":"u1","pipelineId":9,"startedAt":"2025-01-01T00:00:00Z"}])");
  server.Script("GET", "/my/iac-pipelines/9", 200, R"({"status":" Success ","updatedAt":"  "})");
  auto s = Resolve("gitlab_access", "u1");
  ASSERT_TRUE(s.has_value()) << s.error().Message();
  EXPECT_EQ(s->state, "succeeded");
  EXPECT_EQ(s->message, "Access created.");
  EXPECT_EQ(s->updatedAt, "2025-01-01T00:00:00Z");
}

// The listing holds only a workspace row with id p1, which does not match the project subject, so
// the project's last synchronisation is read next. A pipeline id there leads to a third request. A
// success, a null id or a 404 all read as idle with the fixed time, not as an error.
TEST_F(ResolveStatusTest, ProjectFallsBackToLastSynchronisation) {
  struct Case {
    const char* name;
    int syncStatus;
    const char* sync;
    const char* pipeline;  // answer for /my/iac-pipelines/77
    const char* state;
    const char* message;
    const char* updatedAt;
    std::size_t requests;
  };
  const Case cases[] = {
      {"pipeline failed", 200, R"({"pipelineId":77,"projectRef":"grp/app"})",
       R"({"status":"failed","updatedAt":"T1"})", "failed", "Setup failed.", "T1", 3},
      {"pipeline running", 200, R"({"pipelineId":"77"})", R"({"status":"running","updatedAt":"T2"})", "running",
       "Your project is being updated.", "T2", 3},
      {"pipeline waiting", 200, R"({"pipelineId":77})", R"({"status":"manual"})", "pending",
       "We are preparing the update.", kFixedNowText, 3},
      {"pipeline succeeded", 200, R"({"pipelineId":77})", R"({"status":"success","updatedAt":"T3"})", "idle",
       "No active setup.", kFixedNowText, 3},
      {"no pipeline", 200, R"({"pipelineId":null})", R"({"status":"failed"})", "idle", "No active setup.",
       kFixedNowText, 2},
      {"last sync missing", 404, R"({"error":"none"})", R"({"status":"failed"})", "idle", "No active setup.",
       kFixedNowText, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeServer local;
    local.Script("GET", "/my/iac/pending-provisions", 200,
                 R"([{"subject":"workspace","entityId":"p1","pipelineId":1}])");
    local.Script("GET", "/my/projects/p1/iac/last-sync", c.syncStatus, c.sync);
    if (c.requests == 3) local.Script("GET", "/my/iac-pipelines/77", 200, c.pipeline);
    auto creds = std::make_shared<auth::StoredCredentials>();
    creds->backendUrl = local.URL();
    creds->apiKey = "k";
    auto s =
        ResolveStatus(Cancel(), velapi::NewClient(creds, support::SessionOver()), "project", "p1", fixed.Context());
    ASSERT_TRUE(s.has_value()) << s.error().Message();
    EXPECT_EQ(s->state, c.state);
    EXPECT_EQ(s->message, c.message);
    // Idle results carry phase none; the others carry the updating phase used for the sync
    // fallback.
    EXPECT_EQ(s->phase, std::string(c.state) == "idle" ? "none" : "updating");
    EXPECT_EQ(s->entityLabel, "");
    EXPECT_EQ(s->updatedAt, c.updatedAt);
    auto requests = local.Requests();
    ASSERT_EQ(requests.size(), c.requests);
    // Only the failed case's sync names a projectRef, so only its lookup carries a query.
    if (c.requests == 3) {
      EXPECT_EQ(requests[2].target, std::string(c.name) == "pipeline failed" ? "/my/iac-pipelines/77?projectRef=grp%2Fapp"
                                                                            : "/my/iac-pipelines/77");
    }
  }
}

// With no pending row, a subject other than project stops after the listing.
TEST_F(ResolveStatusTest, OnlyProjectsLookAtTheLastSynchronisation) {
  server.Script("GET", "/my/iac/pending-provisions", 200, "[]");
  auto s = Resolve("organization", "o1");
  ASSERT_TRUE(s.has_value()) << s.error().Message();
  EXPECT_EQ(s->state, "idle");
  EXPECT_EQ(Targets(), std::vector<std::string>{"/my/iac/pending-provisions"});
}

}  // namespace
}  // namespace vel::provisioning
