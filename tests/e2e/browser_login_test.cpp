// The browser sign-in end to end: a fake backend hands out the addresses of a
// real OpenID Connect provider (oauth2-mock-server, with PKCE checks), a fake
// browser follows the provider's redirect to the tool's loopback callback.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "e2e.h"

namespace vel::e2e {
namespace {

namespace fs = std::filesystem;
using support::FakeServer;
using support::ReadFile;
using support::TempHome;

// Two organizations, so the lookup has to pick by slug or id: acme is o1.
constexpr const char* kOrganizations =
    R"([{"id":"o0","slug":"other","name":"Other"},{"id":"o1","slug":"acme","name":"Acme"}])";

// The backend's sign-in configuration for the tool.
std::string OidcConfig(const std::string& authorizeURL, const std::string& tokenURL, const std::string& scope) {
  // A compact JSON object (indent 0) with the fixed client id vel-cli.
  json::Value cfg = json::Value::Object();
  cfg.Set("authorizeUrl", authorizeURL);
  cfg.Set("tokenUrl", tokenURL);
  cfg.Set("clientId", "vel-cli");
  cfg.Set("scope", scope);
  return json::Write(cfg, {.indent = 0});
}


class BrowserLogin : public ::testing::Test {
 protected:
  void SetUp() override {
    // Skips the test when the Node peers are missing, then starts the provider. The backend
    // answers the config and organizations on every request, and the authorize address carries
    // prompt=login so the tests can check that this query is kept.
    if (auto why = NodePeersMissing(); !why.empty()) GTEST_SKIP() << why;
    provider_ = std::make_unique<OidcProvider>();
    ASSERT_FALSE(provider_->Issuer().empty()) << "the OIDC peer did not start";
    backend_.Always("GET", "/auth/oidc/config?native=1", 200,
                    OidcConfig(provider_->AuthorizeURL() + "?prompt=login", provider_->TokenURL(),
                               "openid profile offline_access"));
    backend_.Always("GET", "/my/organizations", 200, kOrganizations);
  }

  // The test's PATH behind the fake browser, so `xdg-open` is ours.
  support::EnvMap BrowserEnv() const {
    // The fake browser's directory comes first on PATH, and the browser writes the address it was
    // given and the page it saw into the home.
    auto env = home_.Env();
    return {{"PATH", FakeBrowserDir().string() + ":" + env["PATH"]},
            {"FAKE_BROWSER_LOG", (home_.Home() / "browser.log").string()},
            {"FAKE_BROWSER_PAGE", (home_.Home() / "page.html").string()}};
  }

  std::vector<support::LoggedRequest> RequestsTo(const std::string& path) const {
    // Matches on path, not target, so the config request is found though its target has ?native=1.
    std::vector<support::LoggedRequest> out;
    for (const auto& r : backend_.Requests()) {
      if (r.path == path) out.push_back(r);
    }
    return out;
  }

  std::unique_ptr<OidcProvider> provider_;
  FakeServer backend_;
  TempHome home_;
};

TEST_F(BrowserLogin, SignsInWithSlugAndSavesProdProfile) {
  // A stage profile was active before; the browser sign-in saves "prod" all the same.
  ASSERT_EQ(
      Vel({"login", "--api-key", "k", "--backend-url", "http://127.0.0.1:1", "--org-slug", "s", "--profile", "stage"},
          home_)
          .status,
      0);
  // Overwrites the credentials of the API-key login, so the file holds OpenBao fields and an empty
  // organization before the browser sign-in.
  support::WriteFile(CredentialsFile(home_),
                     R"({"backendUrl":"x","organizationId":"","organizationSlug":"","openbaoAddr":"https://bao",)"
                     R"("openbaoToken":"bt","openbaoNamespace":"ns"})",
                     0600);

  // The backend URL is given with a trailing slash, but the saved backendUrl and the message carry
  // it without.
  auto r = Vel({"login", "--backend-url", backend_.URL() + "/", "--org-slug", "acme"}, home_, BrowserEnv());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "✅ Logged in to " + backend_.URL() + " as org acme.\n");
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(ReadFile(home_.Home() / "page.html"),
            "<html><body><h2>Velmora</h2><p>Login complete. You can close this window.</p></body></html>");

