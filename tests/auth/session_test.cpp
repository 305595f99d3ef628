/*
 * Tests the session side of auth. It covers reading a JWT's expiry, refreshing the access token
 * when it is near its end or after a 401, and which refresh failures count as an expired session.
 * It also checks that rotated tokens are written back to every stored copy of a sign-in, while
 * other members and other profiles are left alone. The Session fixture provides a temporary home,
 * a context on a fixed clock and the file credential store. Its fake backend always serves an OIDC
 * config whose authorize and token URLs point at itself. The concurrency tests run many threads
 * against a rotating provider that counts refreshes and rejected refresh tokens, so spending a
 * rotated-away token shows up as a rejection.
 */
#include "auth/session.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <mutex>
#include <tuple>
#include <thread>
#include <vector>

#include "core/format.h"
#include "encoding/encoding.h"
#include "support/credentials.h"
#include "support/support.h"

namespace vel::auth {
namespace {

using namespace std::chrono_literals;
using support::FakeServer;
using support::InProcess;
using support::TempHome;

// A fixed instant, 1,800,000,000 seconds after the epoch, so token expiries can be built relative
// to a known now.
const core::Clock::time_point kNow = core::Clock::time_point(std::chrono::seconds(1'800'000'000));

// Only the payload is read, so the header says alg none and the signature is the fixed text "sig".
// The payload holds just exp, in whole seconds.
std::string JWT(core::Clock::time_point exp) {
  auto secs = std::chrono::duration_cast<std::chrono::seconds>(exp.time_since_epoch()).count();
  return encoding::Base64URL(R"({"alg":"none"})") + "." + encoding::Base64URL(Sprintf(R"({"exp":%d})", secs)) +
         ".sig";
}

// Counts recorded requests whose path matches exactly, e.g. how often /token was called.
std::size_t Count(const FakeServer& s, std::string_view path) {
  std::size_t n = 0;
  for (const auto& r : s.Requests()) n += r.path == path;
  return n;
}

class Session : public ::testing::Test {
 protected:
  Session() : ctx(home.Env()) {
    ctx.SetNow(kNow);
    // Always answers every request for the config. Script is called once per expected request, as
    // the loop over /auth/me below shows.
    server.Always("GET", "/auth/oidc/config",
                  200, R"({"authorizeUrl":")" + server.URL() + R"(/authorize","clientId":"cli","scope":"openid",)"
                           R"("tokenUrl":")" + server.URL() + R"(/token"})");
  }

  std::string CredFile() const { return (home.ConfigDir() / "vel" / kCredentialsFile).string(); }
  std::string ProfFile() const { return (home.ConfigDir() / "vel" / kProfilesFile).string(); }
  core::DirEnv Dirs() const { return store.dirs; }

  // A file-sourced record on the fake backend with refresh token r1 and tokenExpiresAt "old", so a
  // test can see whether a refresh replaced them.
  StoredCredentials Record(const std::string& token) {
    StoredCredentials r;
    r.backendUrl = server.URL();
    r.accessToken = token;
    r.refreshToken = "r1";
    r.tokenExpiresAt = "old";
    r.source.kind = CredentialSource::Kind::File;
    return r;
  }

  // The real transport and credentials file, on the run's clock.
  SessionDeps Deps() const { return support::SessionOn(ctx.Context()); }

  void In(const std::function<void()>& body) {
    auto r = ctx.Run(body);
    ASSERT_EQ(r.status, 0) << r.err;
  }

  TempHome home;
  InProcess ctx;
  // Built from ctx, which works only because ctx is declared above; members are initialized in
  // declaration order.
  const CredentialStore store = support::FileCredentials(ctx.Context());
  FakeServer server;
};

// An expiry is read only from a base64url JSON object with a numeric exp above zero. Opaque
// tokens, exp 0, a string exp, an array payload and a part that is not base64url give none.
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

// At kNow, a token ending in 6 minutes is used as is, while one ending in 4 minutes is inside the
// 5-minute margin and is refreshed first.
TEST_F(Session, RefreshesOnlyInsideTheFiveMinuteMargin) {
  server.Script("POST", "/token", 200, R"({"access_token":"new","refresh_token":"r2","expires_in":3600})");
  for (int i = 0; i < 2; ++i) server.Script("GET", "/auth/me", 200, R"({"id":"u1","name":"Ann","email":"a@x"})");
  In([&] {
    auto far = Record(JWT(kNow + 6min));
    ASSERT_TRUE(GetMe(far, Deps()));
    EXPECT_EQ(Count(server, "/token"), 0u);

    auto near = Record(JWT(kNow + 4min));
    auto me = GetMe(near, Deps());
    ASSERT_TRUE(me) << me.error().Message();
    EXPECT_EQ(me->id, "u1");
    EXPECT_EQ(Count(server, "/token"), 1u);
    EXPECT_EQ(near.accessToken, "new");
    EXPECT_EQ(near.refreshToken, "r2");
  });
  auto reqs = server.Requests();
  // The second-last request is the token call; the last is /auth/me, made with the new token.
  const auto& token = reqs[reqs.size() - 2];
  // Form fields are sent sorted by name, with the client id taken from the OIDC config.
  EXPECT_EQ(token.body, "client_id=cli&grant_type=refresh_token&refresh_token=r1");
  EXPECT_EQ(token.Header("Content-Type"), "application/x-www-form-urlencoded");
  EXPECT_EQ(reqs.back().Header("Authorization"), "Bearer new");
}

// An opaque token has no expiry, so /auth/me is called at once. Its 401 triggers one refresh and
// one retry, and the second 401 is returned with the body trimmed.
TEST_F(Session, UnauthorizedMeRefreshesOnceThenFails) {
  server.Script("POST", "/token", 200, R"({"access_token":"new"})");
  for (int i = 0; i < 2; ++i) server.Script("GET", "/auth/me", 401, " denied \n");
  In([&] {
    auto rec = Record("opaque");
    auto me = GetMe(rec, Deps());
    ASSERT_FALSE(me);
    EXPECT_EQ(me.error().Message(), "auth/me HTTP 401: denied");
    EXPECT_EQ(Count(server, "/token"), 1u);
    EXPECT_EQ(Count(server, "/auth/me"), 2u);
    // Neither refresh_token nor expires_in in the answer: the old values stay.
    EXPECT_EQ(rec.refreshToken, "r1");
    EXPECT_EQ(rec.tokenExpiresAt, "old");
  });
}

// A 401, a 400 with invalid_grant, or a 200 without an access token all mean the session expired.
// Other 400s and any 500 keep the status and the trimmed body in the message.
TEST_F(Session, RefreshFailures) {
  struct Case {
    int status;
    std::string body, want;
    bool expired;
  };
  const Case cases[] = {
      {401, "no", "session expired — run: vel login", true},
      {400, " bad grant ", "token refresh HTTP 400: bad grant", false},
      // RFC 6749 5.2: the refresh token is expired, revoked or rotated away.
      {400, R"({"error":"invalid_grant","error_description":"grant request is invalid"})",
       "session expired — run: vel login", true},
      {400, R"({"error":"invalid_request"})", R"(token refresh HTTP 400: {"error":"invalid_request"})", false},
      {500, R"({"error":"invalid_grant"})", R"(token refresh HTTP 500: {"error":"invalid_grant"})", false},
      {200, R"({"access_token":""})", "session expired — run: vel login", true},
  };
  for (const auto& c : cases) {
    // A fresh provider per case, serving only the token URL in its config.
    FakeServer idp;
    idp.Script("GET", "/auth/oidc/config", 200, R"({"tokenUrl":")" + idp.URL() + R"(/token"})");
    idp.Script("POST", "/token", c.status, c.body);
    In([&] {
      auto rec = Record("opaque");
      rec.backendUrl = idp.URL();
      auto r = RefreshAccessToken(rec, Deps());
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().Message(), c.want);
      EXPECT_EQ(r.error().Is(kSessionExpiredCode), c.expired);
    });
  }
  // A refresh token of spaces fails as expired before any request, not even the config fetch.
  In([&] {
    auto rec = Record("opaque");
    rec.refreshToken = " ";
    EXPECT_TRUE(RefreshAccessToken(rec, Deps()).error().Is(kSessionExpiredCode));
    EXPECT_EQ(server.Requests().size(), 0u);
  });
}

// A rejected API key cannot be refreshed, so it is reported as an expired session without a token
// call.
TEST_F(Session, ApiKeyRejectedIsSessionExpired) {
  server.Script("GET", "/auth/me", 401, "");
  In([&] {
    StoredCredentials rec;
    rec.backendUrl = server.URL();
    rec.apiKey = "k";
    auto me = GetMe(rec, Deps());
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
  // The organization override applies to the resolved record but must not reach the saved profile.
  ctx.env["VEL_ORG_ID"] = "override";
  In([&] {
    // Resolves from the active profile stage, not from the credentials file, which belongs to
    // another backend.
    auto rec = ResolveCommandCredentials({}, ctx.Context(), store);
    ASSERT_TRUE(rec);
    ASSERT_TRUE(RefreshAccessToken(*rec, Deps()));
    auto store = LoadProfiles(Dirs());
    const Profile& p = store->profiles.at("stage");
    EXPECT_EQ(p.accessToken, "new");
    EXPECT_EQ(p.refreshToken, "r2");
    EXPECT_FALSE(p.tokenExpiresAt.empty());
    EXPECT_EQ(p.organizationId, "o1");  // the override is not written
    // The credentials file holds another sign-in, so the refresh leaves it untouched.
    EXPECT_EQ((*LoadCredentials(Dirs()))->accessToken, "file");
  });
}

TEST_F(Session, RefreshWritesOnlyTokenMembersToTheFile) {
  support::WriteFile(CredFile(),
                     R"({"backendUrl":")" + server.URL() +
                         R"(","accessToken":"opaque","refreshToken":"r1","organizationId":"o1","openbaoToken":"b"})",
                     0600);
  server.Script("POST", "/token", 200, R"({"access_token":"new"})");
  In([&] {
    // The organization override "o-override" must not replace the file's o1 when tokens are saved.
    auto rec = ResolveCommandCredentials({"", "", "o-override", "", ""}, ctx.Context(), store);
    ASSERT_TRUE(rec);
    ASSERT_TRUE(RefreshAccessToken(*rec, Deps()));
    auto stored = **LoadCredentials(Dirs());
    EXPECT_EQ(stored.accessToken, "new");
    EXPECT_EQ(stored.organizationId, "o1");
    EXPECT_EQ(stored.openbaoToken, "b");
  });
  // Saving keeps the file's permission bits.
  EXPECT_EQ(support::FileMode(CredFile()), support::ModeKept(CredFile(), 0600));
}

// The credentials file already holds a token valid for an hour with refresh token r2. Refreshing
// the stale record takes that pair instead of calling the provider, so the server sees no request.
TEST_F(Session, AFreshStoredTokenIsUsedInsteadOfRefreshingTwice) {
  std::string fresh = JWT(kNow + 1h);
  support::WriteFile(CredFile(),
                     R"({"backendUrl":")" + server.URL() + R"(","accessToken":")" + fresh +
                         R"(","refreshToken":"r2"})",
                     0600);
  In([&] {
    auto rec = Record("stale");
    ASSERT_TRUE(RefreshAccessToken(rec, Deps()));
    EXPECT_EQ(rec.accessToken, fresh);
    EXPECT_EQ(rec.refreshToken, "r2");
  });
  EXPECT_EQ(server.Requests().size(), 0u);
}

