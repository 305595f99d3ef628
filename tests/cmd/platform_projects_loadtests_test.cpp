// platform projects driven through the real root command against a fake backend:
// load tests and the demo project file.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cmd/platform_projects_fixture.h"
#include "json/record.h"
#include "projectspec/projectspec.h"
#include "support/support.h"

namespace vel::cmd::projectstest {
namespace {

// Load-test requests go under the project id p1, which each command that reaches the backend first
// looks up through GET /my/projects.
const std::string kLoadTestsPath = "/my/projects/p1/load-tests";
// One run as the backend returns it. start prints its id, scenario, status and start time
// tab-separated and then the pipeline address on a second line; get turns hasReport true into
// "Report: available".
const std::string kRun =
    R"({"id":"r1","projectId":"p1","environment":"dev","scenario":"checkout","status":"queued",)"
    R"("startedAt":"2024-01-01T00:00:00Z","hasReport":true,"pipelineWebUrl":"https://ci/p/7"})";

// Every case that reaches the backend resolves p1 first, so its scripted answers and its expected
// requests both begin with the /my/projects lookup.
TEST(PlatformProjects, LoadTests) {
  // Two scenarios and one run, to check the counts and the two-space indented, tab-separated rows
  // that list prints.
  const std::string overview =
      R"({"scenarios":[{"id":"checkout","profile":"load","title":"Checkout"},{"id":"home","profile":"smoke","title":"Home"}],)"
      R"("runs":[{"id":"r1","environment":"dev","scenario":"checkout","status":"passed","startedAt":"2024-01-01T00:00:00Z"}]})";
  // Builds a start case: the extra options go after p1, and the case expects `body` as the POST
  // body and kRun's two output lines. The uses below show the rules: --env prod or --confirm-prod
  // adds confirmProd, "Prod" does not, a --vus of 0 or -3 is left out, and the k6 profile is given
  // with --k6-profile.
  auto start = [&](std::vector<std::string> extra, std::string body) {
    std::vector<std::string> argv{"platform", "projects", "load-tests", "start", "p1"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    // The body doubles as the case name, so a failure's trace shows which options produced it.
    return Case{"start " + body,
                argv,
                {{"GET", "/my/projects", kProjects}, {"POST", kLoadTestsPath, kRun}},
                {{"GET", "/my/projects"}, {"POST", kLoadTestsPath, body}},
                0,
                "r1\tcheckout\tqueued\t2024-01-01T00:00:00Z\nhttps://ci/p/7\n",
                ""};
  };
  // In this table, the 400 answer's body " unknown environment\n" is printed trimmed after
  // "platform API HTTP 400: ". get --report reads the run from the report answer and prints the
  // same lines. "delete without --yes" runs signed out and still fails on the missing --yes, so
  // that check comes before the credentials.
  runCases({
      {"list shows counts and indented rows",
       {"platform", "projects", "load-tests", "list", "p1"},
       {{"GET", "/my/projects", kProjects}, {"GET", kLoadTestsPath, overview}},
       {{"GET", "/my/projects"}, {"GET", kLoadTestsPath}},
       0,
       "Scenarios: 2\n  checkout\tload\tCheckout\n  home\tsmoke\tHome\nRuns: 1\n"
       "  r1\tdev\tcheckout\tpassed\t2024-01-01T00:00:00Z\n",
       ""},
      {"list of a project without scenarios and runs",
       {"platform", "projects", "load-tests", "list", "p1"},
       {{"GET", "/my/projects", kProjects}, {"GET", kLoadTestsPath, R"({"scenarios":[],"runs":[]})"}},
       {{"GET", "/my/projects"}, {"GET", kLoadTestsPath}},
       0,
       "Scenarios: 0\nRuns: 0\n",
       ""},
      start({}, R"({"environment":"dev"})"),
      start({"--env", "prod"}, R"({"environment":"prod","confirmProd":true})"),
      start({"--confirm-prod"}, R"({"environment":"dev","confirmProd":true})"),
      start({"--env", "Prod"}, R"({"environment":"Prod"})"),
      start({"--vus", "0"}, R"({"environment":"dev"})"),
      start({"--vus", "-3"}, R"({"environment":"dev"})"),
      start({"--env", "dynamic", "--scenario", "checkout", "--k6-profile", "smoke", "--vus", "25", "--duration", "2m",
             "--dynamic-slug", "feat-x"},
            R"({"environment":"dynamic","scenario":"checkout","profile":"smoke","vus":25,"duration":"2m",)"
            R"("dynamicSlug":"feat-x"})"),
      {"start without a pipeline address prints one line",
       {"platform", "projects", "load-tests", "start", "p1"},
       {{"GET", "/my/projects", kProjects},
        {"POST", kLoadTestsPath, R"({"id":"r2","scenario":"s","status":"queued","startedAt":"t","pipelineWebUrl":""})"}},
       {{"GET", "/my/projects"}, {"POST", kLoadTestsPath, R"({"environment":"dev"})"}},
       0,
       "r2\ts\tqueued\tt\n",
       ""},
      {"a refusal by the backend",
       {"platform", "projects", "load-tests", "start", "p1", "--env", "staging"},
       {{"GET", "/my/projects", kProjects}, {"POST", kLoadTestsPath, " unknown environment\n", 400}},
       {{"GET", "/my/projects"}, {"POST", kLoadTestsPath, R"({"environment":"staging"})"}},
       1,
       "",
       kErr + "platform API HTTP 400: unknown environment\n"},
      {"get prints the run and whether a report exists",
       {"platform", "projects", "load-tests", "get", "p1", "r1"},
       {{"GET", "/my/projects", kProjects}, {"GET", kLoadTestsPath + "/r1", kRun}},
       {{"GET", "/my/projects"}, {"GET", kLoadTestsPath + "/r1"}},
       0,
       "Run: r1\nStatus: queued\nScenario: checkout\nEnvironment: dev\nReport: available\n",
       ""},
      {"get --report asks for the report and prints the same lines",
       {"platform", "projects", "load-tests", "get", "p1", "r1", "--report"},
       {{"GET", "/my/projects", kProjects},
        {"GET", kLoadTestsPath + "/r1/report", R"({"run":)" + kRun.substr(0, kRun.size() - 1) +
                                                    R"(,"reportHtml":"<html>"}})"}},
       {{"GET", "/my/projects"}, {"GET", kLoadTestsPath + "/r1/report"}},
       0,
       "Run: r1\nStatus: queued\nScenario: checkout\nEnvironment: dev\nReport: available\n",
       ""},
      {"get needs two arguments",
       {"platform", "projects", "load-tests", "get", "p1"},
       {},
       {},
       1,
       "",
       "Error: accepts 2 arg(s), received 1\n",
       {},
       true,
       true},
      {"delete without --yes",
       {"platform", "projects", "load-tests", "delete", "p1", "r1"},
       {},
       {},
       1,
       "",
       kErr + "refusing to delete load test without --yes\n",
       {},
       false},
      {"delete",
       {"platform", "projects", "load-tests", "delete", "p1", "r1", "--yes"},
       {{"GET", "/my/projects", kProjects}, {"DELETE", kLoadTestsPath + "/r1", ""}},
       {{"GET", "/my/projects"}, {"DELETE", kLoadTestsPath + "/r1"}},
       0,
       "",
       kOK + "Deleted load test r1.\n"},
      {"delete --json",
       {"platform", "projects", "load-tests", "delete", "p1", "r1", "--yes", "--json"},
       {{"GET", "/my/projects", kProjects}, {"DELETE", kLoadTestsPath + "/r1", ""}},
       {{"GET", "/my/projects"}, {"DELETE", kLoadTestsPath + "/r1"}},
       0,
       "{\n  \"deleted\": true,\n  \"id\": \"r1\"\n}\n",
       ""},
  });
}

// --profile on load-tests start stays the global option: it selects credentials, not the k6 profile.
TEST(PlatformProjects, LoadTestStartLeavesProfileToTheCredentials) {
  Backend b;
  // --profile smoke is given where a k6 profile might be expected. The run must fail with an error
  // that names smoke, and no request may reach the backend, so it is refused before the project
  // lookup.
  auto r = b.Run({"platform", "projects", "load-tests", "start", "p1", "--profile", "smoke"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("smoke"), std::string::npos) << r.err;
  EXPECT_TRUE(b.server.Requests().empty());
}

// demo-json runs signed out: it prints the built-in demo project, or writes it to a file with -o
// or --output.
TEST(PlatformProjects, DemoJSON) {
  // The reference texts come from projectspec itself: false gives the full document and true the
  // one that --minimal writes.
  auto full = projectspec::DemoJSON(false);
  auto minimal = projectspec::DemoJSON(true);
  ASSERT_TRUE(full && minimal);

  {
    SCOPED_TRACE("standard output, without any sign-in");
    Backend b(false);
    auto r = b.Run({"platform", "projects", "demo-json"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, *full + "\n");
    EXPECT_EQ(r.err, "");
  }
  {
    SCOPED_TRACE("-o writes a new file with mode 0644 whatever the umask");
    Backend b(false);
    const std::string path = (b.dir / "demo.json").string();
    // The umask is process-wide, so it is tightened only around the run and restored at once. 077
    // strips the group and other bits from any mode the command asks for, so the 0644 checked
    // below must be set in spite of the umask.
    mode_t old = ::umask(077);
    auto r = b.Run({"platform", "projects", "demo-json", "--minimal", "-o", path});
    ::umask(old);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, kOK + "Wrote demo JSON to " + path + ".\n");
    EXPECT_EQ(support::ReadFile(path), *minimal + "\n");
    EXPECT_EQ(support::FileMode(path), support::ModeKept(path, 0644));
  }
  {
    SCOPED_TRACE("--output overwrites an existing, longer file; the OK line shows the path as typed");
    Backend b(false);
    // An existing 20000-byte file at 0600. The demo text is shorter, so the exact content check
    // proves that the file is truncated and not overwritten in place.
    support::WriteFile(b.dir / "demo.json", std::string(20000, 'x'), 0600);
    // The doubled slash still names the same file. The OK line must repeat the path as typed,
    // while the content check reads the plain path.
    const std::string typed = b.dir.Str() + "//demo.json";
    auto r = b.Run({"platform", "projects", "demo-json", "--output", typed});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, kOK + "Wrote demo JSON to " + typed + ".\n");
    EXPECT_EQ(support::ReadFile(b.dir / "demo.json"), *full + "\n");
  }
  {
    SCOPED_TRACE("a folder that does not exist");
    Backend b(false);
    // The folder "no" is never created, so opening fails; the message is "open <path>: " followed
    // by the platform's not-found text.
    const std::string path = (b.dir / "no" / "demo.json").string();
    auto r = b.Run({"platform", "projects", "demo-json", "-o", path});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, kErr + "open " + path + ": " + support::FolderNotFoundText() + "\n");
  }
}

// What demo-json writes is a valid create file: the demo project is created with the current user as maintainer.
TEST(PlatformProjects, DemoJSONFeedsCreate) {
  // One backend serves both runs. The log must hold exactly two requests after create, /auth/me
  // and then the POST, so demo-json adds none.
  Backend b;
  const std::string path = (b.dir / "demo.json").string();
  ASSERT_EQ(b.Run({"platform", "projects", "demo-json", "--minimal", "-o", path}).status, 0);
  // Scripted only after demo-json has run. The minimal file has no memberships, so create looks up
  // the current user (kMe, u1).
  b.server.Script("GET", "/auth/me", 200, kMe);
  b.server.Script("POST", kCreatePath, 200, R"({"project":{"id":"p5","name":"Demo Project"}})");
  auto r = b.Run({"platform", "projects", "create", "--from-json", path});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, kOK + "Created project Demo Project (p5).\n");
  auto log = b.server.Requests();
  ASSERT_EQ(log.size(), 2u);
  // The expected body is the minimal demo request plus u1 as maintainer, marshalled by the record
  // code and compared byte for byte with what was sent.
  auto expected = projectspec::DemoCreateRequest(true);
  expected.memberships.push_back({"u1", "maintainer"});
  EXPECT_EQ(log[1].body, json::Marshal(expected, json::WriteOptions{0, false}));
}

// Through the built program: the document and its final newline reach the real standard output.
TEST(PlatformProjects, DemoJSONThroughTheBinary) {
  // Needs the built program; the test is skipped when support::VelBinary() is empty.
  if (support::VelBinary().empty()) GTEST_SKIP() << "VEL_BINARY not set";
  support::TempHome home;
  auto r = support::RunVel({"platform", "projects", "demo-json", "--minimal"}, home);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, *projectspec::DemoJSON(true) + "\n");
  EXPECT_EQ(r.err, "");
}

}  // namespace
}  // namespace vel::cmd::projectstest