  // The authorization address: the configured query kept, every parameter set, sorted by name.
  std::string opened = ReadFile(home_.Home() / "browser.log");
  ASSERT_FALSE(opened.empty());
  // Drops the last character, the line end after the logged address.
  opened.pop_back();
  ASSERT_EQ(opened.rfind(provider_->AuthorizeURL() + "?", 0), 0u) << opened;
  // RawQuery leaves values percent-encoded, hence the + in scope and %3A in redirect_uri below;
  // the names are expected in sorted order.
  auto query = RawQuery(opened.substr(opened.find('?') + 1));
  std::vector<std::string> names;
  for (const auto& [k, v] : query) names.push_back(k);
  EXPECT_EQ(names, (std::vector<std::string>{"client_id", "code_challenge", "code_challenge_method", "prompt",
                                             "redirect_uri", "response_type", "scope", "state"}));
  auto value = [&](const std::string& key) {
    for (const auto& [k, v] : query) {
      if (k == key) return v;
    }
    return std::string();
  };
  EXPECT_EQ(value("client_id"), "vel-cli");
  // 43 characters is a SHA-256 digest in unpadded base64url, as S256 PKCE uses; the state is 32
  // characters.
  EXPECT_EQ(value("code_challenge").size(), 43u);
  EXPECT_EQ(value("code_challenge_method"), "S256");
  EXPECT_EQ(value("state").size(), 32u);
  EXPECT_EQ(value("response_type"), "code");
  EXPECT_EQ(value("scope"), "openid+profile+offline_access");
  EXPECT_EQ(value("redirect_uri").rfind("http%3A%2F%2F127.0.0.1%3A", 0), 0u) << value("redirect_uri");
  EXPECT_NE(value("redirect_uri").find("%2Fauth%2Fcallback"), std::string::npos);

  auto creds = ReadDocument(CredentialsFile(home_));
  EXPECT_EQ(TextAt(creds, {"backendUrl"}), backend_.URL());
  EXPECT_EQ(TextAt(creds, {"organizationId"}), "o1");
  EXPECT_EQ(TextAt(creds, {"organizationSlug"}), "acme");
  std::string access = TextAt(creds, {"accessToken"});
  // A JWT has three parts joined by two dots.
  EXPECT_EQ(std::count(access.begin(), access.end(), '.'), 2) << "not a JWT: " << access;
  EXPECT_FALSE(TextAt(creds, {"refreshToken"}).empty());
  EXPECT_FALSE(TextAt(creds, {"tokenExpiresAt"}).empty());
  // The API key of the earlier login is not carried over.
  EXPECT_EQ(creds.Find("apiKey"), nullptr);
  // OpenBao members of the earlier file survive the sign-in.
  EXPECT_EQ(TextAt(creds, {"openbaoAddr"}), "https://bao");
  EXPECT_EQ(TextAt(creds, {"openbaoToken"}), "bt");
  EXPECT_EQ(TextAt(creds, {"openbaoNamespace"}), "ns");
  EXPECT_EQ(support::FileMode(CredentialsFile(home_)), support::ModeKept(CredentialsFile(home_), 0600));

  auto store = ReadDocument(ProfilesFile(home_));
  EXPECT_EQ(TextAt(store, {"activeProfile"}), "prod");
  EXPECT_EQ(TextAt(store, {"profiles", "prod", "accessToken"}), access);
  EXPECT_EQ(TextAt(store, {"profiles", "prod", "organizationId"}), "o1");
  // The stage profile from the first login stays in the store.
  EXPECT_NE(MemberAt(store, {"profiles"}).Find("stage"), nullptr);
  EXPECT_EQ(support::FileMode(ProfilesFile(home_)), support::ModeKept(ProfilesFile(home_), 0600));

  auto config = RequestsTo("/auth/oidc/config");
  ASSERT_EQ(config.size(), 1u);
  EXPECT_EQ(config[0].target, "/auth/oidc/config?native=1");
  // The config is fetched without a token, while the organizations request carries the new access
  // token.
  EXPECT_EQ(config[0].Header("Authorization"), "");
  auto orgs = RequestsTo("/my/organizations");
  ASSERT_EQ(orgs.size(), 1u);
  EXPECT_EQ(orgs[0].method, "GET");
  EXPECT_EQ(orgs[0].Header("Authorization"), "Bearer " + access);

  EXPECT_EQ(Vel({"profile", "list"}, home_).out.find("* prod\t" + backend_.URL() + "\torg=acme\tauth=oidc\n") !=
                std::string::npos,
            true);
}

TEST_F(BrowserLogin, SignsInWithIdAndLooksUpTheSlug) {
  // With --org-id, the slug comes from the organizations list, and --profile dev makes dev the
  // active profile.
  auto r = Vel({"login", "--backend-url", backend_.URL(), "--org-id", "o1", "--profile", "dev"}, home_, BrowserEnv());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "✅ Logged in to " + backend_.URL() + " as org acme.\n");
  EXPECT_EQ(TextAt(ReadDocument(CredentialsFile(home_)), {"organizationSlug"}), "acme");
  EXPECT_EQ(TextAt(ReadDocument(ProfilesFile(home_)), {"activeProfile"}), "dev");
}

