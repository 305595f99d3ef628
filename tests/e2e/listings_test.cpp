// The text listings through the binary: a listing that shows a few members of
// large records refuses what its --json refuses, with the same error and
// nothing printed.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e.h"
#include "support/marks.h"

namespace vel::e2e {
namespace {

using support::FakeServer;
using support::TempHome;

std::vector<std::string> WithBackend(std::vector<std::string> args, const FakeServer& backend) {
  for (const char* a : {"--api-key", "k", "--org-id", "o1", "--backend-url"}) args.push_back(a);
  args.push_back(backend.URL());
  return args;
}

// Enough projects that the first ones are printed into the buffer and dropped
// from the answer before the last one arrives.
std::string ManyProjectsThen(const std::string& last) {
  std::string body = "[";
  for (int k = 0; k < 3000; ++k) {
    body += R"({"id":"p)" + std::to_string(k) + R"(","slug":"s","name":"Project","createdAt":"2026-01-02"},)";
  }
  return body + last + "]";
}

TEST(Listings, TextRefusesWhatJSONRefuses) {
  struct Case {
    const char* what;
    std::vector<std::string> args;
    std::string path, answer;
    std::string out;  // the text listing's, when both accept the answer
    std::string err;  // the error after the request's name, when both refuse it
  };
  const std::string projects = "/my/projects";
  const std::string computers = "/my/organizations/o1/computers";
  const Case cases[] = {
      {"a number where a text is expected",
       {"platform", "projects", "list"},
       projects,
       R"([{"id":"p1","name":"Shop","slug":"shop","createdAt":0}])",
       "",
       R"(member "createdAt" holds a number where a text is expected)"},
      {"a number where a list is expected, in a record without any shown member",
       {"platform", "projects", "list"},
       projects,
       R"([{"repositories":5}])",
       "",
       R"(member "repositories" holds a number where a list of objects is expected)"},
      {"the wrong kind inside a nested record of a list",
       {"platform", "projects", "list"},
       projects,
       R"([{"id":"p1","slug":"shop","name":"Shop","repositories":[{"name":"web","webEnabled":"yes"}]}])",
       "",
       R"(member "repositories.webEnabled" holds a text where true or false is expected)"},
      {"the wrong kind inside a nested record",
       {"platform", "projects", "list"},
       projects,
       R"([{"id":"p1","slug":"shop","name":"Shop","sshCredential":{"id":7}}])",
       "",
       R"(member "sshCredential.id" holds a number where a text is expected)"},
      {"an object where a list is expected",
       {"platform", "projects", "list"},
       projects,
       R"([{"id":"p1","slug":"shop","name":"Shop","projectMembers":{}}])",
       "",
       R"(member "projectMembers" holds an object where a list of objects is expected)"},
      {"a member named only ignoring case is checked as the full record checks it",
       {"platform", "projects", "list"},
       projects,
       R"([{"id":"p1","slug":"shop","name":"Shop","CreatedAt":0}])",
       "",
       R"(member "createdAt" holds a number where a text is expected)"},
      {"a refused project after many printed ones: nothing printed",
       {"platform", "projects", "list"},
       projects,
       ManyProjectsThen(R"({"id":"late","slug":"s","name":"n","createdAt":0})"),
       "",
       R"(member "createdAt" holds a number where a text is expected)"},
      {"null where a record allows it, unknown members of any kind, names ignoring case",
       {"platform", "projects", "list"},
       projects,
       R"([{"ID":"p1","Slug":"shop","NAME":"Shop","description":null,"createdAt":null,"repositories":null,)"
       R"("sshCredential":null,"whitelabelVariantSchema":null,"legacy":{"x":[1,"a",null,1e400]},"n":-1.5e3}])",
       "p1\tshop\tShop\n",
       ""},
      {"a repeated member: the last one counts",
       {"platform", "projects", "list"},
       projects,
       R"([{"id":"p1","slug":"shop","name":"Shop","createdAt":0,"createdAt":"2026-01-02"}])",
       "p1\tshop\tShop\n",
       ""},
      {"a workspace's port with a fraction",
       {"platform", "workspaces", "list"},
       "/my/workspaces",
       R"([{"id":"w1","name":"Dev","flavor":"f","scope":"s","desktopPort":1.5}])",
       "",
       R"(member "desktopPort" holds the number 1.5 where an integer is expected)"},
      {"a workspace's list of texts holding a number",
       {"platform", "workspaces", "list"},
       "/my/workspaces",
       R"([{"id":"w1","name":"Dev","flavor":"f","scope":"s","projectIds":[1]}])",
       "",
       R"(member "projectIds" holds a number where a text is expected)"},
      {"a computer's yes/no holding a text",
       {"platform", "computers", "list"},
       computers,
       R"({"computers":[{"id":"c1","displayName":"Box","publicHostname":"h","remoteDevEnabled":"no"}]})",
       "",
       R"(member "computers.remoteDevEnabled" holds a text where true or false is expected)"},
      {"a computer with null members and an unknown one",
       {"platform", "computers", "list"},
       computers,
       R"({"computers":[{"id":"c1","displayName":"Box","publicHostname":"h","tailscaleIp":null,"gpu":{"n":2}}]})",
       "c1\tBox\th\n",
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeServer backend;
    backend.Always("GET", c.path, 200, c.answer);
    TempHome home;
    auto text = Vel(WithBackend(c.args, backend), home);
    std::vector<std::string> jsonArgs = c.args;
    jsonArgs.push_back("--json");
    auto json = Vel(WithBackend(jsonArgs, backend), home);
    if (c.err.empty()) {
      EXPECT_EQ(json.status, 0) << json.err;
      EXPECT_EQ(text.status, 0) << text.err;
      EXPECT_EQ(text.out, c.out);
      EXPECT_EQ(text.err, "");
      continue;
    }
    const std::string err = support::kErr + "Get \"" + backend.URL() + c.path + "\": " + c.err + "\n";
    EXPECT_EQ(json.status, 1);
    EXPECT_EQ(json.err, err);
    EXPECT_EQ(text.status, 1);
    EXPECT_EQ(text.out, "");
    EXPECT_EQ(text.err, err);
  }
}

}  // namespace
}  // namespace vel::e2e
