// platform projects driven through the real root command against a fake backend.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "cmd/platform_change_fixture.h"
#include "cmd/root.h"
#include "core/context.h"
#include "json/record.h"
#include "projectspec/projectspec.h"
#include "support/support.h"

// A namespace of its own: its case table differs from the shared fixture's.
namespace vel::cmd::projectstest {
namespace {

// The time the derived statuses carry.
const std::string kNow = "2024-01-02T03:04:05Z";
const std::string kNotLoggedIn = kErr + "not logged in \u2014 run: vel login or vel login --api-key <key>\n";

struct Answer {
  std::string method;
  std::string path;  // with "?": the whole target
  std::string body;
  int status = 200;
};

struct Sent {
  std::string method;
  std::string target;
  std::string body = "";  // exact bytes
};

// The fixture files a case needs, written under the case's temporary folder;
// "{dir}" in argv, outputs and bodies stands for that folder.
struct File {
  std::string name;
  std::string content;
};

struct Case {
  std::string name;
  std::vector<std::string> argv;
  std::vector<Answer> answers;
  std::vector<Sent> sent;
  int status = 0;
  std::string out;
  std::string err;
  std::vector<File> files = {};
  bool signedIn = true;
  bool errIsPrefix = false;  // the parser's "Error:" line, followed by the usage
};

std::string replaceAll(std::string s, const std::string& from, const std::string& to) {
  for (std::size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size())) {
    s.replace(at, from.size(), to);
  }
  return s;
}

// The shared fake backend and signed-in user, with a folder for the case's files.
struct Backend : changetest::Backend {
  using changetest::Backend::Backend;
  support::TempDir dir;
};

void runCases(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Backend b(c.signedIn);
    const std::string dir = b.dir.Str();
    auto fill = [&](const std::string& s) { return replaceAll(s, "{dir}", dir); };
    for (const File& f : c.files) support::WriteFile(b.dir / f.name, f.content);
    for (const Answer& a : c.answers) b.server.Script(a.method, a.path, a.status, a.body);
    std::vector<std::string> argv;
    for (const auto& a : c.argv) argv.push_back(fill(a));

    auto r = b.Run(argv);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, fill(c.out));
    if (c.errIsPrefix) {
      EXPECT_EQ(r.err.substr(0, fill(c.err).size()), fill(c.err)) << r.err;
    } else {
      EXPECT_EQ(r.err, fill(c.err));
    }
    auto log = b.server.Requests();
    ASSERT_EQ(log.size(), c.sent.size());
    for (std::size_t i = 0; i < log.size(); ++i) {
      SCOPED_TRACE("request " + std::to_string(i));
      EXPECT_EQ(log[i].method, c.sent[i].method);
      EXPECT_EQ(log[i].target, c.sent[i].target);
      EXPECT_EQ(log[i].body, fill(c.sent[i].body));
    }
  }
}

std::string statusJSON(const std::string& entity, const std::string& label, const std::string& state,
                       const std::string& phase, const std::string& message, const std::string& indent) {
  std::string s = "{\n" + indent + "  \"subject\": \"project\",\n" + indent + "  \"entityId\": \"" + entity + "\",\n";
  if (!label.empty()) s += indent + "  \"entityLabel\": \"" + label + "\",\n";
  return s + indent + "  \"state\": \"" + state + "\",\n" + indent + "  \"phase\": \"" + phase + "\",\n" + indent +
         "  \"message\": \"" + message + "\",\n" + indent + "  \"updatedAt\": \"" + kNow + "\"\n" + indent + "}";
}
std::string idleJSON(const std::string& entity, const std::string& indent) {
  return statusJSON(entity, "", "idle", "none", "No active setup.", indent);
}

// The project {"id":"p1","name":"Shop","slug":"shop"} as --json writes it, one level deep.
const std::string kShopJSON =
    "{\n    \"id\": \"p1\",\n    \"name\": \"Shop\",\n    \"slug\": \"shop\",\n    \"description\": null,\n"
    "    \"iconUrl\": null,\n    \"gitlabGroupId\": null,\n    \"gitlabGroupPath\": \"\",\n"
    "    \"hostingMode\": \"\",\n    \"createdAt\": \"\",\n    \"sentryUrl\": null,\n    \"phpmyadminUrl\": null,\n"
    "    \"nonProdBaseDomain\": null\n  }";

