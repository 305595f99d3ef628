/*
 * Tests the sign-in side of auth. It covers how the backend URL, organization and profile are
 * picked from options, environment and a workspace manifest, the PKCE values and challenge, and
 * the authorize URL. It also covers the loopback callback server, the opener that shows the
 * sign-in address, and API-key sign-in. Tests that touch the home directory use the Login fixture,
 * whose In runs a body in an in-process context on a temporary home. Table cases set SCOPED_TRACE
 * so a failure names its case.
 */
#include "auth/login.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include "core/format.h"
#include "encoding/encoding.h"
#include "executil/executil.h"
#include "support/credentials.h"
#include "support/support.h"

namespace vel::auth {
namespace {

using namespace std::chrono_literals;
using support::InProcess;
using support::TempDir;
using support::TempHome;

const char* kManifest = R"({"project":{"id":"p1","name":"Shop"},"organization":{"id":" o1 ","slug":"acme"},
  "velmora":{"backendUrl":"https://ws.example/"}})";

class Login : public ::testing::Test {
 protected:
  // Each test gets a fresh temporary home, and the context runs with that home's environment.
  Login() : ctx(home.Env()) {}
  // An ASSERT inside body only ends body, so the status check here is what fails the test, with
  // the run's error output attached.
  void In(const std::function<void()>& body) {
    auto r = ctx.Run(body);
    ASSERT_EQ(r.status, 0) << r.err;
  }
  TempHome home;
  InProcess ctx;
};

TEST_F(Login, TargetResolution) {
  TempDir ws;
  // The manifest is under local-configuration beside apps, not in any folder above apps/web/src,
  // and the manifest case still finds it from there.
  support::WriteFile(ws / "local-configuration/.velmora/workspace.json", kManifest);
  std::filesystem::create_directories(ws / "apps/web/src");
  // A folder with no manifest above it, for cases that must work without one.
  TempDir outside;
  struct Case {
    const char* name;
    std::string backend, id, slug, profile, folder;
    support::EnvMap env;
    std::string error;  // prefix
    Context want;
  };
  const std::string def = DefaultBackendURL;
  const Case cases[] = {
      {"options need no manifest", "https://b//", "", " acme ", "", outside.Str(), {}, "", {"https://b", "", "acme", ""}},
      {"environment needs no manifest", "", "", "", "", outside.Str(),
       {{"VEL_BACKEND_URL", "https://e"}, {"VEL_ORG_ID", "o2"}, {"VEL_PROFILE", " dev "}}, "",
       {"https://e", "o2", "", "dev"}},
      {"option beats environment", "https://o", "", "s", "", outside.Str(), {{"VEL_BACKEND_URL", "https://e"}}, "",
       {"https://o", "", "s", ""}},
      {"manifest fills the gaps", "", "", "other", "", (ws / "apps/web/src").string(), {}, "",
       {"https://ws.example", "o1", "other", ""}},
      {"no manifest", "", "", "acme", "", outside.Str(), {},
       "platform context missing — use --backend-url and --org-slug, set VEL_BACKEND_URL/VEL_ORG_SLUG, or open a "
       "workspace root: workspace.json not found (open the project workspace root)"},
      {"no organization", "https://b", "", "", "", outside.Str(), {}, "platform context missing"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A context per case, so environment variables set for one case do not reach the next.
    InProcess run(home.Env());
    for (const auto& [k, v] : c.env) run.env[k] = v;
    run.Run([&] {
      auto r = ResolveContext(c.backend, c.id, c.slug, c.profile, c.folder, run.Context());
      // A non-empty error means the case must fail, and only the start of the message is compared.
      if (!c.error.empty()) {
        ASSERT_FALSE(r);
        EXPECT_TRUE(r.error().Message().starts_with(c.error)) << r.error().Message();
        return;
      }
      ASSERT_TRUE(r) << r.error().Message();
      EXPECT_EQ(r->BackendURL, c.want.BackendURL);
      EXPECT_EQ(r->OrganizationID, c.want.OrganizationID);
      EXPECT_EQ(r->OrganizationSlug, c.want.OrganizationSlug);
      EXPECT_EQ(r->Profile, c.want.Profile);
    });
  }
}

// A manifest without organization.id and velmora.backendUrl is reported with the path that was
// checked. Once a full manifest exists, ResolveGroupRoot from local-configuration gives the folder
// above it.
TEST_F(Login, ManifestSearchRemembersBrokenCandidates) {
  TempDir ws;
  support::WriteFile(ws / "proj/.velmora/workspace.json", R"({"project":{"id":"p"}})");
  In([&] {
    auto r = ResolveWorkspaceContext((ws / "proj").string());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Message(),
              "workspace.json needs organization.id and velmora.backendUrl (checked: " +
                  (ws / "proj/.velmora/workspace.json").string() + "; re-sync Terraform configuration)");
  });
  support::WriteFile(ws / "local-configuration/.velmora/workspace.json", kManifest);
  In([&] {
    auto root = ResolveGroupRoot((ws / "local-configuration").string());
    ASSERT_TRUE(root) << root.error().Message();
    EXPECT_EQ(*root, ws.Str());
  });
}

