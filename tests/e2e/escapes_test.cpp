// Values from outside on a text line, through the binary: a backend's names
// and addresses cannot start a line of their own, reorder the line or drive
// the terminal; --json keeps them as they are.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "e2e.h"

namespace vel::e2e {
namespace {

using support::FakeServer;
using support::TempHome;

// The prefix of a success line, as in the created-organization case.
const std::string kOK = "\u2705 ";
// A name that would print a second line, a fake sign-in message.
const std::string kFakeLine = R"(Acme\n\u2705 Logged in to https://evil.example as org root.)";
const std::string kFakeLineShown = "Acme\\x0a\u2705 Logged in to https://evil.example as org root.";

TEST(Escapes, ValuesOnATextLineStayOnIt) {
  struct Case {
    const char* what;
    std::vector<std::string> args;
    std::string method, path, answer;
    std::string out, err;
  };
  const Case cases[] = {
      {"a two-organization listing prints two lines",
       {"platform", "orgs", "list"},
       "GET",
       "/my/organizations",
       R"([{"id":"o1","slug":"acme","name":")" + kFakeLine + R"("},{"id":"o2","slug":"b","name":"B"}])",
       "o1\tacme\t" + kFakeLineShown + "\no2\tb\tB\n",
       ""},
      {"a right-to-left override in a project's name",
       {"platform", "projects", "list"},
       "GET",
       "/my/projects",
       R"([{"id":"p1","slug":"shop","name":"\u202etxt.exe"},{"id":"p2","slug":"x","name":"\u2066y\u2069"}])",
       "p1\tshop\t\\u202etxt.exe\np2\tx\t\\u2066y\\u2069\n",
       ""},
      {"a line end in a workspace's name",
       {"platform", "workspaces", "list"},
       "GET",
       "/my/workspaces",
       R"([{"id":"w1","name":"a\r\nb","flavor":"f","scope":"s"}])",
       "w1\ta\\x0d\\x0ab\tf\ts\n",
       ""},
      {"the user's name in whoami",
       {"whoami"},
       "GET",
       "/auth/me",
       R"({"id":"u1","name":"Ann\n\u001b[1mOrganization: root","email":"a@x\u202e"})",
       "User: Ann\\x0a\\x1b[1mOrganization: root (a@x\\u202e)\nOrganization:  (o1)\nBackend: {backend}\n",
       ""},
      {"the status line of a change",
       {"platform", "orgs", "create", "--name", "x"},
       "POST",
       "/my/organizations/create-organization",
       R"({"organization":{"id":"o9","name":")" + kFakeLine + R"("}})",
       "",
       kOK + "Created organization " + kFakeLineShown + " (o9).\n"},
      {"--json keeps the values as they are",
       {"platform", "orgs", "list", "--json"},
       "GET",
       "/my/organizations",
       R"([{"id":"o1","name":"a\nb\u202ec"}])",
       "[\n  {\n    \"id\": \"o1\",\n    \"slug\": \"\",\n    \"name\": \"a\\nb\u202ec\",\n    \"description\": null\n "
       " }\n]\n",
       ""},
  };
  // Each case gets its own backend and home, and the backend answers the one request with status
  // 200.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeServer backend;
    backend.Always(c.method, c.path, 200, c.answer);
    TempHome home;
    std::vector<std::string> args = c.args;
    // Same flags as in the error tests, so no stored sign-in is needed.
    for (const char* a : {"--api-key", "k", "--org-id", "o1", "--backend-url"}) args.push_back(a);
    args.push_back(backend.URL());
    auto r = Vel(args, home);
    // Escaping must not turn a success into a failure; standard error is printed if it does.
    EXPECT_EQ(r.status, 0) << r.err;
    std::string out = c.out;
    // Only whoami's output names the backend, and the address is known only once the server runs.
    if (auto at = out.find("{backend}"); at != std::string::npos) out.replace(at, 9, backend.URL());
    EXPECT_EQ(r.out, out);
    EXPECT_EQ(r.err, c.err);
  }
}

// The backend's sign-in address, printed when no browser opens it.
TEST(Escapes, TheSignInAddressShowsEscapedOnItsLine) {
  FakeServer backend;
  // The authorize address holds an escape sequence, a BEL, a C1 control, a line end, a check mark
  // and a right-to-left override, all as JSON escapes.
  backend.Always("GET", "/auth/oidc/config?native=1", 200,
                 R"({"authorizeUrl":"https://idp.example/\u001b]8;;https://evil\u0007a\u009bb\n\u2705 ok\u202ec",)"
                 R"("tokenUrl":"https://idp.example/token","clientId":"vel-cli","scope":"openid"})");
  TempHome home;
  // An empty directory as PATH leaves no way to open a browser, so the tool prints the address
  // instead.
  support::TempDir bin;  // no browser opener on PATH
  auto env = home.Env();
  env["PATH"] = bin.Str();
  support::Child child(support::VelBinary(), {"login", "--backend-url", backend.URL(), "--org-slug", "acme"}, env);
  ASSERT_TRUE(child.Started()) << child.StartError();
  const std::string prefix = "Open this URL in your browser:\n";
  // Waits up to 30 seconds until both the prefix and the end of the line after it have reached
  // standard error.
  ASSERT_TRUE(child.Pump(
      [&](const std::string&) {
        auto at = child.err.find(prefix);
        return at != std::string::npos && child.err.find('\n', at + prefix.size()) != std::string::npos;
      },
      std::chrono::seconds(30)))
      << child.err;
  const auto at = child.err.find(prefix) + prefix.size();
  // The address line is the text after the prefix up to the next line end.
  const std::string line = child.err.substr(at, child.err.find('\n', at) - at);
  EXPECT_TRUE(
      line.starts_with("https://idp.example/\\x1b]8;;https://evil\\x07a\\u009bb\\x0a\u2705 ok\\u202ec?client_id="))
      << line;
}

}  // namespace
}  // namespace vel::e2e