const std::string kCreatePath = "/my/organizations/o1/projects/create-project";
const std::string kCreatedPending = R"({"project":{"id":"p1","name":"Shop","slug":"shop"},"sync":{"pipelineId":7}})";
const std::string kCreatedIdle = R"({"project":{"id":"p1","name":"Shop","slug":"shop"}})";
const std::string kMe = R"({"id":"u1","username":"ann"})";
const std::string kMaintainer = R"("memberships":[{"userId":"u1","accessLevel":"maintainer"}])";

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
       {{"GET", "/my/projects"}}, 1, "", kErr + "json: cannot unmarshal number into field \"id\" of type string\n"},
      {"--json, the same", list({"--json"}), {{"GET", "/my/projects", wrongSecond}}, {{"GET", "/my/projects"}}, 1, "",
       kErr + "json: cannot unmarshal number into field \"id\" of type string\n"},
      {"an answer cut short: nothing printed", list({}), {{"GET", "/my/projects", brokenEnd}},
       {{"GET", "/my/projects"}}, 1, "", kErr + "unexpected end of JSON input\n"},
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
       kErr + "repositories-json: unexpected end of JSON input\n"},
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

TEST(PlatformProjects, Update) {
  const std::string path = "/my/projects/p1/update-project";
  runCases({
      {"no options send an empty object; an answer without id falls back to the argument",
       {"platform", "projects", "update", "p1"},
       {{"PATCH", path, R"({"project":{}})"}},
       {{"PATCH", path, "{}"}},
       0,
       "",
       kOK + "Updated project p1.\n"},
      {"only --name; memberships are not completed",
       {"platform", "projects", "update", "p1", "--name", "New"},
       {{"PATCH", path, R"({"project":{"id":"p1","name":"New"},"sync":{"pipelineId":9}})"}},
       {{"PATCH", path, R"({"name":"New"})"}},
       0,
       "",
       kOK + "Updated project p1.\nWe are preparing the update.\n"},
      {"every request option",
       {"platform", "projects", "update", "p1", "--description", "D", "--hosting-mode", "customer",
        "--repositories-json", "[]", "--memberships-json", R"([{"userId":"u3","accessLevel":"developer"}])"},
       {{"PATCH", path, R"({"project":{"id":"p1"}})"}},
       {{"PATCH", path,
         R"({"description":"D","hostingMode":"customer","memberships":[{"userId":"u3","accessLevel":"developer"}]})"}},
       0,
       "",
       kOK + "Updated project p1.\n"},
      {"--from-json sends the file's members and ignores the options",
       {"platform", "projects", "update", "p1", "--from-json", "{dir}/u.json", "--name", "Ignored"},
       {{"PATCH", path, R"({"project":{"id":"p1"}})"}},
       {{"PATCH", path, R"({"description":"","useCustomNonProdDomain":false})"}},
       0,
       "",
       kOK + "Updated project p1.\n",
       {{"u.json", R"({"useCustomNonProdDomain":false,"description":""})"}}},
      {"unreadable memberships option",
       {"platform", "projects", "update", "p1", "--memberships-json", "x"},
       {},
       {},
       1,
       "",
       kErr + "memberships-json: invalid character 'x' looking for beginning of value\n"},
      {"--watch of an answer without id follows the argument",
       {"platform", "projects", "update", "p1", "--watch", "--json"},
       {{"PATCH", path, R"({"project":{}})"},
        {"GET", "/my/iac/pending-provisions", "[]"},
        {"GET", "/my/projects/p1/iac/last-sync", "{}"}},
       {{"PATCH", path, "{}"}, {"GET", "/my/iac/pending-provisions"}, {"GET", "/my/projects/p1/iac/last-sync"}},
       0,
       "{\n  \"project\": {\n    \"id\": \"\",\n    \"name\": \"\",\n    \"slug\": \"\",\n    \"description\": null,\n"
       "    \"iconUrl\": null,\n    \"gitlabGroupId\": null,\n    \"gitlabGroupPath\": \"\",\n"
       "    \"hostingMode\": \"\",\n    \"createdAt\": \"\",\n    \"sentryUrl\": null,\n    \"phpmyadminUrl\": null,\n"
       "    \"nonProdBaseDomain\": null\n  },\n  \"provisioning\": " +
           idleJSON("p1", "  ") + "\n}\n" + idleJSON("p1", "") + "\n",
       ""},
  });
}