// The stored record of a user signed in at the rotating provider.
std::string SignedInFile(const support::RotatingIdP& idp, const std::string& backend) {
  // The provider's first refresh token is r0, so one rotation gives r1.
  return R"({"backendUrl":")" + backend + R"(","accessToken":")" + idp.InitialAccessToken() +
         R"(","refreshToken":"r0","organizationId":"o1"})";
}

TEST_F(Session, ConcurrentCallsUnderRotationRefreshOnce) {
  // Tokens that live less than the five-minute margin look due at once: the
  // calls waiting for the lock must still take the token the first one got.
  FakeServer backend;
  // Access tokens live 2 minutes, so they are due at once under the 5-minute margin.
  support::RotatingIdP idp(backend, 2min, [this] { return ctx.Context().Now(); });
  support::WriteFile(CredFile(), SignedInFile(idp, backend.URL()), 0600);
  In([&] {
    auto start = **LoadCredentials(Dirs());
    constexpr int kCalls = 12;
    // Every thread holds its own copy of the same record.
    std::vector<StoredCredentials> records(kCalls, start);
    std::vector<std::string> errors(kCalls);
    std::vector<std::thread> calls;
    for (int i = 0; i < kCalls; ++i) {
      calls.emplace_back([&, i] {
        auto me = GetMe(records[i], Deps());
        if (!me) errors[i] = me.error().Message();
      });
    }
    for (auto& t : calls) t.join();
    for (int i = 0; i < kCalls; ++i) EXPECT_EQ(errors[i], "") << "call " << i;
    // One rotation from r0 gives r1, and no thread spent the rotated-away r0.
    EXPECT_EQ(idp.Refreshes(), 1);
    EXPECT_EQ(idp.Rejected(), 0);
    EXPECT_EQ(records.back().refreshToken, "r1");
    EXPECT_EQ((*LoadCredentials(Dirs()))->refreshToken, "r1");
  });
}

