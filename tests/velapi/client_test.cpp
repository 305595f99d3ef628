/*
 * Tests the platform API client. It checks how the client sends requests, turns failed statuses
 * into APIError values, refreshes a session token once on a 401 or shortly before expiry, refuses
 * to start without usable credentials, and parses mutation answers. The ClientCore fixture runs a
 * FakeServer as both backend and identity provider, builds credential records for an API key or a
 * session, and supplies session dependencies with a clock fixed at kNow and an in-memory store
 * that counts saves. Tests script the server's answers in order, then check the logged requests,
 * the result and the credential record.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "auth/credentials.h"
#include "auth/session.h"
#include "core/context.h"
#include "core/format.h"
#include "encoding/encoding.h"
#include "support/credentials.h"
#include "support/fake_server.h"
#include "support/http_stub.h"
#include "support/temp.h"
#include "velapi/client.h"
#include "velapi/records_account.h"
#include "velapi/records_organizations.h"
#include "velapi/records_projects.h"

namespace vel::velapi {
namespace {

using support::FakeServer;

// A fixed instant of 1,800,000,000 Unix seconds that Deps returns as the current time, so token
// expiry is measured from it.
const core::Clock::time_point kNow = core::Clock::time_point(std::chrono::seconds(1'800'000'000));

// Builds a three-part token: a base64url header, a base64url payload whose exp is at in Unix
// seconds, and the literal text sig. For example, kNow + 4 min gives exp 1800000240.
std::string JWTExpiringAt(core::Clock::time_point at) {
  auto exp = std::chrono::duration_cast<std::chrono::seconds>(at.time_since_epoch()).count();
  return encoding::Base64URL(R"({"alg":"none"})") + "." +
         encoding::Base64URL(R"({"sub":"u","exp":)" + std::to_string(exp) + "}") + ".sig";
}

class ClientCore : public ::testing::Test {
 protected:
  std::shared_ptr<auth::StoredCredentials> WithAPIKey() {
    auto c = std::make_shared<auth::StoredCredentials>();
    c->backendUrl = server.URL() + "/";  // trailing slash is dropped
    c->apiKey = "key-1";
    c->organizationId = "org1";
    return c;
  }
  // An access token that is not three-part, such as "opaque-token", is sent as it is, without a
  // refresh first, as the 401 test's first request shows.
  std::shared_ptr<auth::StoredCredentials> WithSession(std::string accessToken) {
    auto c = std::make_shared<auth::StoredCredentials>();
    c->backendUrl = server.URL();
    c->accessToken = std::move(accessToken);
    c->refreshToken = "refresh-1";
    c->organizationId = "org1";
    return c;
  }
  // The identity provider behind the fake backend.
  void ScriptTokenEndpoint(int status, std::string body) {
    // The OIDC config points tokenUrl back at the same fake server, so a refresh shows up in its
    // log as the config GET followed by POST /token.
    server.Script("GET", "/auth/oidc/config", 200,
                  R"({"authorizeUrl":"x","clientId":"vel-cli","scope":"openid","tokenUrl":")" + server.URL() +
                      R"(/token"})");
    server.Script("POST", "/token", status, std::move(body));
  }

  // The clients' session: a refresh saves into memory (the profiles file and
  // the lock are home's), the clock stands at kNow.
  auth::SessionDeps Deps() {
    return {support::RealTransport(), file.Store(home.Dirs()), [] { return kNow; }};
  }

  FakeServer server;
  support::TempHome home;
  support::MemoryCredentials file;
};

TEST_F(ClientCore, SendsBearerTokenAndJSONBody) {
  // The slash in organization id o/1 is escaped as %2F in the path.
  server.Script("POST", "/my/organizations/o%2F1/invitations/create-invitation", 200, R"({"id":"i1"})");
  server.Script("GET", "/my/projects", 200, "[]");
  Client client = NewClient(WithAPIKey(), Deps());

  auto inv = client.CreateInvitation("o/1", "a<b>@x.y", std::nullopt);
  ASSERT_TRUE(inv.has_value()) << inv.error().Message();
  EXPECT_EQ(inv->id, "i1");
  ASSERT_TRUE(client.ListProjects().has_value());

  auto reqs = server.Requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].Header("Authorization"), "Bearer key-1");
  EXPECT_EQ(reqs[0].Header("Content-Type"), "application/json");
  EXPECT_EQ(reqs[0].body, R"({"email":"a\u003cb\u003e@x.y"})");
  EXPECT_EQ(reqs[1].target, "/my/projects");
  EXPECT_EQ(reqs[1].Header("Authorization"), "Bearer key-1");
  // A GET carries no Content-Type and no body.
  EXPECT_EQ(reqs[1].Header("Content-Type"), "");
  EXPECT_EQ(reqs[1].body, "");
}

TEST_F(ClientCore, FailedStatusIsAPIError) {
  // Leading and trailing whitespace, including newlines, is trimmed off the body, both in the
  // message and in the APIError.
  server.Script("GET", "/my/projects", 404, "  \n project missing \t\n");
  auto r = NewClient(WithAPIKey(), Deps()).ListProjects();
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().Message(), "platform API HTTP 404: project missing");
  EXPECT_EQ(r.error().Status(), 404);
  EXPECT_TRUE(r.error().Is(kAPIErrorCode));
  auto api = AsAPIError(r.error());
  ASSERT_TRUE(api.has_value());
  EXPECT_EQ(api->statusCode, 404);
  EXPECT_EQ(api->body, "project missing");
  // AsAPIError gives nothing for an error that carries no API data.
  EXPECT_FALSE(AsAPIError(Error("other")).has_value());
}

TEST(APIErrorValue, StatusAndBodyTravelAsData) {
  // Bodies that a reading of the message back could not give exactly.
  const APIError cases[] = {{500, ""}, {409, "platform API HTTP 409: nested"}, {422, "100% wrong\nline two"}};
  for (const auto& c : cases) {
    // Wrapping with %w keeps the status and body reachable through the outer error, not only in
    // its text.
    Error wrapped = Errorf("create project: %w", c.AsError());
    auto back = AsAPIError(wrapped);
    ASSERT_TRUE(back.has_value()) << c.body;
    EXPECT_EQ(back->statusCode, c.statusCode);
    EXPECT_EQ(back->body, c.body);
  }
}

// The message shows the start of a long body; the error keeps all of it.
TEST_F(ClientCore, ALongRefusalIsCutInTheMessageOnly) {
  const std::string page = "<html>" + std::string(5000, 'x') + "</html>";
  server.Script("GET", "/my/projects", 502, page + "\n");
  auto r = NewClient(WithAPIKey(), Deps()).ListProjects();
  ASSERT_FALSE(r.has_value());
  // The message shows the first 300 bytes of the body, which are "<html>" and 294 x's, then an
  // ellipsis and the count of the rest. The page is 6 + 5000 + 7 = 5013 bytes, so the count reads
  // 4713. The served trailing newline is trimmed, so the kept body equals page.
  EXPECT_EQ(r.error().Message(), "platform API HTTP 502: <html>" + std::string(294, 'x') + "\u2026 (" +
                                     std::to_string(page.size() - 300) + " more bytes)");
  auto api = AsAPIError(r.error());
  ASSERT_TRUE(api.has_value());
  EXPECT_EQ(api->statusCode, 502);
  EXPECT_EQ(api->body, page);
}

TEST_F(ClientCore, UnauthorizedWithAPIKeyIsNotRetried) {
  server.Script("GET", "/my/projects", 401, "bad key");
  auto r = NewClient(WithAPIKey(), Deps()).ListProjects();
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().Message(), "platform API HTTP 401: bad key");
  // An API key is never refreshed, so the 401 comes back after a single request.
  EXPECT_EQ(server.Requests().size(), 1u);
}

TEST_F(ClientCore, UnauthorizedSessionRefreshesOnceAndRepeats) {
  server.Script("GET", "/my/projects", 401, "expired");
  // Scripts for the same path are answered in order: first 401, then 200.
  server.Script("GET", "/my/projects", 200, R"([{"id":"p1"}])");
  ScriptTokenEndpoint(200, R"({"access_token":"fresh","refresh_token":"refresh-2","expires_in":3600})");
  auto creds = WithSession("opaque-token");
  Client client = NewClient(creds, Deps());

  auto r = client.ListProjects();
  ASSERT_TRUE(r.has_value()) << r.error().Message();
  ASSERT_EQ(r->size(), 1u);
  auto reqs = server.Requests();
  // The four requests are the refused GET, the OIDC config, POST /token, and the repeated GET with
  // the new token.
  ASSERT_EQ(reqs.size(), 4u);
  EXPECT_EQ(reqs[0].Header("Authorization"), "Bearer opaque-token");
  EXPECT_EQ(reqs[2].path, "/token");
  EXPECT_EQ(reqs[3].path, "/my/projects");
  EXPECT_EQ(reqs[3].Header("Authorization"), "Bearer fresh");
  // The caller's record changed in place and was saved.
  EXPECT_EQ(creds->accessToken, "fresh");
  EXPECT_EQ(creds->refreshToken, "refresh-2");
  EXPECT_EQ(client.Credentials().get(), creds.get());
  // file.saves counts how often the refreshed record was written to the store.
  EXPECT_EQ(file.saves, 1);
}

TEST_F(ClientCore, SecondUnauthorizedEndsWithItsAPIError) {
  server.Script("GET", "/my/projects", 401, "first");
  // Only one refresh is made; the second 401 is returned as it stands, with its own body.
  server.Script("GET", "/my/projects", 401, "second");
  ScriptTokenEndpoint(200, R"({"access_token":"fresh"})");
  auto r = NewClient(WithSession("opaque-token"), Deps()).ListProjects();
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().Message(), "platform API HTTP 401: second");
  int apiCalls = 0;
  for (const auto& q : server.Requests()) apiCalls += q.path == "/my/projects";
  EXPECT_EQ(apiCalls, 2);
}

// The text listing reads the answer as it arrives: a refused answer still
// ends with its own body (that of the last answer only), a repeated one after
// a refresh is read whole.
TEST_F(ClientCore, StreamedListAnswersAsTheHeldOnes) {
  struct Case {
    const char* name;
    std::vector<std::pair<int, std::string>> answers;
    std::string want;  // the ids, or the error
  };
  const Case cases[] = {
      {"refreshed and repeated", {{401, "expired"}, {200, R"([{"id":"p1"},{"id":"p2"}])"}}, "p1 p2 "},
      {"a second refusal without a body", {{401, "first"}, {401, ""}}, "platform API HTTP 401: "},
      {"a refusal with its text", {{500, "  busy \n"}}, "platform API HTTP 500: busy"},
      {"not JSON", {{200, "<html>busy</html>"}},
       "Get \"URL/my/projects\": not JSON: the answer starts with '<': <html>busy</html> (17 bytes)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeServer local;
    for (const auto& [status, body] : c.answers) local.Script("GET", "/my/projects", status, body);
    // Only cases that open with a 401 lead to a refresh, so only they get the provider's
    // endpoints.
    if (c.answers.front().first == 401) {
      local.Script("GET", "/auth/oidc/config", 200, R"({"clientId":"vel-cli","tokenUrl":")" + local.URL() + R"(/token"})");
      local.Script("POST", "/token", 200, R"({"access_token":"fresh"})");
    }
    auto creds = std::make_shared<auth::StoredCredentials>();
    creds->backendUrl = local.URL();
    creds->accessToken = "opaque";
    creds->refreshToken = "refresh-1";
    support::MemoryCredentials saved;  // of this case alone: a refresh elsewhere is not taken up
    std::string ids;
    // The first callback collects each project's id; the second empties what has been collected so
    // far.
    auto r = NewClient(creds, {support::RealTransport(), saved.Store(home.Dirs()), [] { return kNow; }})
                 .EachShownProject([&](shown::Project& p) { ids += p.id + " "; },
                                                       [&] { ids.clear(); });
    std::string want = c.want;
    // The "not JSON" message names the server's address, which is known only once local runs, so
    // it is swapped in here. The 17 bytes in it are the length of <html>busy</html>.
    if (auto at = want.find("URL"); at != std::string::npos) want.replace(at, 3, local.URL());
    EXPECT_EQ(r ? ids : r.error().Message(), want);
  }
}

TEST_F(ClientCore, RefreshFailuresAreReturned) {
  struct Case {
    const char* name;
    std::string refreshToken;
    int tokenStatus;
    const char* error;
  };
  // A 401 from the provider is reported like a missing refresh token, as a session that needs a
  // new login. Any other status is reported with the provider's trimmed body.
  const Case cases[] = {
      {"no refresh token", "", 200, "session expired — run: vel login"},
      {"provider rejects with 401", "refresh-1", 401, "session expired — run: vel login"},
      {"provider fails otherwise", "refresh-1", 400, "token refresh HTTP 400: bad grant"},
  };
  for (const Case& c : cases) {
    FakeServer local;
    local.Script("GET", "/my/projects", 401, "expired");
    if (!c.refreshToken.empty()) {  // without one nothing is asked of the provider
      local.Script("GET", "/auth/oidc/config", 200, R"({"clientId":"vel-cli","tokenUrl":")" + local.URL() + R"(/token"})");
      local.Script("POST", "/token", c.tokenStatus, " bad grant ");
    }
    auto creds = std::make_shared<auth::StoredCredentials>();
    creds->backendUrl = local.URL();
    creds->accessToken = "opaque";
    creds->refreshToken = c.refreshToken;
    auto r = NewClient(creds, Deps()).ListProjects();
    ASSERT_FALSE(r.has_value()) << c.name;
    EXPECT_EQ(r.error().Message(), c.error) << c.name;
  }
}

TEST_F(ClientCore, TokenIsRefreshedBeforeTheRequestOnlyInItsLastFiveMinutes) {
  using namespace std::chrono_literals;
  struct Case {
    std::chrono::seconds left;
    bool refreshed;
  };
  // The boundary is exclusive: with 4 minutes left the token is refreshed first, with exactly 5
  // minutes it is not.
  const Case cases[] = {{4min, true}, {5min, false}, {6min, false}};
  for (const Case& c : cases) {
    FakeServer local;
    if (c.refreshed) {
      local.Script("GET", "/auth/oidc/config", 200,
                   R"({"clientId":"vel-cli","tokenUrl":")" + local.URL() + R"(/token"})");
      local.Script("POST", "/token", 200, R"({"access_token":"fresh","expires_in":3600})");
    }
    local.Script("GET", "/my/projects", 200, "[]");
    // The token's exp is kNow + left, measured against the clock in Deps.
    auto creds = WithSession(JWTExpiringAt(kNow + c.left));
    creds->backendUrl = local.URL();
    const std::string token = creds->accessToken;
    ASSERT_TRUE(NewClient(creds, Deps()).ListProjects().has_value()) << c.left.count();
    auto reqs = local.Requests();
    std::vector<std::string> paths;
    for (const auto& r : reqs) paths.push_back(r.path);
    const std::vector<std::string> want = c.refreshed
                                              ? std::vector<std::string>{"/auth/oidc/config", "/token", "/my/projects"}
                                              : std::vector<std::string>{"/my/projects"};
    ASSERT_EQ(paths, want) << c.left.count();
    // After a refresh the API call carries the new token; otherwise it carries the original one.
    EXPECT_EQ(reqs.back().Header("Authorization"), c.refreshed ? "Bearer fresh" : "Bearer " + token) << c.left.count();
  }
}

TEST_F(ClientCore, RefusedBeforeAnyRequest) {
  struct Case {
    const char* name;
    std::function<void(auth::StoredCredentials&)> change;
    const char* error;
  };
  // Each of these checks happens before any request, hence the empty server log below.
  const Case cases[] = {
      {"not logged in",
       [](auth::StoredCredentials& c) {
         c.apiKey.clear();
         c.accessToken.clear();
       },
       "not logged in — run: vel login"},
      {"empty organization id", [](auth::StoredCredentials& c) { c.organizationId.clear(); },
       "organization id is empty"},
      {"organization id ..", [](auth::StoredCredentials& c) { c.organizationId = ".."; },
       R"(invalid organization id "..")"},
  };
  for (const Case& c : cases) {
    auto creds = WithAPIKey();
    c.change(*creds);
    auto r = NewClient(creds, Deps()).ListOrganizationProjects();
    ASSERT_FALSE(r.has_value()) << c.name;
    EXPECT_EQ(r.error().Message(), c.error) << c.name;
  }
  EXPECT_TRUE(server.Requests().empty());

  auto creds = WithAPIKey();
  // The .invalid name never resolves, and the check asks only that the message contains
  // "refusing".
  creds->backendUrl = "http://backend.invalid";
  auto r = NewClient(creds, Deps()).ListProjects();
  ASSERT_FALSE(r.has_value());
  EXPECT_NE(r.error().Message().find("refusing"), std::string::npos) << r.error().Message();
}

TEST_F(ClientCore, GitlabPublicConfigGoesOutWithoutToken) {
  server.Script("GET", "/auth/gitlab/config", 200, R"({"webOrigin":"https://gl","apiBaseUrl":"https://gl/api/v4"})");
  auto creds = WithSession("expired-or-not");
  // With no refresh token the session cannot be renewed, so the config request has to succeed
  // without one.
  creds->refreshToken.clear();
  auto cfg = NewClient(creds, Deps()).GetGitlabPublicConfig();
  ASSERT_TRUE(cfg.has_value()) << cfg.error().Message();
  EXPECT_EQ(cfg->webOrigin, "https://gl");
  EXPECT_EQ(cfg->apiBaseUrl, "https://gl/api/v4");
  auto reqs = server.Requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].Header("Authorization"), "");

  FakeServer empty;
  empty.Script("GET", "/auth/gitlab/config", 200, "");
  creds->backendUrl = empty.URL();
  auto none = NewClient(creds, Deps()).GetGitlabPublicConfig();
  ASSERT_FALSE(none.has_value());
  // A 200 answer with an empty body is an error of its own.
  EXPECT_EQ(none.error().Message(), "empty gitlab config response");

  FakeServer failing;
  failing.Script("GET", "/auth/gitlab/config", 401, " no ");
  creds->backendUrl = failing.URL();
  auto denied = NewClient(creds, Deps()).GetGitlabPublicConfig();
  ASSERT_FALSE(denied.has_value());
  EXPECT_EQ(denied.error().Message(), "platform API HTTP 401: no");
  EXPECT_EQ(failing.Requests().size(), 1u);  // never repeated
}

TEST(ChangeAnswers, Parsing) {
  struct Case {
    const char* name;
    const char* answer;
    const char* fallback;
    const char* wantId;
    const char* wantName;
    bool wantSync;
  };
  // parseCredentialMutation takes either an envelope with credential and sync, or a bare record. A
  // missing id is taken from the fallback, so an empty fallback leaves it empty. A sync that is
  // not an object is dropped rather than refused.
  const Case cases[] = {
      {"envelope with sync", R"({"credential":{"id":"c1","name":"n"},"sync":{"pipelineId":"9"}})", "x", "c1", "n", true},
      {"bare record without id takes fallback", R"({"name":"bare","type":"ssh"})", "c-fallback", "c-fallback", "bare",
       false},
      {"sync null", R"({"credential":{"id":"c1"},"sync":null})", "", "c1", "", false},
      {"sync a text is dropped", R"({"credential":{"id":"c1"},"sync":"later"})", "", "c1", "", false},
      {"empty answer", "{}", "c9", "c9", "", false},
      {"creation keeps an empty id", R"({"credential":{"name":"n"}})", "", "", "n", false},
  };
  for (const Case& c : cases) {
    auto answer = json::Parse(c.answer);
    ASSERT_TRUE(answer.has_value()) << c.name;
    auto r = parseCredentialMutation(*answer, c.fallback);
    ASSERT_TRUE(r.has_value()) << c.name << ": " << r.error().Message();
    EXPECT_EQ(r->credential.id, c.wantId) << c.name;
    EXPECT_EQ(r->credential.name, c.wantName) << c.name;
    EXPECT_EQ(r->sync.has_value(), c.wantSync) << c.name;
  }

  // The organization has no id of its own, so it takes the fallback o1.
  auto org = parseOrganizationMutation(*json::Parse(R"({"organization":{"slug":"acme"},"sync":{"branch":"main"}})"), "o1");
  ASSERT_TRUE(org.has_value());
  EXPECT_EQ(org->organization.id, "o1");
  EXPECT_EQ(org->organization.slug, "acme");
  ASSERT_TRUE(org->sync.has_value());
  EXPECT_EQ(org->sync->branch, "main");

  // An answer that is not an object, or an id of the wrong type, is an error.
  EXPECT_FALSE(parseCredentialMutation(*json::Parse("[1]"), "c").has_value());
  EXPECT_FALSE(parseOrganizationMutation(*json::Parse(R"("text")"), "o").has_value());
  EXPECT_FALSE(parseCredentialMutation(*json::Parse(R"({"credential":{"id":7}})"), "c").has_value());
}

TEST(ServerCredentialTypes, ExactMembership) {
  // Membership is exact: no case folding, no trimming, and related names such as hetzner_cloud are
  // not members.
  for (const char* t : {"ssh", "hetzner_server", "managed_hetzner_server", "hostinger_server"}) {
    EXPECT_TRUE(IsServerCredentialType(t)) << t;
  }
  for (const char* t : {"SSH", "ssh ", "smtp", "hetzner_cloud", ""}) EXPECT_FALSE(IsServerCredentialType(t)) << t;
}

}  // namespace
}  // namespace vel::velapi