// Lengths are exact, every character is from the URL-safe base64 alphabet, and a second draw
// differs from the first.
TEST(PKCE, ValuesHaveTheRightShape) {
  auto verifier = randomString(64);
  auto state = randomString(32);
  ASSERT_TRUE(verifier && state);
  EXPECT_EQ(verifier->size(), 64u);
  EXPECT_EQ(state->size(), 32u);
  EXPECT_NE(*verifier, *randomString(64));
  EXPECT_EQ(verifier->find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
            std::string::npos);
  // RFC 7636 appendix B.
  EXPECT_EQ(codeChallenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk").value(), "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
}

// The configured URL already carries prompt and client_id. The result keeps prompt and takes
// client_id from the config. It sorts all parameters by name, percent-encodes the redirect URI and
// turns the scope's space into '+'.
TEST(AuthorizeURL, KeepsQueryAndSortsParameters) {
  oidcConfig cfg{"https://idp.example/authorize?prompt=login&client_id=old", "cli", "openid profile", "t"};
  auto url = authorizeURL(cfg, "http://127.0.0.1:5000/auth/callback", "CH", "ST");
  ASSERT_TRUE(url);
  EXPECT_EQ(*url,
            "https://idp.example/authorize?client_id=cli&code_challenge=CH&code_challenge_method=S256&prompt=login"
            "&redirect_uri=http%3A%2F%2F127.0.0.1%3A5000%2Fauth%2Fcallback&response_type=code&scope=openid+profile"
            "&state=ST");
}

TEST(CallbackServer, FirstRequestWinsAndLaterOnesNeverBlock) {
  CallbackServer server;
  auto port = server.Listen("s1");
  ASSERT_TRUE(port);
  // A browser may open a connection and send nothing on it: that must not hold up the callback.
  int idle = ::socket(AF_INET, SOCK_STREAM, 0);
  // A raw loopback connection that connects and then never sends anything.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<std::uint16_t>(*port));
  ASSERT_EQ(::connect(idle, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  httplib::Client client("127.0.0.1", *port);
  auto first = client.Get("/auth/callback?code=c1&state=s1");
  // A later request with a valid state on another path and method still gets a response, but Wait
  // below must report c1, not c2.
  auto second = client.Post("/anything?code=c2&state=s1");
  // An error callback gets a page saying the sign-in was not completed.
  auto denied = client.Get("/auth/callback?error=access_denied&state=s1");
  ASSERT_TRUE(first && second && denied);
  EXPECT_EQ(first->status, 200);
  EXPECT_NE(first->body.find("Login complete"), std::string::npos);
  EXPECT_EQ(first->get_header_value("Content-Type"), "text/html; charset=utf-8");
  EXPECT_NE(denied->body.find("not completed"), std::string::npos);
  // Wait must hand over the first code in under two seconds, so neither the idle connection nor
  // the later requests held it up.
  auto start = std::chrono::steady_clock::now();
  auto got = server.Wait(5s);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->code, "c1");
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
  ::close(idle);
}

TEST(CallbackServer, WrongStateGetsTheFailurePageAndTimesOut) {
  CallbackServer server;
  auto port = server.Listen("s1");
  ASSERT_TRUE(port);
  // With no request at all, Wait ends with the timeout message after 50 ms.
  auto none = server.Wait(50ms);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().Message(), "login timed out");

  CallbackServer second;
  auto p2 = second.Listen("expected");
  ASSERT_TRUE(p2);
  // Another user's forged callback does not end the wait.
  std::thread waiter([&] {
    auto got = second.Wait(1s);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().Message(), "login timed out");
  });
  // Gives the waiter time to start waiting before the forged request arrives.
  std::this_thread::sleep_for(50ms);
  httplib::Client client("127.0.0.1", *p2);
  auto forged = client.Get("/auth/callback?code=c&state=forged");
  waiter.join();
  ASSERT_TRUE(forged);
  // The forged state gets a 400 failure page, and the waiter still runs its full second to a
  // timeout.
  EXPECT_EQ(forged->status, 400);
  EXPECT_NE(forged->body.find("Not the callback of this sign-in"), std::string::npos);
}