TEST_F(Session, RefreshesAndProfileSavesLoseNothing) {
  FakeServer backend;
  support::RotatingIdP idp(backend, 1h, [this] { return ctx.Context().Now(); });
  support::WriteFile(ProfFile(),
                     R"({"activeProfile":"p","profiles":{"p":{"backendUrl":")" + backend.URL() +
                         R"(","accessToken":"opaque","refreshToken":"r0"}}})",
                     0600);
  In([&] {
    // 1 refresh thread and 4 save threads writing the profiles file at the same time.
    constexpr int kSavers = 4, kSaves = 15, kRefreshes = 20;
    std::vector<std::string> errors;
    std::mutex errorsMu;
    auto note = [&](const Result<void>& r) {
      if (r) return;
      std::lock_guard lock(errorsMu);
      errors.push_back(r.error().Message());
    };
    // Each save makes its profile the active one; the refreshes stay with p.
    const CommandOverrides options{"p", "", "", "", ""};
    std::vector<std::thread> threads;
    threads.emplace_back([&] {
      for (int i = 0; i < kRefreshes; ++i) {
        auto rec = ResolveCommandCredentials(options, ctx.Context(), store);
        // A failed resolution is recorded and ends the refresh loop.
        if (!rec) return note(std::unexpected(rec.error()));
        note(RefreshAccessToken(*rec, Deps()));
      }
    });
    for (int s = 0; s < kSavers; ++s) {
      threads.emplace_back([&, s] {
        StoredCredentials key;
        key.backendUrl = backend.URL();
        key.apiKey = "k";
        // Distinct names such as q2-14, so every save adds a new profile.
        for (int i = 0; i < kSaves; ++i) note(SaveProfile(Dirs(), Sprintf("q%d-%d", s, i), key));
      });
    }
    for (auto& t : threads) t.join();
    EXPECT_TRUE(errors.empty()) << errors.front();
    auto store = LoadProfiles(Dirs());
    ASSERT_TRUE(store);
    // 1 + 4 × 15 = 61 profiles: p plus every saved one, so no save overwrote another.
    EXPECT_EQ(store->profiles.size(), 1u + kSavers * kSaves);
    // The profile holds the one refresh token the provider still accepts.
    EXPECT_EQ(store->profiles.at("p").refreshToken, idp.RefreshToken());
    EXPECT_EQ(idp.Rejected(), 0);
  });
}

