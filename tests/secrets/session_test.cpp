// The OpenBao session against a fake backend with its token broker and identity provider.
#include "secrets/auth.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>

#include "auth/session.h"
#include "core/format.h"
#include "encoding/encoding.h"
#include "executil/executil.h"
#include "json/record.h"
#include "secrets/store.h"
#include "support/credentials.h"
#include "support/scripted_browser.h"
#include "support/support.h"

namespace vel::secrets {
namespace {

using namespace std::chrono_literals;
using support::FakeBroker;
using support::FakeServer;
using support::InProcess;
using support::TempHome;

// A fixed clock lets expiry checks, such as the four-minute case below, compare against a known
// now.
const core::Clock::time_point kSessionNow = core::Clock::time_point(std::chrono::seconds(1'800'000'000));
// The session error both messages carry names the secrets login command, while the case with no
// access token names a different command.
const std::string kExpired = "session expired \u2014 run: vel secrets login";
const std::string kNoSession = "not logged in \u2014 run: vel secrets login";

// Builds a JWT-shaped token: a base64url header with alg none, a payload holding only exp in whole
// seconds, and a placeholder signature, so the session can read when it expires.
std::string TokenExpiringAt(core::Clock::time_point exp) {
  auto secs = std::chrono::duration_cast<std::chrono::seconds>(exp.time_since_epoch()).count();
  return encoding::Base64URL(R"({"alg":"none"})") + "." + encoding::Base64URL(Sprintf(R"({"exp":%d})", secs)) +
         ".sig";
}

// Each test gets a temporary home, an in-process run on the fixed clock, a fake backend, and a
// token broker for organization o1 on that backend.
class SecretsSession : public ::testing::Test {
 protected:
  SecretsSession() : ctx(home.Env()) {
    ctx.SetNow(kSessionNow);
    // The OIDC config points its authorize and token URLs back at the same fake backend, so
    // refreshes land where the tests can script and count them.
    backend.Always("GET", "/auth/oidc/config",
                   200, R"({"authorizeUrl":")" + backend.URL() + R"(/authorize","clientId":"cli","scope":"openid",)"
                            R"("tokenUrl":")" + backend.URL() + R"(/token"})");
  }

  // The credentials file inside the temporary home's config folder, the same file the run's
  // credential store reads and writes.
  std::filesystem::path CredFile() const { return home.ConfigDir() / "vel" / auth::kCredentialsFile; }

  // A signed-in user of organization o1 who did `secrets login` before.
  auth::StoredCredentials Signed(const std::string& access = "at1") const {
    auth::StoredCredentials r;
    r.backendUrl = backend.URL();
    r.accessToken = access;
    r.refreshToken = "rt1";
    r.organizationId = "o1";
    r.organizationSlug = "acme";
    // These old OpenBao members let each test see whether a renewal replaced them or left them as
    // they were.
    r.openbaoAddr = "https://old-bao.example.test";
    r.openbaoToken = "old-bao-token";
    r.openbaoNamespace = "old-ns";
    r.tokenExpiresAt = "2027-01-15T08:00:00+01:00";
    return r;
  }

  // The file is written with mode 0600, like a real credentials file.
  void Store(const auth::StoredCredentials& r) const {
    support::WriteFile(CredFile(), json::Marshal(r), 0600);
  }
  auth::StoredCredentials Stored() const {
    // value() requires the file to parse; a test that reaches here expects a stored record.
    return json::Unmarshal<auth::StoredCredentials>(support::ReadFile(CredFile())).value();
  }

  // Counts the backend requests made to one path, such as the token endpoint.
  std::size_t Requests(std::string_view path) const {
    std::size_t n = 0;
    for (const auto& r : backend.Requests()) n += r.path == path;
    return n;
  }

  // Runs body inside the in-process run and fails the test if the run's exit status is not 0.
  void In(const std::function<void()>& body) {
    auto r = ctx.Run(body);
    ASSERT_EQ(r.status, 0) << r.err;
  }

  // The real transport and credentials file, on the run's clock.
  auth::SessionDeps Deps() const { return support::SessionOn(ctx.Context(), credentials); }

  // Members are built in declaration order: the home before the run that reads its environment,
  // the run before the credentials using its context, and the backend before the broker serving on
  // it.
  TempHome home;
  InProcess ctx;
  const auth::CredentialStore credentials = support::FileCredentials(ctx.Context());
  FakeServer backend;
  FakeBroker broker{backend, "o1"};
};

// Each case builds its own server, broker and home, so scripted answers and request counts never
// carry over. For example, in "401, refresh, then accepted", the broker takes only at2. The first
// request with at1 is refused, the refresh returns at2, and the retry succeeds: two broker calls
// and one refresh.
TEST_F(SecretsSession, RenewalTable) {
  const std::string fresh = R"({"access_token":"at2","refresh_token":"rt2","expires_in":3600})";
  struct Case {
    std::string name;
    std::function<void(auth::StoredCredentials&)> record;  // changes to the stored record
    std::function<void(FakeBroker&)> brokerSetup;
    int refreshStatus;         // the identity provider's answer to a refresh (0: not scripted)
    std::string error;         // empty: success
    std::size_t brokerCalls;   // requests the broker received
    std::size_t refreshCalls;  // requests at the token endpoint
    std::vector<std::string> bearers;  // Authorization of each broker request
  };
  // A second 401 after a refresh ends with kExpired and no third request. A refresh refused with
  // 401, or with 400 invalid_grant, also gives kExpired, while other refresh failures pass through
  // unchanged.
  const Case cases[] = {
      {"a token for the stored access token", nullptr, nullptr, 0, "", 1, 0, {"Bearer at1"}},
      {"401, refresh, then accepted", nullptr, [](FakeBroker& b) { b.AcceptOnly("at2"); }, 200, "", 2, 1,
       {"Bearer at1", "Bearer at2"}},
      {"401 after the refresh too: no third request", nullptr, [](FakeBroker& b) { b.Unauthorized(-1); }, 200,
       kExpired, 2, 1, {"Bearer at1", "Bearer at2"}},
      {"401 without a refresh token", [](auth::StoredCredentials& r) { r.refreshToken.clear(); },
       [](FakeBroker& b) { b.Unauthorized(-1); }, 0, kExpired, 1, 0, {"Bearer at1"}},
      {"401 and the identity provider refuses the refresh", nullptr, [](FakeBroker& b) { b.Unauthorized(-1); }, 401,
       kExpired, 1, 1, {"Bearer at1"}},
      {"401 and the identity provider answers invalid_grant: the token was rotated away", nullptr,
       [](FakeBroker& b) { b.Unauthorized(-1); }, 400, kExpired, 1, 1, {"Bearer at1"}},
      {"401 and a refresh that fails otherwise: its error unchanged", nullptr,
       [](FakeBroker& b) { b.Unauthorized(-1); }, 500, "token refresh HTTP 500: {}", 1, 1, {"Bearer at1"}},
      {"401 then 500: the second failure unchanged", nullptr,
       [](FakeBroker& b) {
         // Only the first request is refused here, so the retry after the refresh gets the
         // scripted 500, and that error is reported unchanged.
         b.Unauthorized(1);
         b.Answer(500, " boom\n");
       },
       200, "openbao token broker HTTP 500: boom", 2, 1, {"Bearer at1", "Bearer at2"}},
      {"403 with its body trimmed, no refresh", nullptr, [](FakeBroker& b) { b.Answer(403, "forbidden\n"); }, 0,
       "openbao token broker HTTP 403: forbidden", 1, 0, {"Bearer at1"}},
      {"empty namespace", nullptr,
       [](FakeBroker& b) { b.Answer(200, R"({"openbaoAddr":"https://bao","token":"t","openbaoNamespace":""})"); }, 0,
       "openbao token broker returned incomplete payload", 1, 0, {"Bearer at1"}},
      {"no token", nullptr,
       [](FakeBroker& b) { b.Answer(200, R"({"openbaoAddr":"https://bao","openbaoNamespace":"ns"})"); }, 0,
       "openbao token broker returned incomplete payload", 1, 0, {"Bearer at1"}},
      {"no address", nullptr, [](FakeBroker& b) { b.Answer(200, R"({"token":"t","openbaoNamespace":"ns"})"); }, 0,
       "openbao token broker returned incomplete payload", 1, 0, {"Bearer at1"}},
      {"an OpenBao address that would get the token in the clear", nullptr,
       [](FakeBroker& b) {
         // A broker answer whose OpenBao address is plain http is refused as a whole, so the token
         // it carries is never used.
         b.Answer(200, R"({"openbaoAddr":"http://bao.example.test","token":"t","openbaoNamespace":"ns"})");
       },
       0, "openbao token broker returned an OpenBao address that is not https: \"http://bao.example.test\"", 1, 0,
       {"Bearer at1"}},
      {"an access token about to expire is renewed first",
       [](auth::StoredCredentials& r) { r.accessToken = TokenExpiringAt(kSessionNow + 4min); }, nullptr, 200, "", 1,
       1, {"Bearer at2"}},
      {"an API key needs no renewal; the access token goes as stored",
       [](auth::StoredCredentials& r) {
         r.apiKey = "key";
         r.accessToken.clear();
       },
       nullptr, 0, "", 1, 0, {"Bearer"}},  // "Bearer " as the server reads it
      {"neither API key nor access token", [](auth::StoredCredentials& r) { r.accessToken.clear(); }, nullptr, 0,
       "not logged in \u2014 run: vel login", 0, 0, {}},
      {"no organization: no request", [](auth::StoredCredentials& r) { r.organizationId.clear(); }, nullptr, 0,
       "organization id is empty", 0, 0, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeServer server;
    server.Always("GET", "/auth/oidc/config",
                  200, R"({"authorizeUrl":"x","clientId":"cli","scope":"s","tokenUrl":")" + server.URL() + R"(/token"})");
    // A refusal of 400 is the identity provider's answer to a spent or revoked refresh token.
    const std::string refused = c.refreshStatus == 400 ? R"({"error":"invalid_grant"})" : "{}";
    // A status of 0 leaves the token endpoint unscripted, so a case that wrongly refreshes is
    // caught by its refreshCalls count.
    if (c.refreshStatus != 0) server.Script("POST", "/token", c.refreshStatus, c.refreshStatus == 200 ? fresh : refused);
    FakeBroker b(server, "o1");
    if (c.brokerSetup) c.brokerSetup(b);
    TempHome user;
    auto record = Signed();
    record.backendUrl = server.URL();
    if (c.record) c.record(record);
    // Each case writes its own changed record into its own home before the run starts.
    support::WriteFile(user.ConfigDir() / "vel" / auth::kCredentialsFile, json::Marshal(record), 0600);
    InProcess run(user.Env());
    run.SetNow(kSessionNow);
    const auth::CredentialStore userCredentials = support::FileCredentials(run.Context());
    auto ran = run.Run([&] {
      auto creds = RequireCredentials(userCredentials);
      ASSERT_TRUE(creds) << creds.error().Message();
      // The renewal may refresh the platform tokens and fetches a broker token, updating creds and
      // the stored record.
      auto renewed = RefreshOpenbaoSession(*creds, support::SessionOn(run.Context()));
      auto stored = userCredentials.load();
      ASSERT_TRUE(stored && stored->has_value());
      if (!c.error.empty()) {
        ASSERT_FALSE(renewed);
        EXPECT_EQ(renewed.error().Message(), c.error);
        // The stored session and the record keep their old OpenBao members.
        EXPECT_EQ((*stored)->openbaoToken, "old-bao-token");
        EXPECT_EQ((*stored)->openbaoAddr, "https://old-bao.example.test");
        EXPECT_EQ(creds->openbaoToken, "old-bao-token");
        return;
      }
      ASSERT_TRUE(renewed) << renewed.error().Message();
      // These are the values the fake broker hands out on its first successful request.
      EXPECT_EQ(creds->openbaoToken, "bao-token-1");
      EXPECT_EQ(creds->openbaoAddr, "https://openbao.example.test");
      EXPECT_EQ(creds->openbaoNamespace, "velmora/acme");
      EXPECT_EQ((*stored)->openbaoToken, "bao-token-1");
      EXPECT_EQ((*stored)->openbaoAddr, "https://openbao.example.test");
      EXPECT_EQ((*stored)->openbaoNamespace, "velmora/acme");
      // Only a case that refreshed stores the new platform access and refresh tokens.
      if (c.refreshCalls > 0) {
        EXPECT_EQ((*stored)->accessToken, "at2");
        EXPECT_EQ((*stored)->refreshToken, "rt2");
      }
      EXPECT_EQ((*stored)->organizationSlug, "acme");
    });
    EXPECT_EQ(ran.status, 0) << ran.err;
    auto sent = b.Requests();
    // Every broker request is a POST with an empty body, carrying the bearer token the case
    // expects at that position.
    ASSERT_EQ(sent.size(), c.brokerCalls);
    for (std::size_t i = 0; i < sent.size(); ++i) {
      EXPECT_EQ(sent[i].method, "POST");
      EXPECT_EQ(sent[i].body, "");
      EXPECT_EQ(sent[i].Header("Authorization"), c.bearers[i]);
    }
    std::size_t refreshes = 0;
    // Refreshes are counted on the case's own server, since its config points the token URL there.
    for (const auto& r : server.Requests()) refreshes += r.path == "/token";
    EXPECT_EQ(refreshes, c.refreshCalls);
  }
}

TEST_F(SecretsSession, BrokerAddress) {
  struct Case {
    std::string backend, org, path;
  };
  // Extra trailing slashes on the backend URL are dropped, and the organization id is
  // percent-encoded as one path segment, so "team/a b" becomes "team%2Fa%20b".
  const Case cases[] = {
      {backend.URL(), "o1", "/my/organizations/o1/gitops-secrets/openbao-token"},
      {backend.URL() + "//", "o1", "/my/organizations/o1/gitops-secrets/openbao-token"},
      {backend.URL(), "team/a b", "/my/organizations/team%2Fa%20b/gitops-secrets/openbao-token"},
  };
  // A second broker on the same backend answers for the encoded organization, so the third case
  // gets a reply.
  FakeBroker odd(backend, "team/a b");
  In([&] {
    for (const auto& c : cases) {
      auto reply = fetchOpenbaoEditorToken(c.backend, "at", c.org, *support::RealTransport());
      ASSERT_TRUE(reply) << c.backend << " " << reply.error().Message();
      // Each reply carries the broker's lease duration of 3600 seconds.
      EXPECT_EQ(reply->leaseDurationSeconds, 3600);
    }
  });
  auto sent = backend.Requests();
  ASSERT_EQ(sent.size(), 3u);
  // The target is the path as sent, before any decoding by the server.
  for (std::size_t i = 0; i < sent.size(); ++i) EXPECT_EQ(sent[i].target, cases[i].path);
}

TEST_F(SecretsSession, BrokerRefusals) {
  In([&] {
    // The access token never goes over plain http to another host.
    auto plain = fetchOpenbaoEditorToken("http://backend.example.test", "at", "o1", *support::RealTransport());
    ASSERT_FALSE(plain);
    EXPECT_EQ(plain.error().Message(),
              "refusing to send credentials over plain http to \"http://backend.example.test/my/organizations/o1/"
              "gitops-secrets/openbao-token\"");
    // ".." is refused as an organization id before any request is built.
    auto dots = fetchOpenbaoEditorToken(backend.URL(), "at", "..", *support::RealTransport());
    ASSERT_FALSE(dots);
    EXPECT_EQ(dots.error().Message(), "invalid organization id \"..\"");
    // A broken payload: the decoder's error as it is.
    broker.Answer(200, "<html>");
    auto broken = fetchOpenbaoEditorToken(backend.URL(), "at", "o1", *support::RealTransport());
    ASSERT_FALSE(broken);
    // A payload that does not decode reports the decoder's own error, not the incomplete-payload
    // message used for missing members.
    EXPECT_NE(broken.error().Message(), "openbao token broker returned incomplete payload");
    EXPECT_FALSE(broken.error().Is(kBrokerHTTPErrorCode));
  });
  // Only the broken-payload request reached the backend; the plain-http and ".." cases were
  // refused before sending.
  EXPECT_EQ(backend.Requests().size(), 1u);
}

TEST_F(SecretsSession, BrokerHTTPErrorCarriesStatusAndBody) {
  broker.Answer(401, "  no\n");
  In([&] {
    auto reply = fetchOpenbaoEditorToken(backend.URL(), "at", "o1", *support::RealTransport());
    ASSERT_FALSE(reply);
    // The body's surrounding blanks are trimmed in both the message and the detail, and the status
    // stays available on the error.
    EXPECT_EQ(reply.error().Message(), "openbao token broker HTTP 401: no");
    EXPECT_TRUE(reply.error().Is(kBrokerHTTPErrorCode));
    EXPECT_EQ(reply.error().Status(), 401);
    EXPECT_EQ(reply.error().Detail(), "no");
  });
}

// A proxy's error page in front of the broker: its start in the message, all of it in the detail.
TEST_F(SecretsSession, BrokerErrorPageIsCutInTheMessage) {
  // The page is 5013 bytes: 6 for "<html>", 5000 filler bytes and 7 for "</html>".
  const std::string page = "<html>" + std::string(5000, 'x') + "</html>";
  broker.Answer(502, page);
  In([&] {
    auto reply = fetchOpenbaoEditorToken(backend.URL(), "at", "o1", *support::RealTransport());
    ASSERT_FALSE(reply);
    // The message keeps the first 300 bytes, which is "<html>" plus 294 x's, then an ellipsis and
    // a count of the remaining 5013 − 300 = 4713 bytes. The detail holds the whole page.
    EXPECT_EQ(reply.error().Message(), "openbao token broker HTTP 502: <html>" + std::string(294, 'x') +
                                           "\u2026 (" + std::to_string(page.size() - 300) + " more bytes)");
    EXPECT_EQ(reply.error().Detail(), page);
  });
}

TEST_F(SecretsSession, OnlyThePlatformsOwnSessionErrorIsReplaced) {
  // The same words without the identity: returned unchanged, not taken for the session's end.
  backend.Script("POST", "/token", 400, "session expired \u2014 run: vel login");
  broker.Unauthorized(-1);
  Store(Signed());
  In([&] {
    auto creds = RequireCredentials(credentials).value();
    auto renewed = RefreshOpenbaoSession(creds, Deps());
    ASSERT_FALSE(renewed);
    EXPECT_EQ(renewed.error().Message(), "token refresh HTTP 400: session expired \u2014 run: vel login");
    EXPECT_FALSE(renewed.error().Is(kSessionExpiredCode));
  });
  // The stored record is not rewritten when the renewal fails.
  EXPECT_EQ(Signed().tokenExpiresAt, Stored().tokenExpiresAt);
  // The identity itself is what the renewal recognises.
  EXPECT_TRUE(ErrSessionExpired().Is(kSessionExpiredCode));
  EXPECT_FALSE(auth::ErrSessionExpired().Is(kSessionExpiredCode));
}

TEST_F(SecretsSession, RequireCredentials) {
  struct Case {
    std::string name;
    std::optional<std::string> file;
    std::string error;
  };
  // A record with platform tokens but no OpenBao token still counts as not logged in for secrets.
  auto noBao = Signed();
  noBao.openbaoToken.clear();
  const Case cases[] = {
      {"no credentials file", std::nullopt, kNoSession},
      {"a platform sign-in without an OpenBao token", json::Marshal(noBao), kNoSession},
      {"a broken file: the load error unchanged", std::string("{"), "parse credentials: "},
      {"a session", json::Marshal(Signed()), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts with no credentials file, so one case's file cannot leak into the next.
    std::filesystem::remove(CredFile());
    if (c.file) support::WriteFile(CredFile(), *c.file, 0600);
    In([&] {
      auto creds = RequireCredentials(credentials);
      if (!c.error.empty()) {
        ASSERT_FALSE(creds);
        // Only the start of the message is compared, because the parse error continues with the
        // parser's own text.
        EXPECT_EQ(creds.error().Message().substr(0, c.error.size()), c.error);
        return;
      }
      ASSERT_TRUE(creds) << creds.error().Message();
      EXPECT_EQ(creds->openbaoToken, "old-bao-token");
    });
  }
  // Requiring credentials only reads the file; it makes no network request.
  EXPECT_TRUE(backend.Requests().empty());
}

TEST_F(SecretsSession, TwoUsesInARowEachFetchAndStoreANewerToken) {
  Store(Signed());
  for (const char* want : {"bao-token-1", "bao-token-2"}) {
    In([&] {
      auto creds = RequireCredentials(credentials).value();
      ASSERT_TRUE(RefreshOpenbaoSession(creds, Deps()));
      // Each renewal fetches a fresh broker token; it is not reused from the stored record.
      EXPECT_EQ(ApplyOpenbaoEnv(creds).token, want);
    });
    EXPECT_EQ(Stored().openbaoToken, want);
  }
  EXPECT_EQ(broker.Issued(), (std::vector<std::string>{"bao-token-1", "bao-token-2"}));
}

// Another process stores new platform tokens between loading and renewing. The saved record keeps
// that process's access and refresh tokens and only gains the new OpenBao members.
TEST_F(SecretsSession, RenewalKeepsTokensAnotherProcessStoredMeanwhile) {
  Store(Signed());
  In([&] {
    auto creds = RequireCredentials(credentials).value();
    // Another process refreshes the platform sign-in while this one asks the broker.
    auto other = Signed("at-other");
    other.refreshToken = "rt-other";
    Store(other);
    ASSERT_TRUE(RefreshOpenbaoSession(creds, Deps()));
  });
  auto stored = Stored();
  EXPECT_EQ(stored.openbaoToken, "bao-token-1");
  EXPECT_EQ(stored.accessToken, "at-other");
  EXPECT_EQ(stored.refreshToken, "rt-other");
}

TEST_F(SecretsSession, FailedSaveIsTheResult) {
  Store(Signed());
  auth::CredentialStore failing = credentials;
  // A store whose save always fails, while loading still reads the real file.
  failing.save = [](const auth::StoredCredentials&) -> Result<void> { return Fail("disk full"); };
  In([&] {
    auto creds = RequireCredentials(failing).value();
    auto renewed = RefreshOpenbaoSession(creds, support::SessionOn(ctx.Context(), failing));
    ASSERT_FALSE(renewed);
    EXPECT_EQ(renewed.error().Message(), "disk full");
    // When saving fails, the renewal's error is the save error, and creds keeps its old token in
    // memory as well as on disk.
    EXPECT_EQ(creds.openbaoToken, "old-bao-token");
  });
  EXPECT_EQ(Stored().openbaoToken, "old-bao-token");
}

// The token reaches only the children that are given it: the tool's own
// environment, and so every other child (an editor, git), never holds it.
TEST_F(SecretsSession, TokenOnlyInTheEnvironmentItIsHandedTo) {
  // The test's own process must not start with a token, or the checks below could not tell where
  // it came from.
  ASSERT_EQ(std::getenv("VAULT_TOKEN"), nullptr);
  Store(Signed());
  ctx.env["PATH"] = "/usr/bin:/bin";
  In([&] {
    auto creds = RequireCredentials(credentials).value();
    ASSERT_TRUE(RefreshOpenbaoSession(creds, Deps()));
    VaultEnv vault = ApplyOpenbaoEnv(creds);
    EXPECT_EQ(vault.addr, "https://openbao.example.test");
    EXPECT_EQ(vault.token, "bao-token-1");
    EXPECT_EQ(vault.ns, "velmora/acme");

    // ApplyOpenbaoEnv only returns the values; it sets neither the process environment nor the
    // run's context environment.
    EXPECT_EQ(std::getenv("VAULT_TOKEN"), nullptr);
    EXPECT_EQ(std::getenv("VAULT_ADDR"), nullptr);
    EXPECT_EQ(std::getenv("VAULT_NAMESPACE"), nullptr);
    EXPECT_FALSE(ctx.Context().LookupEnv("VAULT_TOKEN"));

#ifdef _WIN32
    executil::Command editor{.name = VEL_CHILD_PROBE,
                             .args = {"env", "VAULT_ADDR", "out", " ", "env", "VAULT_TOKEN", "out", " ", "env",
                                      "VAULT_NAMESPACE", "out", "\n"}};
    const std::string unset = "<unset> <unset> <unset>\n";
#else
    // ${VAR-unset} prints "unset" only when the variable is absent, so an empty but set variable
    // would still show up as different output.
    const std::string show = "echo \"${VAULT_ADDR-unset} ${VAULT_TOKEN-unset} ${VAULT_NAMESPACE-unset}\"";
    executil::Command editor{.name = "/bin/sh", .args = {"-c", show}};
    const std::string unset = "unset unset unset\n";
#endif
    // A child run without extraEnv sees none of the three variables.
    auto seen = executil::SystemRunner().Run(editor);
    ASSERT_TRUE(seen && seen->Ok()) << (seen ? seen->err : seen.error().Message());
    EXPECT_EQ(seen->out, unset);

    executil::Command sops = editor;
    // The same command with extraEnv sees all three, so only the sops child that is handed them
    // gets the token.
    sops.extraEnv = {"VAULT_ADDR=" + vault.addr, "VAULT_TOKEN=" + vault.token, "VAULT_NAMESPACE=" + vault.ns};
    auto given = executil::SystemRunner().Run(sops);
    ASSERT_TRUE(given && given->Ok());
    EXPECT_EQ(given->out, "https://openbao.example.test bao-token-1 velmora/acme\n");
  });
}

// Missing address and namespace are passed on as empty strings rather than refused.
TEST_F(SecretsSession, ApplyKeepsEmptyValues) {
  auth::StoredCredentials r;
  r.openbaoToken = "t";
  VaultEnv vault = ApplyOpenbaoEnv(r);
  EXPECT_EQ(vault.addr, "");
  EXPECT_EQ(vault.token, "t");
  EXPECT_EQ(vault.ns, "");
}

TEST_F(SecretsSession, LoginSignsInThenFetchesABrokerToken) {
  backend.Script("POST", "/token", 200, R"({"access_token":"at-new","refresh_token":"rt-new","expires_in":3600})");
  // The broker accepts only the token from the login's own sign-in, so its single request proves
  // the fresh token was used.
  broker.AcceptOnly("at-new");
  // The backend URL is given with a trailing slash; the stored backendUrl below has it removed.
  auth::WorkspaceContext ws{backend.URL() + "/", "o1", "acme", "p1", "Shop", ""};
  support::RunnerStub runner;
  support::ScriptedBrowser browser(runner);
  In([&] {
    auto creds = LoginInteractive(ws, auth::BrowserLogin{runner, ctx.Context().Err(), Deps()});
    ASSERT_TRUE(creds) << creds.error().Message();
    EXPECT_EQ(creds->accessToken, "at-new");
    EXPECT_EQ(creds->openbaoToken, "bao-token-1");
    EXPECT_EQ(creds->openbaoNamespace, "velmora/acme");
  });
  auto stored = Stored();
  EXPECT_EQ(stored.backendUrl, backend.URL());
  EXPECT_EQ(stored.accessToken, "at-new");
  EXPECT_EQ(stored.organizationId, "o1");
  EXPECT_EQ(stored.openbaoAddr, "https://openbao.example.test");
  EXPECT_EQ(stored.openbaoToken, "bao-token-1");
  EXPECT_EQ(stored.openbaoNamespace, "velmora/acme");
  EXPECT_EQ(broker.Requests().size(), 1u);
}

TEST_F(SecretsSession, LoginKeepsTheSignInWhenTheBrokerFails) {
  backend.Script("POST", "/token", 200, R"({"access_token":"at-new","refresh_token":"rt-new","expires_in":3600})");
  // A broker refusal fails the login, but the platform sign-in obtained before it is still stored.
  broker.Answer(403, "not a member\n");
  auth::WorkspaceContext ws{backend.URL(), "o1", "acme", "", "", ""};
  support::RunnerStub runner;
  support::ScriptedBrowser browser(runner);
  In([&] {
    auto creds = LoginInteractive(ws, auth::BrowserLogin{runner, ctx.Context().Err(), Deps()});
    ASSERT_FALSE(creds);
    EXPECT_EQ(creds.error().Message(), "openbao token broker HTTP 403: not a member");
  });
  auto stored = Stored();
  EXPECT_EQ(stored.accessToken, "at-new");
  // No OpenBao token is stored when the broker refused.
  EXPECT_EQ(stored.openbaoToken, "");
  EXPECT_EQ(broker.Requests().size(), 1u);
}

}  // namespace
}  // namespace vel::secrets
