#include "auth/session.h"

#include <gtest/gtest.h>

#include "core/format.h"
#include "encoding/encoding.h"
#include "support/support.h"

namespace vel::auth {
namespace {

using namespace std::chrono_literals;
using support::FakeServer;
using support::InProcess;
using support::TempHome;

const core::Clock::time_point kNow = core::Clock::time_point(std::chrono::seconds(1'800'000'000));

std::string JWT(core::Clock::time_point exp) {
  auto secs = std::chrono::duration_cast<std::chrono::seconds>(exp.time_since_epoch()).count();
  return encoding::Base64URL(R"({"alg":"none"})") + "." + encoding::Base64URL(Sprintf(R"({"exp":%d})", secs)) +
         ".sig";
}

std::size_t Count(const FakeServer& s, std::string_view path) {
  std::size_t n = 0;
  for (const auto& r : s.Requests()) n += r.path == path;
  return n;
}

class Session : public ::testing::Test {
 protected:
  Session() : ctx(home.Env()) {
    ctx.SetNow(kNow);
    server.Script("GET", "/auth/oidc/config",
                  200, R"({"authorizeUrl":")" + server.URL() + R"(/authorize","clientId":"cli","scope":"openid",)"
                           R"("tokenUrl":")" + server.URL() + R"(/token"})");
  }
  void TearDown() override { SetCommandOverrides({}); }

  std::string CredFile() const { return (home.ConfigDir() / "vel" / kCredentialsFile).string(); }
  std::string ProfFile() const { return (home.ConfigDir() / "vel" / kProfilesFile).string(); }

  StoredCredentials Record(const std::string& token) {
    StoredCredentials r;
    r.backendUrl = server.URL();
    r.accessToken = token;
    r.refreshToken = "r1";
    r.tokenExpiresAt = "old";
    r.source.kind = CredentialSource::Kind::File;
    return r;
  }

  void In(const std::function<void()>& body) {
    auto r = ctx.Run(body);
    ASSERT_EQ(r.status, 0) << r.err;
  }

  TempHome home;
  InProcess ctx;
  FakeServer server;
};

TEST(JWT, ExpiryClaim) {
  struct Case {
    std::string token;
    bool has;
  };
  const Case cases[] = {
      {JWT(kNow), true},
      {"opaque-token", false},
      {"a." + encoding::Base64URL(R"({"exp":0})") + ".c", false},
      {"a." + encoding::Base64URL(R"({"exp":"soon"})") + ".c", false},
      {"a." + encoding::Base64URL("[1]") + ".c", false},
      {"a.!!!.c", false},
  };
  for (const auto& c : cases) EXPECT_EQ(jwtExpiresAt(c.token).has_value(), c.has) << c.token;
}

TEST_F(Session, RefreshesOnlyInsideTheFiveMinuteMargin) {
  server.Script("POST", "/token", 200, R"({"access_token":"new","refresh_token":"r2","expires_in":3600})");
  server.Script("GET", "/auth/me", 200, R"({"id":"u1","name":"Ann","email":"a@x"})");
  In([&] {
    auto far = Record(JWT(kNow + 6min));
    ASSERT_TRUE(GetMe(far));
    EXPECT_EQ(Count(server, "/token"), 0u);

    auto near = Record(JWT(kNow + 4min));
    auto me = GetMe(near);
    ASSERT_TRUE(me) << me.error().Message();
    EXPECT_EQ(me->id, "u1");
    EXPECT_EQ(Count(server, "/token"), 1u);
    EXPECT_EQ(near.accessToken, "new");
    EXPECT_EQ(near.refreshToken, "r2");
  });
  auto reqs = server.Requests();
  const auto& token = reqs[reqs.size() - 2];
  EXPECT_EQ(token.body, "client_id=cli&grant_type=refresh_token&refresh_token=r1");
  EXPECT_EQ(token.Header("Content-Type"), "application/x-www-form-urlencoded");
  EXPECT_EQ(reqs.back().Header("Authorization"), "Bearer new");
}

TEST_F(Session, UnauthorizedMeRefreshesOnceThenFails) {
  server.Script("POST", "/token", 200, R"({"access_token":"new"})");
  server.Script("GET", "/auth/me", 401, " denied \n");
  In([&] {
    auto rec = Record("opaque");
    auto me = GetMe(rec);
    ASSERT_FALSE(me);
    EXPECT_EQ(me.error().Message(), "auth/me HTTP 401: denied");
    EXPECT_EQ(Count(server, "/token"), 1u);
    EXPECT_EQ(Count(server, "/auth/me"), 2u);
    // Neither refresh_token nor expires_in in the answer: the old values stay.
    EXPECT_EQ(rec.refreshToken, "r1");
    EXPECT_EQ(rec.tokenExpiresAt, "old");
  });
}

TEST_F(Session, RefreshFailures) {
  struct Case {
    int status;
    std::string body, want;
    bool expired;
  };
  const Case cases[] = {
      {401, "no", "session expired — run: vel login", true},
      {400, " bad grant ", "token refresh HTTP 400: bad grant", false},
      {200, R"({"access_token":""})", "session expired — run: vel login", true},
  };
  for (const auto& c : cases) {
    FakeServer idp;
    idp.Script("GET", "/auth/oidc/config", 200, R"({"tokenUrl":")" + idp.URL() + R"(/token"})");
    idp.Script("POST", "/token", c.status, c.body);
    In([&] {
      auto rec = Record("opaque");
      rec.backendUrl = idp.URL();
      auto r = RefreshAccessToken(rec);
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().Message(), c.want);
      EXPECT_EQ(r.error().Is(kSessionExpiredCode), c.expired);
    });
  }
  In([&] {
    auto rec = Record("opaque");
    rec.refreshToken = " ";
    EXPECT_TRUE(RefreshAccessToken(rec).error().Is(kSessionExpiredCode));
    EXPECT_EQ(server.Requests().size(), 0u);
  });
}

TEST_F(Session, ApiKeyRejectedIsSessionExpired) {
  server.Script("GET", "/auth/me", 401, "");
  In([&] {
    StoredCredentials rec;
    rec.backendUrl = server.URL();
    rec.apiKey = "k";
    auto me = GetMe(rec);
    ASSERT_FALSE(me);
    EXPECT_TRUE(me.error().Is(kSessionExpiredCode));
    EXPECT_EQ(Count(server, "/token"), 0u);
  });
}

TEST_F(Session, RefreshWritesTokensBackToTheProfileOnly) {
  support::WriteFile(ProfFile(),
                     R"({"activeProfile":"stage","profiles":{"stage":{"backendUrl":")" + server.URL() +
                         R"(","accessToken":"opaque","refreshToken":"r1","organizationId":"o1"}}})",
                     0600);
  support::WriteFile(CredFile(), R"({"backendUrl":"https://other","accessToken":"file"})", 0600);
  server.Script("POST", "/token", 200, R"({"access_token":"new","refresh_token":"r2","expires_in":60})");
  ctx.env["VEL_ORG_ID"] = "override";
  In([&] {
    auto rec = ResolveCommandCredentials();
    ASSERT_TRUE(rec);
    ASSERT_TRUE(RefreshAccessToken(*rec));
    auto store = LoadProfiles();
    const Profile& p = store->profiles.at("stage");
    EXPECT_EQ(p.accessToken, "new");
    EXPECT_EQ(p.refreshToken, "r2");
    EXPECT_FALSE(p.tokenExpiresAt.empty());
    EXPECT_EQ(p.organizationId, "o1");  // the override is not written
    EXPECT_EQ((*LoadCredentials())->accessToken, "file");
  });
}