// One sign-in stored twice (the credentials file and the active profile
// "prod", as a browser sign-in leaves it), a profile holding a copy of it, and
// a profile of another sign-in.
class SignInCopies : public Session {
 protected:
  // prod and copy hold the same token pair and differ only in organization members. other is a
  // separate sign-in on the same backend. The credentials file holds the pair too, along with its
  // own slug and openbao token.
  void Write(const support::RotatingIdP& provider, const std::string& backendURL, const std::string& active) {
    const std::string signIn = R"("backendUrl":")" + backendURL + R"(","accessToken":")" + provider.InitialAccessToken() +
                               R"(","refreshToken":"r0")";
    support::WriteFile(ProfFile(),
                       R"({"activeProfile":")" + active + R"(","profiles":{"prod":{)" + signIn +
                           R"(,"organizationId":"o1"},"copy":{)" + signIn +
                           R"(,"organizationSlug":"c"},"other":{"backendUrl":")" + backendURL +
                           R"(","accessToken":"other-at","refreshToken":"other-rt"}}})",
                       0600);
    support::WriteFile(CredFile(),
                       "{" + signIn + R"(,"organizationId":"o1","organizationSlug":"acme","openbaoToken":"bao"})", 0600);
  }
  // The rotating provider of the cases with one sign-in.
  void Write(const std::string& active) { Write(idp, backend.URL(), active); }

  FakeServer backend;
  // Declared after backend because the provider is built on it.
  support::RotatingIdP idp{backend, 1h, [this] { return ctx.Context().Now(); }};
};