TEST(PlatformProjects, Delete) {
  const std::string path = "/my/projects/p1/delete-project";
  runCases({
      {"without --yes nothing is read or sent",
       {"platform", "projects", "delete", "p1"},
       {},
       {},
       1,
       "",
       kErr + "refusing to delete project without --yes\n",
       {},
       false},
      {"only the OK line, even while the setup is pending",
       {"platform", "projects", "delete", "p1", "--yes"},
       {{"DELETE", path, R"({"deleted":true,"projectId":"p1","sync":{"pipelineId":3}})"}},
       {{"DELETE", path}},
       0,
       "",
       kOK + "Deleted project p1.\n"},
      {"--json: deleted, projectId, provisioning",
       {"platform", "projects", "delete", "p1", "--yes", "--json"},
       {{"DELETE", path, R"({"deleted":true,"sync":{"pipelineId":3}})"}},
       {{"DELETE", path}},
       0,
       "{\n  \"deleted\": true,\n  \"projectId\": \"p1\",\n  \"provisioning\": " +
           statusJSON("p1", "", "pending", "deleting", "We are preparing the update.", "  ") + "\n}\n",
       ""},
      {"--watch follows the argument",
       {"platform", "projects", "delete", "p1", "--yes", "--watch"},
       {{"DELETE", path, R"({"deleted":true,"sync":null})"},
        {"GET", "/my/iac/pending-provisions", "[]"},
        {"GET", "/my/projects/p1/iac/last-sync", "{}"}},
       {{"DELETE", path}, {"GET", "/my/iac/pending-provisions"}, {"GET", "/my/projects/p1/iac/last-sync"}},
       0,
       "",
       kOK + "Deleted project p1.\nNo active setup.\n" + kOK + "No active setup.\n"},
  });
}

const std::string kProjects = R"([{"id":"p1","slug":"shop","name":"Shop"}])";
const std::string kKeystorePath = "/my/projects/p1/android-keystores";
const std::string kKeystoreAnswer = R"({"source":"imported","alias":"upload","sha1":"AB:CD"})";

