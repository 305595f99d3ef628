// whoami and the credential resolution it goes through: profiles, the global
// options (trimmed by the frame) and the environment.
#include <gtest/gtest.h>

#include <string>

#include "e2e.h"

namespace vel::e2e {
namespace {

using support::FakeServer;
using support::TempHome;

// The "extra" member is sent by the fake server but does not appear in the --json output below.
// Only id, username, email, name and language are printed.
constexpr const char* kUser =
    R"({"id":"u1","username":"ann","email":"ann@example.com","name":"Ann Lee","language":"de","extra":true})";

TEST(Whoami, TextAndJsonWithApiKeyFromEnvironment) {
  FakeServer backend;
  // Two answers are scripted because each of the two runs below calls /auth/me once, and the test
  // asserts exactly two requests.
  for (int i = 0; i < 2; ++i) backend.Script("GET", "/auth/me", 200, kUser);
  TempHome home;
  // The key carries blanks and the URL trailing slashes. The expected output and the "Bearer
  // key-1" header show that both are trimmed before use.
  support::EnvMap env{{"VEL_API_KEY", " key-1 "},
                      {"VEL_BACKEND_URL", backend.URL() + "//"},
                      {"VEL_ORG_ID", "o1"},
                      {"VEL_ORG_SLUG", "acme"}};

  auto text = Vel({"whoami"}, home, env);
  ASSERT_EQ(text.status, 0) << text.err;
  // The text form prints the user as "name (email)" and the organization as "slug (id)".
  EXPECT_EQ(text.out, "User: Ann Lee (ann@example.com)\nOrganization: acme (o1)\nBackend: " + backend.URL() + "\n");
  EXPECT_EQ(text.err, "");

  auto json = Vel({"whoami", "--json"}, home, env);
  ASSERT_EQ(json.status, 0) << json.err;
  EXPECT_EQ(json.out,
            "{\n"
            "  \"backendUrl\": \"" +
                backend.URL() +
                "\",\n"
                "  \"organization\": {\n"
                "    \"id\": \"o1\",\n"
                "    \"slug\": \"acme\"\n"
                "  },\n"
                "  \"user\": {\n"
                "    \"id\": \"u1\",\n"
                "    \"username\": \"ann\",\n"
                "    \"email\": \"ann@example.com\",\n"
                "    \"name\": \"Ann Lee\",\n"
                "    \"language\": \"de\"\n"
                "  }\n"
                "}\n");

  // Both the text run and the JSON run sent the trimmed key as a bearer token.
  auto requests = backend.Requests();
  ASSERT_EQ(requests.size(), 2u);
  for (const auto& req : requests) {
    EXPECT_EQ(req.method, "GET");
    EXPECT_EQ(req.target, "/auth/me");
    EXPECT_EQ(req.Header("Authorization"), "Bearer key-1");
  }
}

TEST(Whoami, Failures) {
  struct Case {
    const char* name;
    int status;  // of /auth/me; 0 = no backend call expected
    std::string body;
    support::EnvMap env;  // VEL_BACKEND_URL is added
    std::string err;
  };
  // With no credentials the binary fails before calling the server. A 401 ignores the body and
  // reports an expired session. Other statuses report the body with its blanks and newline
  // trimmed.
  const std::vector<Case> cases = {
      {"no credentials", 0, "", {}, "❌ not logged in — run: vel login or vel login --api-key <key>\n"},
      {"key refused", 401, "nope", {{"VEL_API_KEY", "k"}}, "❌ session expired — run: vel login\n"},
      {"backend fails", 503, "  busy \n", {{"VEL_API_KEY", "k"}}, "❌ auth/me HTTP 503: busy\n"},
  };
  for (const auto& c : cases) {
    // A fresh server and home per case keep the request count and saved profiles local to that
    // case.
    FakeServer backend;
    if (c.status != 0) backend.Script("GET", "/auth/me", c.status, c.body);
    TempHome home;
    auto env = c.env;
    env["VEL_BACKEND_URL"] = backend.URL();
    auto r = Vel({"whoami"}, home, env);
    EXPECT_EQ(r.status, 1) << c.name;
    EXPECT_EQ(r.err, c.err) << c.name;
    EXPECT_EQ(r.out, "") << c.name;
    EXPECT_EQ(backend.Requests().size(), c.status != 0 ? 1u : 0u) << c.name;
  }
}

// The global options are trimmed before they select anything.
TEST(Whoami, GlobalOptionsAreTrimmed) {
  FakeServer stage;
  // Three answers cover the three successful whoami runs against this server. The count of 1
  // asserted after the first run shows that login itself made no request to it.
  for (int i = 0; i < 3; ++i) stage.Script("GET", "/auth/me", 200, kUser);
  TempHome home;
  ASSERT_EQ(
      Vel({"login", "--api-key", "stage-key", "--backend-url", stage.URL(), "--org-slug", "st", "--profile", "stage"},
          home)
          .status,
      0);
  // Another profile is active and points nowhere.
  ASSERT_EQ(Vel({"login", "--api-key", "prod-key", "--backend-url", "http://127.0.0.1:1", "--org-slug", "pr",
                 "--profile", "prod"},
                home)
                .status,
            0);

  // The second login left "prod" active, so only the trimmed " stage " option can select the stage
  // profile here.
  auto r = Vel({"--profile", " stage ", "whoami"}, home);
  ASSERT_EQ(r.status, 0) << r.err;
  // The stage login gave no organization id, so the parentheses stay empty.
  EXPECT_EQ(r.out, "User: Ann Lee (ann@example.com)\nOrganization: st ()\nBackend: " + stage.URL() + "\n");
  ASSERT_EQ(stage.Requests().size(), 1u);
  EXPECT_EQ(stage.Requests()[0].Header("Authorization"), "Bearer stage-key");

  // Options after the command name, with blanks, override the profile's members.
  auto o = Vel({"whoami", "--profile", "prod", "--backend-url", " " + stage.URL() + "/ ", "--api-key", " opt-key ",
                "--org-id", " o7 "},
               home);
  ASSERT_EQ(o.status, 0) << o.err;
  // The slug "pr" comes from the prod profile, while the id comes from the trimmed option. The
  // backend option loses both its blanks and its trailing slash.
  EXPECT_EQ(o.out, "User: Ann Lee (ann@example.com)\nOrganization: pr (o7)\nBackend: " + stage.URL() + "\n");
  EXPECT_EQ(stage.Requests().back().Header("Authorization"), "Bearer opt-key");

  // The environment wins over the options.
  auto e = Vel({"whoami", "--api-key", "opt-key", "--backend-url", "http://127.0.0.1:1"}, home,
               {{"VEL_API_KEY", "env-key"}, {"VEL_BACKEND_URL", stage.URL()}});
  ASSERT_EQ(e.status, 0) << e.err;
  // The API key and backend URL from the environment beat the options on the command line.
  EXPECT_EQ(stage.Requests().back().Header("Authorization"), "Bearer env-key");

  // Naming a profile that was never saved fails with status 1 and points to vel profile list.
  auto missing = Vel({"--profile", "qa", "whoami"}, home);
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.err, "❌ profile \"qa\" not found — run: vel profile list\n");
}

// login has its own options of the same names: the name reaches the sign-in
// itself, never the global override, and the API-key sign-in saves under it.
TEST(Login, ApiKeyProfileName) {
  struct Case {
    const char* name;
    std::vector<std::string> extraArgs;
    support::EnvMap env;
    bool qaActive;  // a profile "qa" is active beforehand
    std::string saved;
  };
  // The order of precedence is: the trimmed option over VEL_PROFILE, then VEL_PROFILE trimmed,
  // then the active profile, and finally "prod" when nothing is given.
  const std::vector<Case> cases = {
      {"local option", {"--profile", "stage"}, {}, false, "stage"},
      {"option before the command", {}, {}, false, "stage"},
      {"option trimmed", {"--profile", "  stage "}, {{"VEL_PROFILE", "envp"}}, false, "stage"},
      {"environment", {}, {{"VEL_PROFILE", " envp "}}, false, "envp"},
      {"active profile", {}, {}, true, "qa"},
      {"nothing", {}, {}, false, "prod"},
  };
  for (const auto& c : cases) {
    TempHome home;
    if (c.qaActive) {
      ASSERT_EQ(
          Vel({"login", "--api-key", "q", "--backend-url", "http://127.0.0.1:3", "--org-slug", "q", "--profile", "qa"},
              home)
              .status,
          0);
    }
    std::vector<std::string> args;
    // extraArgs always follow the command, so this one case is recognized by name to put --profile
    // before "login".
    if (std::string(c.name) == "option before the command") args = {"--profile", "stage"};
    args.insert(args.end(), {"login", "--api-key", "k", "--backend-url", "http://127.0.0.1:1", "--org-slug", "s"});
    args.insert(args.end(), c.extraArgs.begin(), c.extraArgs.end());
    auto r = Vel(args, home, c.env);
    ASSERT_EQ(r.status, 0) << c.name << "\n" << r.err;
    auto show = Vel({"profile", "show"}, home);
    // An rfind at position 0 tests for a prefix: the show output must begin with the saved name
    // marked active.
    EXPECT_EQ(show.out.rfind("Profile: " + c.saved + " (active)\n", 0), 0u) << c.name << "\n" << show.out;
    auto list = Vel({"profile", "list"}, home);
    // The star marks the active profile in the tab-separated list line.
    EXPECT_NE(list.out.find("* " + c.saved + "\thttp://127.0.0.1:1\torg=s\tauth=api-key\n"), std::string::npos)
        << c.name << "\n"
        << list.out;
  }
}

}  // namespace
}  // namespace vel::e2e
