// A failed answer's body in the error line, through the binary: a proxy's
// large error page is cut to a readable length that says how much was left out.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e.h"

namespace vel::e2e {
namespace {

// What a proxy in front of the backend answers with status 502: some 10 KB of HTML.
const std::string kPageStart = "<html>\n<head><title>502 Bad Gateway</title></head>\n<body>\n";
std::string ProxyErrorPage() { return kPageStart + std::string(10000, 'x') + "\n</body>\n</html>\n"; }

// The first 300 bytes of the page, its line ends shown as spaces, then what is
// left out of the trimmed body (without its final line end).
std::string ShownPage() {
  std::string start = "<html> <head><title>502 Bad Gateway</title></head> <body> ";
  const std::size_t left = ProxyErrorPage().size() - 1 - 300;
  return start + std::string(300 - start.size(), 'x') + "\u2026 (" + std::to_string(left) + " more bytes)";
}

TEST(ErrorBodies, ALargeErrorPageIsCutAndSaysHowMuchIsLeftOut) {
  // An access token that has expired ({"exp":1}), so that the command refreshes it first.
  const std::string expired = "h.eyJleHAiOjF9.s";
  struct Case {
    const char* what;
    std::vector<std::string> args;
    bool signedIn;  // with a stored sign-in whose token is due, else with an API key
    std::string method, path;
    std::string err;  // before the shown page
  };
  const Case cases[] = {
      {"a platform API call", {"platform", "orgs", "list"}, false, "GET", "/my/organizations", "platform API HTTP 502: "},
      {"the current user", {"whoami"}, false, "GET", "/auth/me", "auth/me HTTP 502: "},
      {"the token refresh", {"platform", "orgs", "list"}, true, "POST", "/token", "token refresh HTTP 502: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    support::TempHome home;
    support::FakeServer backend;
    backend.Always(c.method, c.path, 502, ProxyErrorPage(), {{"Content-Type", "text/html"}});
    std::vector<std::string> args = c.args;
    support::EnvMap env{{"VEL_BACKEND_URL", backend.URL()}, {"VEL_ORG_ID", "o1"}};
    if (c.signedIn) {
      backend.Always("GET", "/auth/oidc/config?native=1", 200,
                     R"({"authorizeUrl":")" + backend.URL() + R"(/authorize","tokenUrl":")" + backend.URL() +
                         R"(/token","clientId":"vel-cli","scope":"openid"})");
      support::WriteFile(CredentialsFile(home),
                         R"({"backendUrl":")" + backend.URL() + R"(","accessToken":")" + expired +
                             R"(","refreshToken":"r1","organizationId":"o1","organizationSlug":"acme"})",
                         0600);
    } else {
      env["VEL_API_KEY"] = "k";
    }
    auto r = Vel(args, home, env);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, support::kErr + c.err + ShownPage() + "\n");
  }
}

}  // namespace
}  // namespace vel::e2e