TEST_F(Session, RefreshWritesOnlyTokenMembersToTheFile) {
  support::WriteFile(CredFile(),
                     R"({"backendUrl":")" + server.URL() +
                         R"(","accessToken":"opaque","refreshToken":"r1","organizationId":"o1","openbaoToken":"b"})",
                     0600);
  server.Script("POST", "/token", 200, R"({"access_token":"new"})");
  In([&] {
    SetCommandOverrides({"", "", "o-override", "", ""});
    auto rec = ResolveCommandCredentials();
    ASSERT_TRUE(rec);
    ASSERT_TRUE(RefreshAccessToken(*rec));
    auto stored = **LoadCredentials();
    EXPECT_EQ(stored.accessToken, "new");
    EXPECT_EQ(stored.organizationId, "o1");
    EXPECT_EQ(stored.openbaoToken, "b");
  });
  EXPECT_EQ(support::FileMode(CredFile()), 0600);
}

TEST_F(Session, AFreshStoredTokenIsUsedInsteadOfRefreshingTwice) {
  std::string fresh = JWT(kNow + 1h);
  support::WriteFile(CredFile(),
                     R"({"backendUrl":")" + server.URL() + R"(","accessToken":")" + fresh +
                         R"(","refreshToken":"r2"})",
                     0600);
  In([&] {
    auto rec = Record("stale");
    ASSERT_TRUE(RefreshAccessToken(rec));
    EXPECT_EQ(rec.accessToken, fresh);
    EXPECT_EQ(rec.refreshToken, "r2");
  });
  EXPECT_EQ(server.Requests().size(), 0u);
}

}  // namespace
}  // namespace vel::auth
