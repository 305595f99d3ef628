// The text listings through the binary: a listing that shows a few members of
// large records refuses what its --json refuses, with the same error and
// nothing printed; and a value's tab stays inside its field of a
// tab-separated row.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e.h"
#include "support/marks.h"

namespace vel::e2e {
namespace {

using support::FakeServer;
using support::TempHome;

// Appends the API key, organization and backend flags after the caller's own arguments, so each
// run talks to the given fake server and needs nothing signed in inside the home. The organization
// id o1 is the one the computers path and the org prefix below expect.
std::vector<std::string> WithBackend(std::vector<std::string> args, const FakeServer& backend) {
  for (const char* a : {"--api-key", "k", "--org-id", "o1", "--backend-url"}) args.push_back(a);
  args.push_back(backend.URL());
  return args;
}

// Enough projects that the first ones are printed into the buffer and dropped
// from the answer before the last one arrives.
std::string ManyProjectsThen(const std::string& last) {
  // Each of the 3000 records ends with a comma, so the closing record given as last ends the list
  // without a trailing comma: "[{..p0..},...,{..p2999..}," + last + "]".
  std::string body = "[";
  for (int k = 0; k < 3000; ++k) {
    body += R"({"id":"p)" + std::to_string(k) + R"(","slug":"s","name":"Project","createdAt":"2026-01-02"},)";
  }
  return body + last + "]";
}

// Each case runs the same listing twice, as text and with --json, against one fake server and one
// home. An empty err means both runs must accept the answer. Otherwise both must exit with status
// 1 and the same stderr, and the text run must print nothing on stdout.
TEST(Listings, TextRefusesWhatJSONRefuses) {
  struct Listing {
    std::vector<std::string> args;
    std::string path;
  };
  // Each listing pairs its command with the GET path the fake server answers for it.
  const Listing projects{{"platform", "projects", "list"}, "/my/projects"};
  const Listing workspaces{{"platform", "workspaces", "list"}, "/my/workspaces"};
  const Listing computers{{"platform", "computers", "list"}, "/my/organizations/o1/computers"};
  struct Case {
    const char* what;
    // A reference to one of the three Listing locals above, which live as long as the cases array.
    const Listing& listing;
    std::string answer;
    std::string out;  // the text listing's, when both accept the answer
    std::string err;  // the error after the request's name, when both refuse it
  };
  // Member names are matched ignoring case, but errors name the member as the record spells it:
  // "CreatedAt":0 is reported as "createdAt". A repeated member counts only once, by its last
  // value, so a text after a number passes. Nested members are named with dots, such as
  // "repositories.webEnabled".
  const Case cases[] = {
      {"a number where a text is expected", projects, R"([{"id":"p1","name":"Shop","slug":"shop","createdAt":0}])", "",
       R"(member "createdAt" holds a number where a text is expected)"},
      {"a number where a list is expected, in a record without any shown member", projects, R"([{"repositories":5}])",
       "", R"(member "repositories" holds a number where a list of objects is expected)"},
      {"the wrong kind inside a nested record of a list", projects,
       R"([{"id":"p1","slug":"shop","name":"Shop","repositories":[{"name":"web","webEnabled":"yes"}]}])", "",
       R"(member "repositories.webEnabled" holds a text where true or false is expected)"},
      {"the wrong kind inside a nested record", projects,
       R"([{"id":"p1","slug":"shop","name":"Shop","sshCredential":{"id":7}}])", "",
       R"(member "sshCredential.id" holds a number where a text is expected)"},
      {"an object where a list is expected", projects, R"([{"id":"p1","slug":"shop","name":"Shop","projectMembers":{}}])",
       "", R"(member "projectMembers" holds an object where a list of objects is expected)"},
      {"a member named only ignoring case is checked as the full record checks it", projects,
       R"([{"id":"p1","slug":"shop","name":"Shop","CreatedAt":0}])", "",
       R"(member "createdAt" holds a number where a text is expected)"},
      {"a refused project after many printed ones: nothing printed", projects,
       ManyProjectsThen(R"({"id":"late","slug":"s","name":"n","createdAt":0})"), "",
       R"(member "createdAt" holds a number where a text is expected)"},
      {"null where a record allows it, unknown members of any kind, names ignoring case", projects,
       R"([{"ID":"p1","Slug":"shop","NAME":"Shop","description":null,"createdAt":null,"repositories":null,)"
       R"("sshCredential":null,"whitelabelVariantSchema":null,"legacy":{"x":[1,"a",null,1e400]},"n":-1.5e3}])",
       "p1\tshop\tShop\n", ""},
      {"a repeated member: the last one counts", projects,
       R"([{"id":"p1","slug":"shop","name":"Shop","createdAt":0,"createdAt":"2026-01-02"}])", "p1\tshop\tShop\n", ""},
      {"a workspace's port with a fraction", workspaces,
       R"([{"id":"w1","name":"Dev","flavor":"f","scope":"s","desktopPort":1.5}])", "",
       R"(member "desktopPort" holds the number 1.5 where an integer is expected)"},
      {"a workspace's list of texts holding a number", workspaces,
       R"([{"id":"w1","name":"Dev","flavor":"f","scope":"s","projectIds":[1]}])", "",
       R"(member "projectIds" holds a number where a text is expected)"},
      {"a computer's yes/no holding a text", computers,
       R"({"computers":[{"id":"c1","displayName":"Box","publicHostname":"h","remoteDevEnabled":"no"}]})", "",
       R"(member "computers.remoteDevEnabled" holds a text where true or false is expected)"},
      {"a computer with null members and an unknown one", computers,
       R"({"computers":[{"id":"c1","displayName":"Box","publicHostname":"h","tailscaleIp":null,"gpu":{"n":2}}]})",
       "c1\tBox\th\n", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh server and home for each case, so no answer or saved file carries over to the next
    // one.
    FakeServer backend;
    // Always answers every GET on this path with the same body, so the text run and the --json run
    // read identical input.
    backend.Always("GET", c.listing.path, 200, c.answer);
    TempHome home;
    auto text = Vel(WithBackend(c.listing.args, backend), home);
    std::vector<std::string> jsonArgs = c.listing.args;
    jsonArgs.push_back("--json");
    auto json = Vel(WithBackend(jsonArgs, backend), home);
    // Accepted answers check only the JSON run's exit status, not its output; stderr is streamed
    // only to explain a failure.
    if (c.err.empty()) {
      EXPECT_EQ(json.status, 0) << json.err;
      EXPECT_EQ(text.status, 0) << text.err;
      EXPECT_EQ(text.out, c.out);
      EXPECT_EQ(text.err, "");
      continue;
    }
    // The expected line is the kErr prefix, then Get with the quoted full URL, then the member
    // message. For projects this reads Get "<server URL>/my/projects": member "createdAt" holds
    // ..., because the path is appended straight to backend.URL().
    const std::string err = support::kErr + "Get \"" + backend.URL() + c.listing.path + "\": " + c.err + "\n";
    EXPECT_EQ(json.status, 1);
    EXPECT_EQ(json.err, err);
    EXPECT_EQ(text.status, 1);
    // This holds even for the 3000-project case, where the earlier, valid projects must not reach
    // stdout before the refused one.
    EXPECT_EQ(text.out, "");
    EXPECT_EQ(text.err, err);
  }
}

// Fields of a tab-separated row: cut -f reads each value whole.
std::vector<std::size_t> FieldCounts(const std::string& out) {
  // fields starts at 1 for every line, each real tab adds one, and each newline records the count
  // and starts over. "p1\tshop\ta\\x09b\n" gives {3}, because the escaped \x09 is four plain
  // characters, not a tab. Text after the last newline is not counted, and empty output gives an
  // empty vector.
  std::vector<std::size_t> counts;
  std::size_t fields = 1;
  for (char c : out) {
    if (c == '\t') ++fields;
    if (c == '\n') {
      counts.push_back(fields);
      fields = 1;
    }
  }
  return counts;
}

// Each expected output writes a tab from a value as the four characters \x09. The field counts
// then show that no real tab was left inside a value.
TEST(Listings, ATabInAValueStaysInItsField) {
  struct Answer {
    std::string path, body;
  };
  struct Case {
    const char* what;
    std::vector<std::string> before;  // a command run first, against no backend
    std::vector<std::string> args;
    std::vector<Answer> answers;
    std::string out;
    std::vector<std::size_t> fields;  // per line
  };
  // Path prefix for the organization o1 that WithBackend passes. The servers and credentials
  // listings both read this organization record itself and list its credentials array.
  const std::string org = "/my/organizations/o1";
  // The load-test case needs two answers: the projects list and that project's load tests. Its
  // output has heading lines with one field each and indented rows with 3 and 5 fields, hence {1,
  // 3, 1, 5}.
  const Case cases[] = {
      {"a project's name",
       {},
       {"platform", "projects", "list"},
       {{"/my/projects", R"([{"id":"p1","slug":"shop","name":"a\tb"},{"id":"p2","slug":"x\ty","name":"B"}])"}},
       "p1\tshop\ta\\x09b\np2\tx\\x09y\tB\n",
       {3, 3}},
      {"an organization's slug",
       {},
       {"platform", "orgs", "list"},
       {{"/my/organizations", R"([{"id":"o1","slug":"ac\tme","name":"A"}])"}},
       "o1\tac\\x09me\tA\n",
       {3}},
      {"a workspace's name",
       {},
       {"platform", "workspaces", "list"},
       {{"/my/workspaces", R"([{"id":"w1","name":"Dev\tBox","flavor":"f","scope":"s"}])"}},
       "w1\tDev\\x09Box\tf\ts\n",
       {4}},
      {"a computer's display name",
       {},
       {"platform", "computers", "list"},
       {{org + "/computers", R"({"computers":[{"id":"c1","displayName":"My\tBox","publicHostname":"h"}]})"}},
       "c1\tMy\\x09Box\th\n",
       {3}},
      {"a server's name",
       {},
       {"platform", "servers", "list"},
       {{org, R"({"id":"o1","credentials":[{"id":"s1","type":"ssh","slug":"s","name":"a\tb"}]})"}},
       "s1\tssh\ts\ta\\x09b\n",
       {4}},
      {"a credential's slug",
       {},
       {"platform", "credentials", "list"},
       {{org, R"({"id":"o1","credentials":[{"id":"c1","type":"smtp","slug":"m\tx","name":"Mail"}]})"}},
       "c1\tsmtp\tm\\x09x\tMail\n",
       {4}},
      {"a Sentry project's name",
       {},
       {"platform", "credentials", "sentry-projects", "c1"},
       {{org + "/credentials/c1/sentry/projects", R"({"projects":[{"slug":"s","name":"a\tb","platform":"p"}]})"}},
       "s\ta\\x09b\tp\n",
       {3}},
      {"a load-test scenario's id and a run's status",
       {},
       {"platform", "projects", "load-tests", "list", "p1"},
       {{"/my/projects", R"([{"id":"p1","slug":"shop","name":"Shop"}])"},
        {"/my/projects/p1/load-tests",
         R"({"scenarios":[{"id":"sc\t1","title":"T","profile":"smoke"}],)"
         R"("runs":[{"id":"r1","environment":"dev","scenario":"sc","status":"ok\tfine","startedAt":"t"}]})"}},
       "Scenarios: 1\n  sc\\x091\tsmoke\tT\nRuns: 1\n  r1\tdev\tsc\tok\\x09fine\tt\n",
       {1, 3, 1, 5}},
      {"a profile's organization",
       {"login", "--api-key", "k", "--backend-url", "http://127.0.0.1:1", "--org-slug", "ac\tme", "--profile",
        "stage"},
       {"profile", "list"},
       {},
       "* stage\thttp://127.0.0.1:1\torg=ac\\x09me\tauth=api-key\n",
       {4}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeServer backend;
    // Every answer is registered before the command runs.
    for (const Answer& a : c.answers) backend.Always("GET", a.path, 200, a.body);
    TempHome home;
    if (!c.before.empty()) {
      // ASSERT returns from the whole test, so a failed login here stops the remaining cases too.
      ASSERT_EQ(Vel(c.before, home).status, 0);
    }
    // A case without answers runs its arguments bare, so profile list reads only what the before
    // command saved. All other cases get the backend flags.
    auto r = Vel(c.answers.empty() ? c.args : WithBackend(c.args, backend), home);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, c.out);
    // Counting fields as well as comparing the exact output shows where the tabs fall, not just
    // that the text matches.
    EXPECT_EQ(FieldCounts(r.out), c.fields);
    EXPECT_EQ(r.err, "");
  }
}

}  // namespace
}  // namespace vel::e2e