TEST(PlatformProjects, ImportAndroidKeystore) {
  const std::string binary("\xff\x00\x01\xfe", 4);  // "/wAB/g==" in padded standard base64
  runCases({
      {"inline password untrimmed, base64 trimmed, optional members trimmed, frontend form",
       {"platform", "projects", "import-android-keystore", "shop", "--frontend-configuration-id", " android ",
        "--keystore-base64", " QUJD ", "--keystore-password", " pw ", "--key-password", " kp ", "--key-alias", " up "},
       {{"GET", "/my/projects", kProjects}, {"GET", "/my/organizations/o1/projects", kProjects},
        {"PUT", kKeystorePath, kKeystoreAnswer}},
       {{"GET", "/my/projects"},
        {"GET", "/my/organizations/o1/projects"},
        {"PUT", kKeystorePath,
         R"({"frontendConfigurationId":"android","keystoreBase64":"QUJD","keystorePassword":" pw ",)"
         R"("keyPassword":"kp","keyAlias":"up"})"}},
       0,
       "",
       kOK + "Imported Android upload keystore for project p1 frontend android (source=imported alias=upload "
             "sha1=AB:CD).\n"},
      {"password file trimmed, keystore file as padded base64, variant form with absent alias and sha1",
       {"platform", "projects", "import-android-keystore", "p1", "--frontend-configuration-id", "android",
        "--variant-id", " trivo-live ", "--keystore-file", "{dir}/upload.jks", "--keystore-password-file",
        "{dir}/pw.txt"},
       {{"GET", "/my/projects", kProjects}, {"PUT", kKeystorePath, R"({"source":"imported"})"}},
       {{"GET", "/my/projects"},
        {"PUT", kKeystorePath,
         R"({"frontendConfigurationId":"android","variantId":"trivo-live","keystoreBase64":"/wAB/g==",)"
         R"("keystorePassword":"s3cret"})"}},
       0,
       "",
       kOK + "Imported Android upload keystore for project p1 variant trivo-live (source=imported alias= sha1=).\n",
       {{"upload.jks", binary}, {"pw.txt", "  s3cret\n"}}},
      {"the options win over the files, which are never read",
       {"platform", "projects", "import-android-keystore", "p1", "--frontend-configuration-id", "android",
        "--keystore-base64", "QUJD", "--keystore-file", "{dir}/missing.jks", "--keystore-password", "pw",
        "--keystore-password-file", "{dir}/missing.txt", "--json"},
       {{"GET", "/my/projects", kProjects}, {"PUT", kKeystorePath, kKeystoreAnswer}},
       {{"GET", "/my/projects"},
        {"PUT", kKeystorePath, R"({"frontendConfigurationId":"android","keystoreBase64":"QUJD","keystorePassword":"pw"})"}},
       0,
       "{\n  \"source\": \"imported\",\n  \"alias\": \"upload\",\n  \"sha1\": \"AB:CD\"\n}\n",
       ""},
      {"a blank inline password falls back to the file",
       {"platform", "projects", "import-android-keystore", "p1", "--frontend-configuration-id", "android",
        "--keystore-base64", "QUJD", "--keystore-password", "  ", "--keystore-password-file", "{dir}/pw.txt"},
       {{"GET", "/my/projects", kProjects}, {"PUT", kKeystorePath, kKeystoreAnswer}},
       {{"GET", "/my/projects"},
        {"PUT", kKeystorePath, R"({"frontendConfigurationId":"android","keystoreBase64":"QUJD","keystorePassword":"f"})"}},
       0,
       "",
       kOK + "Imported Android upload keystore for project p1 frontend android (source=imported alias=upload "
             "sha1=AB:CD).\n",
       {{"pw.txt", "f\n"}}},
      {"the project is resolved before the options are checked",
       {"platform", "projects", "import-android-keystore", "nope"},
       {{"GET", "/my/projects", kProjects}, {"GET", "/my/organizations/o1/projects", kProjects}},
       {{"GET", "/my/projects"}, {"GET", "/my/organizations/o1/projects"}},
       1,
       "",
       kErr + "project \"nope\" not found\n"},
      {"a blank frontend configuration id",
       {"platform", "projects", "import-android-keystore", "p1", "--frontend-configuration-id", " ",
        "--keystore-base64", "QUJD", "--keystore-password", "pw"},
       {{"GET", "/my/projects", kProjects}},
       {{"GET", "/my/projects"}},
       1,
       "",
       kErr + "--frontend-configuration-id is required (e.g. android)\n"},
      {"the password is checked before the keystore",
       {"platform", "projects", "import-android-keystore", "p1", "--frontend-configuration-id", "android"},
       {{"GET", "/my/projects", kProjects}},
       {{"GET", "/my/projects"}},
       1,
       "",
       kErr + "--keystore-password or --keystore-password-file is required\n"},
      {"a password file of blanks",
       {"platform", "projects", "import-android-keystore", "p1", "--frontend-configuration-id", "android",
        "--keystore-password-file", "{dir}/pw.txt", "--keystore-base64", "QUJD"},
       {{"GET", "/my/projects", kProjects}},
       {{"GET", "/my/projects"}},
       1,
       "",
       kErr + "--keystore-password or --keystore-password-file is required\n",
       {{"pw.txt", " \n\t"}}},
      {"an unreadable password file",
       {"platform", "projects", "import-android-keystore", "p1", "--frontend-configuration-id", "android",
        "--keystore-password-file", "{dir}/missing.txt"},
       {{"GET", "/my/projects", kProjects}},
       {{"GET", "/my/projects"}},
       1,
       "",
       kErr + "keystore password file: open {dir}/missing.txt: " + support::FileNotFoundText() + "\n"},
      {"no keystore",
       {"platform", "projects", "import-android-keystore", "p1", "--frontend-configuration-id", "android",
        "--keystore-password", "pw", "--keystore-base64", "  "},
       {{"GET", "/my/projects", kProjects}},
       {{"GET", "/my/projects"}},
       1,
       "",
       kErr + "--keystore-file or --keystore-base64 is required\n"},
      {"an unreadable keystore file",
       {"platform", "projects", "import-android-keystore", "p1", "--frontend-configuration-id", "android",
        "--keystore-password", "pw", "--keystore-file", "{dir}/missing.jks"},
       {{"GET", "/my/projects", kProjects}},
       {{"GET", "/my/projects"}},
       1,
       "",
       kErr + "keystore file: open {dir}/missing.jks: " + support::FileNotFoundText() + "\n"},
  });
}

