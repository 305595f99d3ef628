// platform projects driven through the real root command against a fake backend:
// reading and creating projects.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cmd/platform_projects_fixture.h"
#include "support/support.h"

namespace vel::cmd::projectstest {
namespace {

TEST(PlatformProjects, ReadCommands) {
  const std::string projects =
      R"([{"id":"p1","slug":"shop","name":"Shop","repositories":[{"type":"app","techStack":"flutter","name":"A"},)"
      R"({"type":"backend","techStack":"nestjs","name":"B"}]},{"id":"p2","slug":"blog","name":"Blog"}])";
  runCases({
      {"list prints id, slug and name per project",
       {"platform", "projects", "list"},
       {{"GET", "/my/projects", projects}},
       {{"GET", "/my/projects"}},
       0,
       "p1\tshop\tShop\np2\tblog\tBlog\n",
       ""},
      {"get looks in the current organization and counts repositories",
       {"platform", "projects", "get", "p1"},
       {{"GET", "/my/organizations/o1/projects", projects}},
       {{"GET", "/my/organizations/o1/projects"}},
       0,
       "Project: Shop (p1)\nSlug: shop\nRepositories: 2\n",
       ""},
      {"get of an unknown id",
       {"platform", "projects", "get", "p9"},
       {{"GET", "/my/organizations/o1/projects", projects}},
       {{"GET", "/my/organizations/o1/projects"}},
       1,
       "",
       kErr + "project \"p9\" not found\n"},
      {"status of a project without setup is idle, tab separated",
       {"platform", "projects", "status", "p1"},
       {{"GET", "/my/iac/pending-provisions", "[]"}, {"GET", "/my/projects/p1/iac/last-sync", "{}"}},
       {{"GET", "/my/iac/pending-provisions"}, {"GET", "/my/projects/p1/iac/last-sync"}},
       0,
       "idle\tnone\tNo active setup.\n",
       ""},
      {"status --json prints the status record",
       {"platform", "projects", "status", "p1", "--json"},
       {{"GET", "/my/iac/pending-provisions", "[]"}, {"GET", "/my/projects/p1/iac/last-sync", "{}"}},
       {{"GET", "/my/iac/pending-provisions"}, {"GET", "/my/projects/p1/iac/last-sync"}},
       0,
       idleJSON("p1", "") + "\n",
       ""},
      {"get needs exactly one argument",
       {"platform", "projects", "get"},
       {},
       {},
       1,
       "",
       "Error: accepts 1 arg(s), received 0\n",
       {},
       true,
       true},
      {"list without any sign-in",
       {"platform", "projects", "list"},
       {},
       {},
       1,
       "",
       kNotLoggedIn,
       {},
       false},
  });
}

// The list is written as it is read, so a long answer is never held as
// records; what comes out is still one document, or nothing on an error.
TEST(PlatformProjects, ListWrittenAsRead) {
  const std::string twoShops =
      R"([{"id":"p1","name":"Shop","slug":"shop","zzz":{"a":[1,{"b":null}]}},{"ID":"p1","Name":"Shop","slug":"shop"}])";
  const std::string wrongSecond = R"([{"id":"p1","slug":"a","name":"A"},{"id":2}])";
  const std::string brokenEnd = R"([{"id":"p1","slug":"a","name":"A"},{"id":"p2"})";
  auto list = [](std::vector<std::string> extra) {
    std::vector<std::string> args = {"platform", "projects", "list"};
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
  };
  runCases({
      {"--json: one document of every project", list({"--json"}), {{"GET", "/my/projects", twoShops}},
       {{"GET", "/my/projects"}}, 0, "[\n  " + kShopJSON + ",\n  " + kShopJSON + "\n]\n", ""},
      {"--json of null", list({"--json"}), {{"GET", "/my/projects", "null"}}, {{"GET", "/my/projects"}}, 0, "null\n", ""},
      {"--json of an empty answer", list({"--json"}), {{"GET", "/my/projects", ""}}, {{"GET", "/my/projects"}}, 0,
       "null\n", ""},
      {"--json of an empty list", list({"--json"}), {{"GET", "/my/projects", " [ ] "}}, {{"GET", "/my/projects"}}, 0,
       "[]\n", ""},
      {"text of null", list({}), {{"GET", "/my/projects", "null"}}, {{"GET", "/my/projects"}}, 0, "", ""},
      {"a wrong type in a later project: nothing printed", list({}), {{"GET", "/my/projects", wrongSecond}},
       {{"GET", "/my/projects"}}, 1, "",
       kErr + "Get \"http://127.0.0.1:9/my/projects\": member \"id\" holds a number where a text is expected\n"},
      {"--json, the same", list({"--json"}), {{"GET", "/my/projects", wrongSecond}}, {{"GET", "/my/projects"}}, 1, "",
       kErr + "Get \"http://127.0.0.1:9/my/projects\": member \"id\" holds a number where a text is expected\n"},
      {"an answer cut short: nothing printed", list({}), {{"GET", "/my/projects", brokenEnd}},
       {{"GET", "/my/projects"}}, 1, "",
       kErr + "Get \"http://127.0.0.1:9/my/projects\": JSON cut short at line 1, column 47: the document is not "
              "complete\n"},
  });
}

TEST(PlatformProjects, Create) {
  runCases({
      {"options build the request; given memberships are sent unchanged and nobody is looked up",
       {"platform", "projects", "create", " Shop ", "--slug", "shop", "--description", "D", "--hosting-mode", "weird",
        "--repositories-json", R"([{"type":"app","techStack":"flutter","name":"A","iosEnabled":false}])",
        "--memberships-json", R"([{"userId":"u7","accessLevel":"developer"}])"},
       {{"POST", kCreatePath, kCreatedIdle}},
       {{"POST", kCreatePath,
         R"({"slug":"shop","name":" Shop ","description":"D","hostingMode":"weird",)"
         R"("repositories":[{"type":"app","techStack":"flutter","name":"A","iosEnabled":false}],)"
         R"("memberships":[{"userId":"u7","accessLevel":"developer"}]})"}},
       0,
       "",
       kOK + "Created project Shop (p1).\n"},
      {"a bare name gets the current user as maintainer and a pending status line",
       {"platform", "projects", "create", "Shop"},
       {{"GET", "/auth/me", kMe}, {"POST", kCreatePath, kCreatedPending}},
       {{"GET", "/auth/me"}, {"POST", kCreatePath, R"({"name":"Shop",)" + kMaintainer + "}"}},
       0,
       "",
       kOK + "Created project Shop (p1).\nWe are preparing the update.\n"},
      {"--from-json ignores the name argument and every other option",
       {"platform", "projects", "create", "Other", "--from-json", "{dir}/p.json", "--slug", "x", "--memberships-json",
        "not json"},
       {{"GET", "/auth/me", kMe}, {"POST", kCreatePath, kCreatedIdle}},
       {{"GET", "/auth/me"}, {"POST", kCreatePath, R"({"slug":"shop","name":"Shop",)" + kMaintainer + "}"}},
       0,
       "",
       kOK + "Created project Shop (p1).\n",
       {{"p.json", R"({"slug":"shop","name":"Shop"})"}}},
      {"a file with memberships makes no current-user request",
       {"platform", "projects", "create", "--from-json", "{dir}/p.json"},
       {{"POST", kCreatePath, kCreatedIdle}},
       {{"POST", kCreatePath, R"({"name":"Shop","memberships":[{"userId":"u2","accessLevel":"owner"}]})"}},
       0,
       "",
       kOK + "Created project Shop (p1).\n",
       {{"p.json", R"({"name":"Shop","memberships":[{"userId":"u2","accessLevel":"owner"}]})"}}},
      {"a file without a name",
       {"platform", "projects", "create", "Shop", "--from-json", "{dir}/p.json"},
       {},
       {},
       1,
       "",
       kErr + "project JSON requires name\n",
       {{"p.json", R"({"slug":"shop"})"}}},
      {"a file that cannot be read",
       {"platform", "projects", "create", "--from-json", "{dir}/missing.json"},
       {},
       {},
       1,
       "",
       kErr + "open {dir}/missing.json: " + support::FileNotFoundText() + "\n"},
      {"no name and no file",
       {"platform", "projects", "create"},
       {},
       {},
       1,
       "",
       kErr + "name argument or --from-json is required\n"},
      {"credentials are checked before the options",
       {"platform", "projects", "create"},
       {},
       {},
       1,
       "",
       kNotLoggedIn,
       {},
       false},
      {"unreadable repositories option",
       {"platform", "projects", "create", "Shop", "--repositories-json", "{"},
       {},
       {},
       1,
       "",
       kErr + "repositories-json: JSON cut short at line 1, column 2: the document is not complete\n"},
      {"unreadable memberships option",
       {"platform", "projects", "create", "Shop", "--memberships-json", "{}"},
       {},
       {},
       1,
       "",
       kErr + "memberships-json: ",
       {},
       true,
       true},
      {"a failing current-user lookup ends the command before anything is created",
       {"platform", "projects", "create", "Shop"},
       {{"GET", "/auth/me", "nope", 500}},
       {{"GET", "/auth/me"}},
       1,
       "",
       kErr,
       {},
       true,
       true},
      {"--json prints one document and nothing on standard error",
       {"platform", "projects", "create", "Shop", "--json", "--memberships-json", R"([{"userId":"u1","accessLevel":"x"}])"},
       {{"POST", kCreatePath, kCreatedPending}},
       {{"POST", kCreatePath, R"({"name":"Shop","memberships":[{"userId":"u1","accessLevel":"x"}]})"}},
       0,
       "{\n  \"project\": " + kShopJSON + ",\n  \"provisioning\": " +
           statusJSON("p1", "Shop", "pending", "creating", "We are preparing the update.", "  ") + "\n}\n",
       ""},
      {"--watch follows the new project until it is idle",
       {"platform", "projects", "create", "Shop", "--watch", "--memberships-json", "[{\"userId\":\"u1\"}]"},
       {{"POST", kCreatePath, kCreatedPending},
        {"GET", "/my/iac/pending-provisions", "[]"},
        {"GET", "/my/projects/p1/iac/last-sync", "{}"}},
       {{"POST", kCreatePath, R"({"name":"Shop","memberships":[{"userId":"u1","accessLevel":""}]})"},
        {"GET", "/my/iac/pending-provisions"},
        {"GET", "/my/projects/p1/iac/last-sync"}},
       0,
       "",
       kOK + "Created project Shop (p1).\nWe are preparing the update.\nNo active setup.\n" + kOK +
           "No active setup.\n"},
      {"--json --watch prints the change and then the final status",
       {"platform", "projects", "create", "Shop", "--json", "--watch", "--memberships-json", "[{\"userId\":\"u1\"}]"},
       {{"POST", kCreatePath, kCreatedIdle},
        {"GET", "/my/iac/pending-provisions", "[]"},
        {"GET", "/my/projects/p1/iac/last-sync", "{}"}},
       {{"POST", kCreatePath, R"({"name":"Shop","memberships":[{"userId":"u1","accessLevel":""}]})"},
        {"GET", "/my/iac/pending-provisions"},
        {"GET", "/my/projects/p1/iac/last-sync"}},
       0,
       "{\n  \"project\": " + kShopJSON + ",\n  \"provisioning\": " + idleJSON("p1", "  ") + "\n}\n" +
           idleJSON("p1", "") + "\n",
       ""},
      {"a failed setup ends with status 1 after the project was created",
       {"platform", "projects", "create", "Shop", "--watch", "--memberships-json", "[{\"userId\":\"u1\"}]"},
       {{"POST", kCreatePath, kCreatedPending},
        {"GET", "/my/iac/pending-provisions", R"([{"subject":"project","entityId":"p1","pipelineId":7}])"},
        {"GET", "/my/iac-pipelines/7", R"({"id":7,"status":"failed"})"}},
       {{"POST", kCreatePath, R"({"name":"Shop","memberships":[{"userId":"u1","accessLevel":""}]})"},
        {"GET", "/my/iac/pending-provisions"},
        {"GET", "/my/iac-pipelines/7"}},
       1,
       "",
       kOK + "Created project Shop (p1).\nWe are preparing the update.\nSetup failed.\n" + kErr + "Setup failed.\n"},
  });
}

}  // namespace
}  // namespace vel::cmd::projectstest