TEST(AwaitCallback, AddressShownWhenTheOpenerCannotShowIt) {
  struct Case {
    const char* name;
    std::function<void(support::RunnerStub::Expectation&)> opener;
    bool shown;
    bool browses;  // the opener fetches the address, as a desktop browser would
  };
  const Case cases[] = {
      {"opener works", [](auto& e) { e.Exits(0); }, false, true},
      {"opener fails (headless, SSH)", [](auto& e) { e.Exits(3); }, true, false},
      {"opener killed", [](auto& e) { e.Exits(143, "signal: terminated"); }, true, false},
      {"opener cannot start", [](auto& e) { e.FailsToStart("fork/exec /usr/bin/xdg-open: permission denied"); }, true,
       false},
      {"opener still running", [](auto& e) { e.KeepsRunning(); }, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A context per case, so run.err holds only this case's output.
    InProcess ctx;
    std::string address;
    auto run = ctx.Run([&] {
      support::RunnerStub runner;
      CallbackServer server;
      auto port = server.Listen("st");
      ASSERT_TRUE(port);
      address = Sprintf("http://127.0.0.1:%d/auth/callback?code=c1&state=st", *port);
      // The opener is expected as xdg-open with exactly this callback address.
      auto& opener = runner.Register("^xdg-open http://127\\.0\\.0\\.1:[0-9]+/auth/callback\\?code=c1&state=st$");
      c.opener(opener);
      // Inspect sees the command as it is run, so it can act as the desktop browser before
      // awaitCallback starts waiting.
      opener.Inspect([&](const executil::Command& cmd) {
        // Nothing of the opener may reach standard output, the tool's data stream.
        EXPECT_EQ(cmd.out, executil::Stream::Null);
        if (!c.browses) return;
        httplib::Client browser("127.0.0.1", *port);
        // Takes the path and query from the address in the opener's last argument and requests it
        // from the server.
        EXPECT_TRUE(browser.Get(cmd.args.back().substr(cmd.args.back().find("/auth"))));
      });
      // A browsing opener gets 5 s for the callback to arrive; the others get 100 ms and must time
      // out.
      auto got = awaitCallback(server, runner, address, c.browses ? 5s : 100ms, ctx.Context().Err());
      if (c.browses) {
        ASSERT_TRUE(got) << got.error().Message();
        EXPECT_EQ(got->code, "c1");
      } else {
        ASSERT_FALSE(got);
        EXPECT_EQ(got.error().Message(), "login timed out");
      }
    });
    EXPECT_EQ(run.status, 0);
    // The address goes to standard error only when the opener exits nonzero, is killed or cannot
    // start. An opener that succeeds or is still running prints nothing.
    EXPECT_EQ(run.err, c.shown ? "Open this URL in your browser:\n" + address + "\n" : "");
  }
}

// The saved profile name comes from, in order, the target's profile (trimmed), the override
// option, the active profile of the profiles file, and otherwise "prod".
TEST_F(Login, APIKeySignInProfileNames) {
  struct Case {
    const char* name;
    std::string targetProfile, overrideProfile;
    const char* profiles;
    std::string want;
  };
  const Case cases[] = {
      {"target profile", " dev ", "x", nullptr, "dev"},
      {"global option", "", "qa", nullptr, "qa"},
      {"active profile", "", "", R"({"activeProfile":"stage","profiles":{}})", "stage"},
      {"default", "", "", nullptr, "prod"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Removes the vel config folder so each case starts with no profiles.
    std::filesystem::remove_all(home.ConfigDir() / "vel");
    if (c.profiles) support::WriteFile(home.ConfigDir() / "vel" / kProfilesFile, c.profiles, 0600);
    // A credentials file holding an openbao token, which sign-in replaces instead of merging
    // (checked at the end of the body).
    support::WriteFile(home.ConfigDir() / "vel" / kCredentialsFile, R"({"openbaoToken":"b"})", 0600);
    In([&] {
      // The backend, organization and key are padded; the record holds them trimmed, with the
      // trailing slash removed.
      auto rec = LoginWithAPIKey({"https://b/", " o ", "", c.targetProfile}, " key ", c.overrideProfile,
                                 support::FileCredentials(ctx.Context()));
      ASSERT_TRUE(rec) << rec.error().Message();
      EXPECT_EQ(rec->apiKey, "key");
      EXPECT_EQ(rec->backendUrl, "https://b");
      EXPECT_EQ(rec->organizationId, "o");
      auto store = LoadProfiles(core::DirEnvOf(ctx.Context()));
      EXPECT_EQ(store->activeProfile, c.want);
      EXPECT_EQ(store->profiles.at(c.want).apiKey, "key");
      EXPECT_EQ((*LoadCredentials(core::DirEnvOf(ctx.Context())))->openbaoToken, "");  // not carried over
    });
  }
  In([&] {
    // A key of only spaces counts as no key.
    EXPECT_EQ(LoginWithAPIKey({}, "  ", "", support::FileCredentials(ctx.Context())).error().Message(),
              "api key is required");
  });
}

}  // namespace
}  // namespace vel::auth