// Another local user reaches the callback port too: a stray GET / and a
// forged callback before the provider's redirect get an error page each, and
// the sign-in still completes with the real callback.
TEST_F(BrowserLogin, StrayRequestsBeforeTheCallbackDoNotEndIt) {
  support::TempDir bin;
  const fs::path strays = home_.Home() / "strays.log";
  // A wrapper xdg-open takes redirect_uri out of the authorization address and turns %3A and %2F
  // back into : and /. It requests the callback server's root and a callback with a forged code
  // and state, logs each status code, and only then hands the address to the real fake browser.
  support::WriteFile(bin / "xdg-open",
                     "#!/bin/sh\n"
                     "redirect=$(printf '%s' \"$1\" | sed -n 's/.*[?&]redirect_uri=\\([^&]*\\).*/\\1/p' |"
                     " sed 's/%3A/:/g; s/%2F/\\//g')\n"
                     "origin=${redirect%/auth/callback}\n"
                     "for target in \"$origin/\" \"$redirect?code=forged&state=not-the-sign-ins\"; do\n"
                     "  curl -s --noproxy '*' -o /dev/null -w '%{http_code}\\n' \"$target\" >>\"$STRAYS\"\n"
                     "done\n"
                     "exec \"$FAKE_BROWSER\" \"$1\"\n",
                     0755);
  auto env = BrowserEnv();
  // The wrapper's directory goes ahead of the fake browser's, which FAKE_BROWSER names for the
  // final exec.
  env["PATH"] = bin.Str() + ":" + env["PATH"];
  env["STRAYS"] = strays.string();
  env["FAKE_BROWSER"] = (FakeBrowserDir() / "xdg-open").string();
  auto r = Vel({"login", "--backend-url", backend_.URL(), "--org-slug", "acme"}, home_, env);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "✅ Logged in to " + backend_.URL() + " as org acme.\n");
  // The root gets 404 and the forged callback 400, and neither ends the wait for the real
  // callback.
  EXPECT_EQ(ReadFile(strays), "404\n400\n");
  EXPECT_EQ(ReadFile(home_.Home() / "page.html"),
            "<html><body><h2>Velmora</h2><p>Login complete. You can close this window.</p></body></html>");
  EXPECT_EQ(TextAt(ReadDocument(CredentialsFile(home_)), {"organizationId"}), "o1");
}

TEST_F(BrowserLogin, UnknownSlugLeavesFilesUnchanged) {
  // An API-key login first, so both files exist and can be compared byte for byte.
  ASSERT_EQ(Vel({"login", "--api-key", "k", "--backend-url", "http://127.0.0.1:1", "--org-slug", "s"}, home_).status,
            0);
  std::string creds = ReadFile(CredentialsFile(home_));
  std::string profiles = ReadFile(ProfilesFile(home_));

  auto r = Vel({"login", "--backend-url", backend_.URL(), "--org-slug", "x"}, home_, BrowserEnv());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "❌ organization \"x\" not found for current user\n");
  // The organizations are asked once, and the unknown slug ends the login with status 1, leaving
  // both files as they were.
  EXPECT_EQ(RequestsTo("/my/organizations").size(), 1u);
  EXPECT_EQ(ReadFile(CredentialsFile(home_)), creds);
  EXPECT_EQ(ReadFile(ProfilesFile(home_)), profiles);
}

// A token answer whose expires_in is 0 or missing leaves tokenExpiresAt out of both files.
TEST_F(BrowserLogin, NoExpiryWithoutExpiresIn) {
  for (const char* answer : {R"({"access_token":"a.b.c","refresh_token":"r","expires_in":0})",
                             R"({"access_token":"a.b.c","refresh_token":"r"})"}) {
    SCOPED_TRACE(answer);
    // Each answer gets its own home and backend. The token endpoint is on that backend so its
    // answer can be scripted, and the browser log and page go to the new home.
    TempHome home;
    FakeServer backend;
    backend.Script("GET", "/auth/oidc/config?native=1", 200,
                   OidcConfig(provider_->AuthorizeURL(), backend.URL() + "/token", "openid"));
    backend.Script("POST", "/token", 200, answer);
    auto env = BrowserEnv();
    env["FAKE_BROWSER_LOG"] = (home.Home() / "browser.log").string();
    env["FAKE_BROWSER_PAGE"] = (home.Home() / "page.html").string();
    // Both id and slug are given, and the login succeeds although this backend scripts no
    // organizations answer.
    auto r = Vel({"login", "--backend-url", backend.URL(), "--org-id", "o1", "--org-slug", "acme"}, home, env);
    ASSERT_EQ(r.status, 0) << r.err;
    auto creds = ReadDocument(CredentialsFile(home));
    EXPECT_EQ(TextAt(creds, {"accessToken"}), "a.b.c");
    EXPECT_EQ(creds.Find("tokenExpiresAt"), nullptr);
    auto store = ReadDocument(ProfilesFile(home));
    const auto& prod = MemberAt(store, {"profiles", "prod"});
    EXPECT_TRUE(prod.IsObject());
    EXPECT_EQ(prod.Find("tokenExpiresAt"), nullptr);
  }
}