// Whichever way the record is read, one GetMe moves prod, copy and the file to the new access
// token and r1. It leaves other and all non-token members as they were.
TEST_F(SignInCopies, ARefreshMovesEveryCopyAndNoOtherSignIn) {
  struct Case {
    const char* name;
    std::string active;  // the active profile
    std::function<Result<StoredCredentials>()> read;
  };
  const Case cases[] = {
      {"resolved from the active profile", "prod",
       [this] { return ResolveCommandCredentials({}, ctx.Context(), store); }},
      {"resolved from the credentials file", "",
       [this] { return ResolveCommandCredentials({}, ctx.Context(), store); }},
      {"the credentials file as the secrets session reads it", "prod",
       [this] {
         auto file = LoadCredentials(Dirs());
         if (!file) return Result<StoredCredentials>(std::unexpected(file.error()));
         return Result<StoredCredentials>(**file);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeServer caseBackend;
    // A provider per case, so each case counts exactly one refresh of its own.
    support::RotatingIdP caseIdp(caseBackend, 1h, [this] { return ctx.Context().Now(); });
    Write(caseIdp, caseBackend.URL(), c.active);
    In([&] {
      auto rec = c.read();
      ASSERT_TRUE(rec) << rec.error().Message();
      auto me = GetMe(*rec, Deps());
      ASSERT_TRUE(me) << me.error().Message();
      auto store = LoadProfiles(Dirs());
      ASSERT_TRUE(store);
      auto file = **LoadCredentials(Dirs());
      for (const auto& [name, access, refresh] :
           {std::tuple{"prod", store->profiles.at("prod").accessToken, store->profiles.at("prod").refreshToken},
            std::tuple{"copy", store->profiles.at("copy").accessToken, store->profiles.at("copy").refreshToken},
            std::tuple{"file", file.accessToken, file.refreshToken}}) {
        EXPECT_EQ(access, rec->accessToken) << name;
        EXPECT_EQ(refresh, "r1") << name;
      }
      EXPECT_FALSE(store->profiles.at("copy").tokenExpiresAt.empty());
      EXPECT_EQ(store->profiles.at("other").accessToken, "other-at");
      EXPECT_EQ(store->profiles.at("other").refreshToken, "other-rt");
      EXPECT_EQ(store->profiles.at("copy").organizationSlug, "c");
      EXPECT_EQ(file.organizationSlug, "acme");
      EXPECT_EQ(file.openbaoToken, "bao");
    });
    EXPECT_EQ(caseIdp.Refreshes(), 1);
    EXPECT_EQ(caseIdp.Rejected(), 0);
  }
}

// What signed users out everywhere: a platform command refreshes through the
// profile, then the secrets session, holding the file's pair, gets a 401 and
// must not spend the rotated-away token again.
TEST_F(SignInCopies, TheOtherCopyTakesTheNewPairInsteadOfSpendingTheOldToken) {
  Write("prod");
  // Every copy here starts with r0; the platform refresh rotates it to r1 before the secrets
  // record, still holding r0, refreshes.
  In([&] {
    auto secrets = **LoadCredentials(Dirs());  // read before the platform command's refresh
    auto platform = ResolveCommandCredentials({}, ctx.Context(), store);
    ASSERT_TRUE(platform);
    ASSERT_TRUE(RefreshAccessToken(*platform, Deps()));
    // Finds r0 already rotated in storage and takes the stored new pair, so the provider sees one
    // refresh only.
    ASSERT_TRUE(RefreshAccessToken(secrets, Deps()));
    EXPECT_EQ(secrets.accessToken, platform->accessToken);
    EXPECT_EQ(secrets.refreshToken, "r1");
  });
  EXPECT_EQ(idp.Refreshes(), 1);
  EXPECT_EQ(idp.Rejected(), 0);
}

// The record a call read is gone (logout removed the credentials file) after
// another process refreshed: the profile that held the same refresh token
// has the new pair.
TEST_F(SignInCopies, ACopyGivesTheNewPairWhenTheRecordReadIsGone) {
  // No active profile, so both resolutions read the credentials file.
  Write("");
  In([&] {
    auto call = ResolveCommandCredentials({}, ctx.Context(), store);  // from the file, no profile active
    ASSERT_TRUE(call);
    auto other = ResolveCommandCredentials({}, ctx.Context(), store);
    ASSERT_TRUE(other);
    ASSERT_TRUE(RefreshAccessToken(*other, Deps()));
    // Removes the credentials file, the record both calls were read from.
    ASSERT_TRUE(ClearSession(store));
    // Still holding r0, this refresh finds the new pair in the prod and copy profiles, which
    // shared that token.
    ASSERT_TRUE(RefreshAccessToken(*call, Deps()));
    EXPECT_EQ(call->accessToken, other->accessToken);
    EXPECT_EQ(call->refreshToken, "r1");
    EXPECT_FALSE(std::filesystem::exists(CredFile()));
  });
  EXPECT_EQ(idp.Refreshes(), 1);
  EXPECT_EQ(idp.Rejected(), 0);
}

// A refresh cut short between its saves (here the credentials file's save
// fails after the profiles file took the new pair): the outcome was kept
// first, so the credentials file, which still holds the spent token, reads
// with the new pair, and the next refresh through it spends that one. Its
// saves put the pair into both files and drop the record.
TEST_F(SignInCopies, ARefreshCutShortBetweenItsSavesLeavesNoCopyWithTheSpentToken) {
  Write("prod");
  CredentialStore failing = store;
  // A store whose save always fails, standing in for the credentials file's save.
  failing.save = [](const StoredCredentials&) -> Result<void> { return Fail("disk full"); };
  // The file where a refresh keeps its outcome before saving; it must exist while the saves are
  // incomplete.
  const std::string kept = (home.ConfigDir() / "vel" / kRefreshFile).string();
  In([&] {
    auto platform = ResolveCommandCredentials({}, ctx.Context(), failing);
    ASSERT_TRUE(platform);
    auto me = GetMe(*platform, support::SessionOn(ctx.Context(), failing));
    ASSERT_FALSE(me);
    EXPECT_EQ(me.error().Message(), "disk full");
    // As a reader that knows nothing of the record sees the files.
    auto rawFile = [&] { return json::Unmarshal<StoredCredentials>(support::ReadFile(CredFile()))->refreshToken; };
    auto rawProfile = [&] {
      return json::Unmarshal<ProfileStore>(support::ReadFile(ProfFile()))->profiles.at("prod").refreshToken;
    };
    // The raw files show the split: the credentials file still holds the spent r0, while the
    // profile holds r1.
    EXPECT_EQ(rawFile(), "r0");
    EXPECT_EQ(rawProfile(), "r1");
    EXPECT_TRUE(std::filesystem::exists(kept));
    EXPECT_EQ(support::FileMode(kept), support::ModeKept(kept, 0600));

    // Reading through LoadCredentials applies the kept outcome, so the file reads as r1 with the
    // new access token.
    auto secrets = **LoadCredentials(Dirs());
    EXPECT_EQ(secrets.refreshToken, "r1");
    EXPECT_EQ(secrets.accessToken, platform->accessToken);
    // Two hours pass the 1-hour token lifetime, so the next refresh really calls the provider.
    ctx.Advance(2h);
    ASSERT_TRUE(RefreshAccessToken(secrets, Deps()));
    EXPECT_EQ(secrets.refreshToken, "r2");
    EXPECT_EQ(rawFile(), "r2");
    EXPECT_EQ(rawProfile(), "r2");
    auto profiles = LoadProfiles(Dirs());
    ASSERT_TRUE(profiles);
    EXPECT_EQ(profiles->profiles.at("prod").refreshToken, "r2");
    EXPECT_EQ(profiles->profiles.at("copy").refreshToken, "r2");
    EXPECT_EQ(profiles->profiles.at("other").refreshToken, "other-rt");
    // Once both files hold r2, the kept record is removed.
    EXPECT_FALSE(std::filesystem::exists(kept));
  });
  // Two rotations, r0 to r1 and r1 to r2, and the spent r0 was never sent again.
  EXPECT_EQ(idp.Refreshes(), 2);
  EXPECT_EQ(idp.Rejected(), 0);
}

}  // namespace
}  // namespace vel::auth
