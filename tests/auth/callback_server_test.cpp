// The sign-in's callback server is reachable by every local user: only a
// request to its callback path with the sign-in's state answers the sign-in;
// anything else gets an error page and the wait goes on.
#include <httplib.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "auth/callback_server.h"
#include "auth/login.h"
#include "support/credentials.h"
#include "support/support.h"

namespace vel::auth {
namespace {

using namespace std::chrono_literals;

// The page sent back for the sign-in's own callback. The bodies are compared whole, so any change
// to the server's markup must be made here too.
const std::string kComplete =
    "<html><body><h2>Velmora</h2><p>Login complete. You can close this window.</p></body></html>";
// The page every stray request gets, shared by the 404 and the 400 cases.
const std::string kStray = "<html><body><h2>Velmora</h2><p>Not the callback of this sign-in.</p></body></html>";

// One request that must not answer the sign-in: a label for the failure trace, the method, the
// path with its query, and the status the server must give back.
struct Stray {
  const char* name;
  std::string method, target;
  int status;
};

// What other users (or a confused browser tab) may send before the real callback.
const std::vector<Stray> kStrays = {
    {"the root", "GET", "/", 404},
    {"the root with a callback's query", "GET", "/?code=evil&state=st", 404},
    {"another path", "GET", "/favicon.ico", 404},
    {"below the callback path", "GET", "/auth/callback/x?code=evil&state=st", 404},
    {"a wrong state", "GET", "/auth/callback?code=evil&state=other", 400},
    {"no state", "GET", "/auth/callback?code=evil", 400},
    {"the state with more after it", "GET", "/auth/callback?code=evil&state=stx", 400},
    {"a wrong state first, the right one second", "GET", "/auth/callback?code=evil&state=x&state=st", 400},
    {"a denial with a wrong state", "GET", "/auth/callback?error=access_denied&state=other", 400},
    {"a POST with a wrong state", "POST", "/auth/callback?code=evil&state=other", 400},
};

// Sends the request without a body. Only GET and POST appear in kStrays, and any other method
// falls through to GET.
httplib::Result Send(httplib::Client& client, const std::string& method, const std::string& target) {
  return method == "POST" ? client.Post(target) : client.Get(target);
}

// Listen binds a local port for the state "st". Each stray must get the stray page and leave the
// wait running. Only then is the real callback sent, and Wait hands back its code and state.
TEST(CallbackServer, OnlyTheSignInsOwnCallbackEndsTheWait) {
  CallbackServer server;
  auto port = server.Listen("st");
  ASSERT_TRUE(port) << port.error().Message();
  httplib::Client client("127.0.0.1", *port);
  for (const auto& s : kStrays) {
    SCOPED_TRACE(s.name);
    auto res = Send(client, s.method, s.target);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, s.status);
    EXPECT_EQ(res->body, kStray);
    EXPECT_EQ(res->get_header_value("Content-Type"), "text/html; charset=utf-8");
    // Next with a zero timeout returns at once, so this checks after every single stray that none
    // of them was taken as the callback.
    EXPECT_FALSE(server.Next(0ms)) << "the stray request ended the wait";
  }
  // The same path as the wrong-state strays, but with the state given to Listen, so this one is
  // answered with 200.
  auto real = client.Get("/auth/callback?code=c1&state=st");
  ASSERT_TRUE(real);
  EXPECT_EQ(real->status, 200);
  EXPECT_EQ(real->body, kComplete);
  auto got = server.Wait(5s);
  ASSERT_TRUE(got) << got.error().Message();
  EXPECT_EQ(got->code, "c1");
  EXPECT_EQ(got->state, "st");
}

// The whole browser sign-in: the opener's "browser" sends the requests of the
// case to the redirect address's port, in order, each with {state} replaced
// by the sign-in's state.
TEST(BrowserSignIn, StrayRequestsNeitherEndNorSpoilIt) {
  struct Case {
    const char* name;
    std::vector<std::string> targets;
    // Cases that sign in expect code c1.
    std::string error;  // empty: signed in with code c1
  } cases[] = {
      {"a stray request alone", {"/"}, "login timed out"},
      {"a callback with a wrong state alone", {"/auth/callback?code=evil&state=other"}, "login timed out"},
      {"a stray request and a wrong state before the callback",
       {"/", "/auth/callback?code=evil&state=other", "/auth/callback?code=c1&state={state}"},
       ""},
      {"the sign-in's own denial still ends it", {"/", "/auth/callback?error=access_denied&state={state}"},
       "authentik login was not confirmed"},
  };
  // Each case gets its own home, process context and fake backend, so files and tokens cannot
  // carry over from one case to the next.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    support::TempHome home;
    support::InProcess proc(home.Env());
    support::FakeServer backend;
    backend.Always("GET", "/auth/oidc/config",
                   200, R"({"authorizeUrl":")" + backend.URL() + R"(/authorize","clientId":"cli","scope":"openid",)"
                            R"("tokenUrl":")" + backend.URL() + R"(/token"})");
    // The exchange succeeds only for code c1. A stray's "evil" code would get invalid_grant, so a
    // successful sign-in shows the real callback's code reached the exchange.
    backend.On("POST", "/token", [](const support::LoggedRequest& r) {
      const bool ours = r.body.find("code=c1&") != std::string::npos;
      return ours ? support::Reply{200, R"({"access_token":"at","refresh_token":"rt","expires_in":3600})"}
                  : support::Reply{400, R"({"error":"invalid_grant"})"};
    });
    // The status of each fake browser request, or 0 when no response came back.
    std::vector<int> answers;
    // Starts as a failure, so a run that never assigns it cannot pass as a sign-in.
    Result<StoredCredentials> got = Fail("not run");
    auto run = proc.Run([&] {
      support::RunnerStub runner;
      // Catches the opener command in both its forms and exits 0. Instead of opening a browser, it
      // plays the case's requests.
      runner.Register("^(xdg-open|rundll32 url\\.dll,FileProtocolHandler) ")
          .Exits(0)
          .Inspect([&](const executil::Command& cmd) {
            // The last argument is the authorize address, whose query carries the redirect_uri and
            // state the fake browser needs.
            const std::string address = cmd.args.back();
            httplib::Params query;
            httplib::detail::parse_query_text(address.substr(address.find('?') + 1), query);
            const std::string redirect = query.find("redirect_uri")->second;
            const std::string state = query.find("state")->second;
            httplib::Client browser(redirect.substr(0, redirect.find('/', std::string("http://").size())));
            for (std::string target : c.targets) {
              // 7 is the length of "{state}", and only its first occurrence is replaced.
              if (auto at = target.find("{state}"); at != std::string::npos) target.replace(at, 7, state);
              auto res = browser.Get(target);
              answers.push_back(res ? res->status : 0);
            }
          });
      // The 1s limit keeps the cases that never get their callback short; they end with "login
      // timed out".
      BrowserLogin login{runner, proc.Context().Err(), support::SessionOn(proc.Context()), 1s};
      got = LoginInteractive(Context{backend.URL(), "o1", "acme", ""}, login);
    });
    EXPECT_EQ(run.status, 0) << run.err;
    // Every target got a reply even when the sign-in failed, so the server kept answering after
    // each stray.
    EXPECT_EQ(answers.size(), c.targets.size());
    if (c.error.empty()) {
      ASSERT_TRUE(got) << got.error().Message();
      EXPECT_EQ(got->accessToken, "at");
      EXPECT_EQ(answers.back(), 200);
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().Message(), c.error);
    }
  }
}

}  // namespace
}  // namespace vel::auth