TEST_F(BrowserLogin, OrganizationsRefused) {
  FakeServer backend;
  backend.Script("GET", "/auth/oidc/config?native=1", 200,
                 OidcConfig(provider_->AuthorizeURL(), provider_->TokenURL(), "openid"));
  // The body's surrounding whitespace is trimmed in the message below, and no credentials or
  // profiles file is created.
  backend.Script("GET", "/my/organizations", 403, " forbidden\n");
  auto r = Vel({"login", "--backend-url", backend.URL(), "--org-slug", "acme"}, home_, BrowserEnv());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "❌ organizations HTTP 403: forbidden\n");
  EXPECT_FALSE(fs::exists(CredentialsFile(home_)));
  EXPECT_FALSE(fs::exists(ProfilesFile(home_)));
}

// Without an opener, or with one that fails (a headless or SSH session), the
// address goes to standard error; a user pasting it into a browser (here:
// curl) completes the sign-in.
class BrowserLoginWithoutBrowser : public BrowserLogin, public ::testing::WithParamInterface<const char*> {};

// none leaves PATH without xdg-open; failing puts one there that exits 3.
INSTANTIATE_TEST_SUITE_P(Openers, BrowserLoginWithoutBrowser, ::testing::Values("none", "failing"));

TEST_P(BrowserLoginWithoutBrowser, PrintsTheAddress) {
  support::TempDir bin;  // PATH without any xdg-open, or with one that finds no browser
  if (std::string(GetParam()) == "failing") {
    support::WriteFile(bin / "xdg-open", "#!/bin/sh\nexit 3\n", 0755);
  }
  fs::path errFile = home_.Home() / "stderr.txt";
  std::string vel = support::VelBinary();
  ASSERT_FALSE(vel.empty());
  support::RunResult run;
  // vel runs on its own thread through /bin/sh, which sends its standard error to ERR_FILE, so the
  // address can be read while vel still waits for the callback. The run is bounded at 60 seconds.
  std::thread child([&] {
    auto env = home_.Env();
    env["PATH"] = bin.Str();
    run = support::RunBinary(
        "/bin/sh",
        {"-c", "exec \"$0\" \"$@\" 2>\"$ERR_FILE\"", vel, "login", "--backend-url", backend_.URL(), "--org-slug",
         "acme"},
        [&] {
          env["ERR_FILE"] = errFile.string();
          return env;
        }(),
        {}, std::chrono::seconds(60));
  });

  const std::string prefix = "Open this URL in your browser:\n";
  std::string address;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // Polls every 50 ms, for up to 30 seconds, until the prefix and a whole address line after it
  // have been written.
  while (address.empty() && std::chrono::steady_clock::now() < deadline) {
    std::error_code ec;
    if (fs::exists(errFile, ec)) {
      std::string text = ReadFile(errFile);
      auto at = text.find(prefix);
      if (at != std::string::npos) {
        auto end = text.find('\n', at + prefix.size());
        if (end != std::string::npos) address = text.substr(at + prefix.size(), end - at - prefix.size());
      }
    }
    if (address.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_EQ(address.rfind(provider_->AuthorizeURL() + "?", 0), 0u) << address;
  if (!address.empty()) {
    // curl follows the provider's redirects (-L) to the loopback callback, playing the user's
    // browser so the child can finish.
    auto curl =
        support::RunBinary("/usr/bin/curl", {"-sSL", "--noproxy", "*", "-o", "/dev/null", address}, home_.Env());
    EXPECT_EQ(curl.status, 0) << curl.err;
  }
  child.join();
  if (address.empty()) return;  // the child ended by its timeout; already reported
  std::string err = ReadFile(errFile);
  EXPECT_EQ(run.status, 0) << err;
  // Standard error holds only the address line and the success message.
  EXPECT_EQ(err, prefix + address + "\n✅ Logged in to " + backend_.URL() + " as org acme.\n");
  // Catches a sanitizer report that would otherwise show up only in the file.
  EXPECT_EQ(err.find("Sanitizer"), std::string::npos);
  EXPECT_EQ(TextAt(ReadDocument(CredentialsFile(home_)), {"organizationId"}), "o1");
}

}  // namespace
}  // namespace vel::e2e