const std::string kLoadTestsPath = "/my/projects/p1/load-tests";
const std::string kRun =
    R"({"id":"r1","projectId":"p1","environment":"dev","scenario":"checkout","status":"queued",)"
    R"("startedAt":"2024-01-01T00:00:00Z","hasReport":true,"pipelineWebUrl":"https://ci/p/7"})";

TEST(PlatformProjects, LoadTests) {
  const std::string overview =
      R"({"scenarios":[{"id":"checkout","profile":"load","title":"Checkout"},{"id":"home","profile":"smoke","title":"Home"}],)"
      R"("runs":[{"id":"r1","environment":"dev","scenario":"checkout","status":"passed","startedAt":"2024-01-01T00:00:00Z"}]})";
  auto start = [&](std::vector<std::string> extra, std::string body) {
    std::vector<std::string> argv{"platform", "projects", "load-tests", "start", "p1"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    return Case{"start " + body,
                argv,
                {{"GET", "/my/projects", kProjects}, {"POST", kLoadTestsPath, kRun}},
                {{"GET", "/my/projects"}, {"POST", kLoadTestsPath, body}},
                0,
                "r1\tcheckout\tqueued\t2024-01-01T00:00:00Z\nhttps://ci/p/7\n",
                ""};
  };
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
  auto r = b.Run({"platform", "projects", "load-tests", "start", "p1", "--profile", "smoke"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("smoke"), std::string::npos) << r.err;
  EXPECT_TRUE(b.server.Requests().empty());
}

TEST(PlatformProjects, DemoJSON) {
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
    support::WriteFile(b.dir / "demo.json", std::string(20000, 'x'), 0600);
    const std::string typed = b.dir.Str() + "//demo.json";
    auto r = b.Run({"platform", "projects", "demo-json", "--output", typed});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, kOK + "Wrote demo JSON to " + typed + ".\n");
    EXPECT_EQ(support::ReadFile(b.dir / "demo.json"), *full + "\n");
  }
  {
    SCOPED_TRACE("a folder that does not exist");
    Backend b(false);
    const std::string path = (b.dir / "no" / "demo.json").string();
    auto r = b.Run({"platform", "projects", "demo-json", "-o", path});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, kErr + "open " + path + ": " + support::FolderNotFoundText() + "\n");
  }
}

// What demo-json writes is a valid create file: the demo project is created with the current user as maintainer.
TEST(PlatformProjects, DemoJSONFeedsCreate) {
  Backend b;
  const std::string path = (b.dir / "demo.json").string();
  ASSERT_EQ(b.Run({"platform", "projects", "demo-json", "--minimal", "-o", path}).status, 0);
  b.server.Script("GET", "/auth/me", 200, kMe);
  b.server.Script("POST", kCreatePath, 200, R"({"project":{"id":"p5","name":"Demo Project"}})");
  auto r = b.Run({"platform", "projects", "create", "--from-json", path});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, kOK + "Created project Demo Project (p5).\n");
  auto log = b.server.Requests();
  ASSERT_EQ(log.size(), 2u);
  auto expected = projectspec::DemoCreateRequest(true);
  expected.memberships.push_back({"u1", "maintainer"});
  EXPECT_EQ(log[1].body, json::Marshal(expected, json::WriteOptions{0, false}));
}

// Through the built program: the document and its final newline reach the real standard output.
TEST(PlatformProjects, DemoJSONThroughTheBinary) {
  if (support::VelBinary().empty()) GTEST_SKIP() << "VEL_BINARY not set";
  support::TempHome home;
  auto r = support::RunVel({"platform", "projects", "demo-json", "--minimal"}, home);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, *projectspec::DemoJSON(true) + "\n");
  EXPECT_EQ(r.err, "");
}

}  // namespace
}  // namespace vel::cmd::projectstest
