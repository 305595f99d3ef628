// Project, demo template, keystore and load-test tools: what each call sends
// and what the agent gets back.
#include <filesystem>
#include <string>
#include <vector>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "projectspec/projectspec.h"
#include "support/support.h"
#include "tool_fixture.h"

// A namespace of its own: the files of a test target compile together.
namespace vel::mcp::testing::project_tools {
namespace {

using ProjectToolsTest = ToolFixture;

// Backend record for p1 carrying a key the tools do not know; kProjectOut shows that key dropped.
const char* kProjectIn = R"({"id":"p1","name":"Shop","slug":"shop","hostingMode":"none","accessLevel":"maintainer",)"
                         R"("createdAt":"2025-01-01","organizationSlug":"acme","unknown":true})";
// The record as the tools answer it: a fixed key order, null for each absent optional value, an
// empty string for an absent gitlabGroupPath, and no unknown keys.
const char* kProjectOut = R"({"id":"p1","name":"Shop","slug":"shop","description":null,"iconUrl":null,)"
                          R"("gitlabGroupId":null,"gitlabGroupPath":"","hostingMode":"none","accessLevel":"maintainer",)"
                          R"("createdAt":"2025-01-01","organizationSlug":"acme","sentryUrl":null,"phpmyadminUrl":null,)"
                          R"("nonProdBaseDomain":null})";
// Two projects share the slug shop in different organizations, acme and other, so a bare slug is
// ambiguous across /my/projects. p2 also lacks most fields, which come out as empty strings or
// null in the list case.
const std::string kProjectsIn = std::string("[") + kProjectIn +
                                R"(,{"id":"p2","name":"Blog","slug":"shop","organizationSlug":"other"}])";
// Answer of /auth/me; create takes its id u1 as the default maintainer.
const char* kMeAnswer = R"({"id":"u1","username":"ada","email":"ada@example.com","name":"Ada"})";
// Create posts here, under the current organization org-1.
const char* kCreatePath = "/my/organizations/org-1/projects/create-project";
// Envelope with a sync record, which yields a pending provisioning block; kEnvelopeIdle below has
// none and yields an idle one.
const std::string kEnvelope =
    std::string(R"({"project":)") + kProjectIn + R"(,"sync":{"branch":"main","commitId":"c1","pipelineId":9}})";
const std::string kEnvelopeIdle = std::string(R"({"project":)") + kProjectIn + "}";

// Builds the expected answer to a project change: kProjectOut plus a provisioning block for p1.
// Pending carries entityLabel Shop, the given phase and the preparing message; idle carries phase
// none and no label. For example Changed("updating", false) ends in
// "state":"idle","phase":"none","message":"No active setup." and the kNow time, whatever phase is
// passed.
std::string Changed(const char* phase, bool pending) {
  return std::string(R"({"project":)") + kProjectOut +
         R"(,"provisioning":{"subject":"project","entityId":"p1",)" +
         (pending ? R"("entityLabel":"Shop","state":"pending","phase":")" + std::string(phase) +
                        R"(","message":"We are preparing the update.",)"
                  : std::string(R"("state":"idle","phase":"none","message":"No active setup.",)")) +
         R"("updatedAt":")" + kNow + R"("}})";
}

// Scripted /my/projects answer. Tools that take a project reference list these first. An id or an
// org/slug pair resolves from this list alone, while a bare reference that matches no id goes on
// to the current organization's list, as the load-test and keystore cases show.
const Scripted kListed{"GET", "/my/projects", 200, kProjectsIn};
// The matching request, which each of those cases expects first.
const Sent kListSent{"GET", "/my/projects", ""};

// Unlike the tools that take a project reference, platform_projects_get searches only the current
// organization's list and matches ids only: shop, though a slug there, is not found.
TEST_F(ProjectToolsTest, ProjectCallsReachTheBackendAndAnswerTheRecords) {
  // Create drops empty texts. With no memberships, or an empty list, it first asks /auth/me and
  // sends that user as maintainer; a failed lookup stops before the POST, and given memberships
  // skip the lookup. The full composition shows the request in the tool's own key order,
  // deploymentMode last and the null webEnabled left out. Update sends only what is given, so an
  // id alone gives {}, and a 204 delete yields an idle block.
  RunCases({
      {"list", "platform_projects_list", "{}", {kListed}, {kListSent}, false,
       std::string("[") + kProjectOut +
           R"(,{"id":"p2","name":"Blog","slug":"shop","description":null,"iconUrl":null,"gitlabGroupId":null,)"
           R"("gitlabGroupPath":"","hostingMode":"","createdAt":"","organizationSlug":"other","sentryUrl":null,)"
           R"("phpmyadminUrl":null,"nonProdBaseDomain":null}])"},
      {"get looks the id up in the current organization", "platform_projects_get", R"({"projectId":"p1"})",
       {{"GET", "/my/organizations/org-1/projects", 200, kProjectsIn}},
       {{"GET", "/my/organizations/org-1/projects", ""}},
       false,
       kProjectOut},
      {"get takes ids only, never slugs", "platform_projects_get", R"({"projectId":"shop"})",
       {{"GET", "/my/organizations/org-1/projects", 200, kProjectsIn}},
       {{"GET", "/my/organizations/org-1/projects", ""}},
       true,
       R"(project "shop" not found)"},
      {"create without memberships makes the current user maintainer, only given texts", "platform_projects_create",
       R"({"name":"Shop","slug":"","description":"","sentryUrl":""})",
       {{"GET", "/auth/me", 200, kMeAnswer}, {"POST", kCreatePath, 201, kEnvelope}},
       {{"GET", "/auth/me", ""},
        {"POST", kCreatePath, R"({"name":"Shop","memberships":[{"userId":"u1","accessLevel":"maintainer"}]})"}},
       false,
       Changed("creating", true)},
      {"create with an explicit empty list does the same", "platform_projects_create",
       R"({"name":"Shop","memberships":[]})",
       {{"GET", "/auth/me", 200, kMeAnswer}, {"POST", kCreatePath, 201, kEnvelopeIdle}},
       {{"GET", "/auth/me", ""},
        {"POST", kCreatePath, R"({"name":"Shop","memberships":[{"userId":"u1","accessLevel":"maintainer"}]})"}},
       false,
       Changed("creating", false)},
      {"create with the full composition", "platform_projects_create",
       R"({"name":"Shop","slug":"shop","description":"Store","hostingMode":"customer","gitlabGroupId":"g1",)"
       R"("sshCredentialId":"s1","devSshCredentialId":"s2","dynamicSshCredentialId":"s3","smtpCredentialId":"m1",)"
       R"("appStoreCredentialId":"a1","playStoreCredentialId":"pl1","sentryUrl":"https://sentry.example.com",)"
       R"("phpmyadminUrl":"https://pma.example.com","useCustomNonProdDomain":false,)"
       R"("nonProdBaseDomain":"dev.example.com","deploymentMode":"whitelabel",)"
       R"("repositories":[{"type":"app","techStack":"flutter","name":"App","iosEnabled":true,)"
       R"("redirectDomains":["www.example.com"],"sentryEnabled":false,"webEnabled":null}],)"
       R"("memberships":[{"userId":"u9","accessLevel":"developer"}]})",
       {{"POST", kCreatePath, 201, kEnvelope}},
       {{"POST", kCreatePath,
         R"({"slug":"shop","name":"Shop","description":"Store","gitlabGroupId":"g1","hostingMode":"customer",)"
         R"("sshCredentialId":"s1","devSshCredentialId":"s2","dynamicSshCredentialId":"s3","smtpCredentialId":"m1",)"
         R"("appStoreCredentialId":"a1","playStoreCredentialId":"pl1","sentryUrl":"https://sentry.example.com",)"
         R"("phpmyadminUrl":"https://pma.example.com","useCustomNonProdDomain":false,)"
         R"("nonProdBaseDomain":"dev.example.com",)"
         R"("repositories":[{"type":"app","techStack":"flutter","name":"App","iosEnabled":true,)"
         R"("redirectDomains":["www.example.com"],"sentryEnabled":false}],)"
         R"("memberships":[{"userId":"u9","accessLevel":"developer"}],"deploymentMode":"whitelabel"})"}},
       false,
       Changed("creating", true)},
      {"create stops at a failed user lookup", "platform_projects_create", R"({"name":"Shop"})",
       {{"GET", "/auth/me", 500, "down"}},
       {{"GET", "/auth/me", ""}},
       true,
       "auth/me HTTP 500: down"},
      {"update with only the id sends an empty request", "platform_projects_update", R"({"projectId":"p1"})",
       {{"PATCH", "/my/projects/p1/update-project", 200, kEnvelope}},
       {{"PATCH", "/my/projects/p1/update-project", "{}"}},
       false,
       Changed("updating", true)},
      {"update passes memberships on and asks nobody for a default", "platform_projects_update",
       R"({"projectId":"p1","name":"Shop","useCustomNonProdDomain":true,)"
       R"("memberships":[{"userId":"u2","accessLevel":"maintainer"}]})",
       {{"PATCH", "/my/projects/p1/update-project", 200, kEnvelopeIdle}},
       {{"PATCH", "/my/projects/p1/update-project",
         R"({"name":"Shop","useCustomNonProdDomain":true,"memberships":[{"userId":"u2","accessLevel":"maintainer"}]})"}},
       false,
       Changed("updating", false)},
      {"delete reports the started removal under the given id", "platform_projects_delete",
       R"({"projectId":"p1","confirm":true})",
       {{"DELETE", "/my/projects/p1/delete-project", 200,
         R"({"deleted":true,"projectId":"p1","sync":{"branch":"main","commitId":"c","pipelineId":4}})"}},
       {{"DELETE", "/my/projects/p1/delete-project", ""}},
       false,
       std::string(R"({"deleted":true,"projectId":"p1","provisioning":{"subject":"project","entityId":"p1",)"
                   R"("state":"pending","phase":"deleting","message":"We are preparing the update.","updatedAt":")") +
           kNow + R"("}})"},
      {"delete without a pipeline is idle", "platform_projects_delete", R"({"projectId":"p1","confirm":true})",
       {{"DELETE", "/my/projects/p1/delete-project", 204, ""}},
       {{"DELETE", "/my/projects/p1/delete-project", ""}},
       false,
       std::string(R"({"deleted":true,"projectId":"p1","provisioning":{"subject":"project","entityId":"p1",)"
                   R"("state":"idle","phase":"none","message":"No active setup.","updatedAt":")") +
           kNow + R"("}})"},
  });
}

// The repository and membership entries are records of their own: the
// library refuses a call that breaks their schema before the handler runs.
TEST_F(ProjectToolsTest, NestedEntriesAreCheckedBeforeAnyRequest) {
  // Each case has a name for SCOPED_TRACE, then the tool and an argument set its schema refuses.
  struct Case {
    const char* name;
    const char* tool;
    const char* args;
  };
  // Covers a missing required nested member, an undeclared nested member, a flag of the wrong
  // type, a missing accessLevel, and members the tool does not declare at all: slug on update and
  // whitelabelVariants on create.
  const Case cases[] = {
      {"repository without techStack", "platform_projects_create",
       R"({"name":"Shop","repositories":[{"type":"app","name":"App"}]})"},
      {"repository with an undeclared member", "platform_projects_create",
       R"({"name":"Shop","repositories":[{"type":"app","techStack":"flutter","name":"App","colour":"red"}]})"},
      {"repository flag of the wrong type", "platform_projects_update",
       R"({"projectId":"p1","repositories":[{"type":"app","techStack":"flutter","name":"App","iosEnabled":"yes"}]})"},
      {"membership without accessLevel", "platform_projects_update",
       R"({"projectId":"p1","memberships":[{"userId":"u1"}]})"},
      {"no slug on update", "platform_projects_update", R"({"projectId":"p1","slug":"new"})"},
      {"white-label members are not offered", "platform_projects_create", R"({"name":"Shop","whitelabelVariants":[]})"},
  };
  // Nothing is scripted, so any request reaching the stub would show up in the log checked at the
  // end.
  support::HttpStub backend;
  WithServer(backend, [&](auto& d) {
    for (const Case& c : cases) {
      // Adds the case name to every failure reported inside this loop iteration.
      SCOPED_TRACE(c.name);
      Answer a = Call(d, c.tool, c.args);
      EXPECT_TRUE(a.isError);
      // A starts-with check: rfind from position 0 can only match there.
      EXPECT_EQ(a.text.rfind("validating \"arguments\": ", 0), 0u) << a.text;
    }
  });
  // Checked after the server is gone, so every call has finished.
  EXPECT_TRUE(Log(backend).empty());
}

// The demo JSON is built without the backend: no requests are scripted or expected, and the API
// key is removed from the environment first.
TEST_F(ProjectToolsTest, DemoTemplateNeedsNoCredentials) {
  proc_.env.erase("VEL_API_KEY");
  // The expected text is the projectspec demo request written compactly with indent 0, with
  // minimal passed on as its flag; the tool's answer must match it exactly.
  RunCases({
      {"full", "platform_projects_demo_json", "{}", {}, {}, false,
       json::Marshal(projectspec::DemoCreateRequest(false), {.indent = 0})},
      {"minimal", "platform_projects_demo_json", R"({"minimal":true})", {}, {}, false,
       json::Marshal(projectspec::DemoCreateRequest(true), {.indent = 0})},
  });
}

// A path as a JSON text, quotes included (a Windows path holds backslashes).
std::string Quoted(const std::string& path) { return json::Write(json::Value(path)); }

// Import is a PUT to this path of the resolved project p1, whether the reference was p1 or
// acme/shop.
const char* kKeystorePath = "/my/projects/p1/android-keystores";
// The tool answers the backend's record unchanged, so kKeystoreOut repeats it.
const char* kKeystoreAnswer = R"({"source":"imported","alias":"upload","sha1":"AA:BB"})";
const char* kKeystoreOut = R"({"source":"imported","alias":"upload","sha1":"AA:BB"})";

// Files in a temporary folder feed the cases: a small binary keystore, a padded password file,
// keystores at and just over the 1 MiB limit, a path never created and a blank password file.
TEST_F(ProjectToolsTest, KeystoreImport) {
  support::TempDir dir;
  const std::string keystoreFile = (dir / "upload.jks").string();
  // Five bytes including a NUL, so the length is given explicitly instead of stopping at the first
  // zero byte; their base64 is the AP9KS1M= expected below.
  support::WriteFile(keystoreFile, std::string("\x00\xff" "JKS", 5));
  const std::string passwordFile = (dir / "password.txt").string();
  // The surrounding spaces and newline are trimmed, so the request carries from-file.
  support::WriteFile(passwordFile, "  from-file \n");
  const std::string exactLimit = (dir / "limit.jks").string();
  // 1 << 20 is 1048576 bytes, exactly the limit; this file is accepted.
  support::WriteFile(exactLimit, std::string(1 << 20, 'k'));
  const std::string overLimit = (dir / "big.jks").string();
  // One byte over the limit; refused with "larger than 1048576 bytes".
  support::WriteFile(overLimit, std::string((1 << 20) + 1, 'k'));
  // Never created, so a case that reads this path fails; cases whose inline values must win point
  // their files here.
  const std::string missing = (dir / "missing").string();
  // Only whitespace, so once trimmed the file yields no password at all.
  support::WriteFile(dir / "blank", " \n\t");
  std::vector<std::string> keep;  // argument texts outlive the cases
  // Each call stores the text in keep and hands back its c_str for a case's arguments.
  auto args = [&](const std::string& s) { return keep.emplace_back(s).c_str(); };
  // Reserved before any args call so emplace_back never reallocates; moving the strings could
  // relocate short ones held inline and leave earlier c_str pointers dangling. Eight cases add
  // texts, within the sixteen reserved.
  keep.reserve(16);
  // (1 << 20) / 3 is 349525 whole groups of kkk, covering 1048575 bytes and leaving one, which is
  // encoded with padding; 349526 groups of four characters give 1398104 characters.
  const std::string limitBase64 = [] {
    std::string b;
    // 1 MiB of "k" in base64: "a2tr" for every three bytes, then "aw==" for the last one.
    for (int i = 0; i < (1 << 20) / 3; ++i) b += "a2tr";
    return b + "aw==";
  }();

  // Inline values are trimmed and win over files, so the missing paths beside them are never read,
  // and an empty variantId is left out. The project is resolved first, acme/shop through
  // /my/projects. The password is checked before the keystore, and both only after the project is
  // found. That is why the unknown project, whose keystoreFile is a folder, fails on the lookup
  // rather than on the read.
  RunCases({
      {"inline values trimmed, the files not read", "platform_projects_import_android_keystore",
       args(R"({"projectId":"p1","frontendConfigurationId":" fc1 ","variantId":"","keystoreBase64":" QUJD ",)"
            R"("keystoreFile":)" + Quoted(missing) + R"(,"keystorePassword":" pw ","keystorePasswordFile":)" +
            Quoted(missing) + R"(,"keyPassword":" kp ","keyAlias":" upload "})"),
       {kListed, {"PUT", kKeystorePath, 200, kKeystoreAnswer}},
       {kListSent,
        {"PUT", kKeystorePath,
         R"({"frontendConfigurationId":"fc1","keystoreBase64":"QUJD","keystorePassword":"pw","keyPassword":"kp",)"
         R"("keyAlias":"upload"})"}},
       false,
       kKeystoreOut},
      {"both from files, resolved by slug and variant", "platform_projects_import_android_keystore",
       args(R"({"projectId":"acme/shop","frontendConfigurationId":"fc1","variantId":"v1","keystoreFile":)" +
            Quoted(keystoreFile) + R"(,"keystorePasswordFile":)" + Quoted(passwordFile) + R"(})"),
       {kListed, {"PUT", kKeystorePath, 200, kKeystoreAnswer}},
       {kListSent,
        {"PUT", kKeystorePath,
         R"({"frontendConfigurationId":"fc1","variantId":"v1","keystoreBase64":"AP9KS1M=",)"
         R"("keystorePassword":"from-file"})"}},
       false,
       kKeystoreOut},
      {"a keystore of exactly 1 MiB is read", "platform_projects_import_android_keystore",
       args(R"({"projectId":"p1","frontendConfigurationId":"fc1","keystoreFile":)" + Quoted(exactLimit) +
            R"(,"keystorePassword":"pw"})"),
       {kListed, {"PUT", kKeystorePath, 200, kKeystoreAnswer}},
       {kListSent,
        {"PUT", kKeystorePath,
         R"({"frontendConfigurationId":"fc1","keystoreBase64":")" + limitBase64 + R"(","keystorePassword":"pw"})"}},
       false,
       kKeystoreOut},
      {"no password: refused after the project, even without a keystore",
       "platform_projects_import_android_keystore",
       R"({"projectId":"p1","frontendConfigurationId":"fc1","keystorePassword":"  ","keystorePasswordFile":" "})",
       {kListed}, {kListSent}, true, "keystorePassword or keystorePasswordFile is required"},
      {"no keystore", "platform_projects_import_android_keystore",
       R"({"projectId":"p1","frontendConfigurationId":"fc1","keystorePassword":"pw","keystoreBase64":" "})",
       {kListed}, {kListSent}, true, "keystoreFile or keystoreBase64 is required"},
      {"a password file that empties to nothing", "platform_projects_import_android_keystore",
       args(R"({"projectId":"p1","frontendConfigurationId":"fc1","keystoreBase64":"QUJD","keystorePasswordFile":)" +
            Quoted((dir / "blank").string()) + R"(})"),
       {kListed}, {kListSent}, true, "keystorePassword or keystorePasswordFile is required"},
#ifndef _WIN32
      // Worded by the system.
      {"a missing keystore file", "platform_projects_import_android_keystore",
       args(R"({"projectId":"p1","frontendConfigurationId":"fc1","keystorePassword":"pw","keystoreFile":)" +
            Quoted(missing) + "}"),
       {kListed}, {kListSent}, true, "keystore file: open " + missing + ": no such file or directory"},
      {"a folder is no keystore", "platform_projects_import_android_keystore",
       args(R"({"projectId":"p1","frontendConfigurationId":"fc1","keystorePassword":"pw","keystoreFile":)" +
            Quoted(dir.Str()) + R"(})"),
       {kListed}, {kListSent}, true, "keystore file: read " + dir.Str() + ": not a regular file"},
#endif
      {"a keystore over 1 MiB is refused", "platform_projects_import_android_keystore",
       args(R"({"projectId":"p1","frontendConfigurationId":"fc1","keystorePassword":"pw","keystoreFile":)" +
            Quoted(overLimit) + R"(})"),
       {kListed}, {kListSent}, true, "keystore file: read " + overLimit + ": larger than 1048576 bytes"},
#ifndef _WIN32
      {"an endless device is no password file", "platform_projects_import_android_keystore",
       R"({"projectId":"p1","frontendConfigurationId":"fc1","keystoreBase64":"QUJD","keystorePasswordFile":"/dev/zero"})",
       {kListed}, {kListSent}, true, "keystore password file: read /dev/zero: not a regular file"},
#endif
      {"an unknown project reads no file", "platform_projects_import_android_keystore",
       args(R"({"projectId":"nope","frontendConfigurationId":"fc1","keystoreFile":)" + Quoted(dir.Str()) + R"(})"),
       {kListed, {"GET", "/my/organizations/org-1/projects", 200, kProjectsIn}},
       {kListSent, {"GET", "/my/organizations/org-1/projects", ""}}, true, R"(project "nope" not found)"},
  });
}

#ifndef _WIN32
// A pipe in the password file's place is refused at once, without waiting for a writer.
TEST_F(ProjectToolsTest, KeystorePasswordPipeIsRefusedWithoutWaiting) {
  support::TempDir dir;
  const std::string fifo = (dir / "password").string();
  // Mode 0600 limits the pipe to its owner. A blocking open for reading would wait until some
  // writer opens it, which never happens in this test.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // The temporary argument string lives until the end of this full expression, so its c_str stays
  // valid while RunCases runs.
  RunCases({
      {"pipe", "platform_projects_import_android_keystore",
       (R"({"projectId":"p1","frontendConfigurationId":"fc1","keystoreBase64":"QUJD","keystorePasswordFile":)" +
        Quoted(fifo) + "}")
           .c_str(),
       {kListed}, {kListSent}, true, "keystore password file: read " + fifo + ": not a regular file"},
  });
}
#endif

// Backend record of a load-test run, with a numeric pipelineId and no metrics.
const char* kRunIn = R"({"id":"r1","projectId":"p1","pipelineId":31,"environment":"dev","scenario":"home",)"
                     R"("profile":"smoke","status":"pending","startedAt":"2025-02-01T00:00:00Z"})";
// The run as answered: a fixed key order, null for each absent metric and link, and hasReport
// false when absent.
const char* kRunOut = R"({"id":"r1","projectId":"p1","pipelineId":31,"pipelineWebUrl":null,"environment":"dev",)"
                      R"("dynamicSlug":null,"scenario":"home","profile":"smoke","status":"pending","vus":null,)"
                      R"("duration":null,"p95Ms":null,"httpReqFailedRate":null,"httpReqs":null,)"
                      R"("requestsPerSecond":null,"passed":null,"errorMessage":null,)"
                      R"("startedAt":"2025-02-01T00:00:00Z","finishedAt":null,"hasReport":false})";
// Load-test collection of p1; single runs sit under it by id.
const char* kLoadTests = "/my/projects/p1/load-tests";

// Each case that takes a project reference lists /my/projects first; the bare slug shop, ambiguous
// there, is resolved in the current organization's list.
TEST_F(ProjectToolsTest, LoadTests) {
  // vus 0 is left out and dev needs no confirmation. Only the exact text prod requires confirmProd
  // true, refused before any request when it is absent or false, while PROD is sent for the
  // backend to reject. A blank reference asks nothing, but acme/ is refused after the listing.
  // includeReport reads the report path and answers its run, with absent fields as 0, empty
  // strings or null and reportHtml and summaryJson added.
  RunCases({
      {"list by slug of the current organization", "platform_projects_load_tests_list", R"({"projectId":"shop"})",
       {kListed, {"GET", "/my/organizations/org-1/projects", 200, std::string("[") + kProjectIn + "]"},
        {"GET", kLoadTests, 200,
         R"({"scenarios":[{"id":"home","title":"Home","file":"home.js","profile":"smoke","defaultVus":5,"prodAllowed":true}],"runs":null})"}},
       {kListSent, {"GET", "/my/organizations/org-1/projects", ""}, {"GET", kLoadTests, ""}},
       false,
       R"({"scenarios":[{"id":"home","title":"Home","file":"home.js","profile":"smoke","defaultVus":5,"prodAllowed":true}],"runs":null})"},
      {"list of an invalid reference", "platform_projects_load_tests_list", R"({"projectId":"acme/ "})", {kListed},
       {kListSent}, true, R"(invalid project reference "acme/" (expected org/project))"},
      {"list of a blank reference asks nothing", "platform_projects_load_tests_list", R"({"projectId":"  "})", {}, {},
       true, "project reference is required"},
      {"start against dev with vus 0 sends neither vus nor a confirmation", "platform_projects_load_tests_start",
       R"({"projectId":"p1","environment":"dev","vus":0})",
       {kListed, {"POST", kLoadTests, 201, kRunIn}},
       {kListSent, {"POST", kLoadTests, R"({"environment":"dev"})"}},
       false,
       kRunOut},
      {"start with every member", "platform_projects_load_tests_start",
       R"({"projectId":"p1","environment":"dynamic","scenario":"home","profile":"load","vus":25,"duration":"2m",)"
       R"("dynamicSlug":"feature-x"})",
       {kListed, {"POST", kLoadTests, 201, kRunIn}},
       {kListSent,
        {"POST", kLoadTests,
         R"({"environment":"dynamic","scenario":"home","profile":"load","vus":25,"duration":"2m","dynamicSlug":"feature-x"})"}},
       false,
       kRunOut},
      {"start against prod confirmed", "platform_projects_load_tests_start",
       R"({"projectId":"p1","environment":"prod","confirmProd":true})",
       {kListed, {"POST", kLoadTests, 201, kRunIn}},
       {kListSent, {"POST", kLoadTests, R"({"environment":"prod","confirmProd":true})"}},
       false,
       kRunOut},
      {"start against prod without the confirmation is refused before any request",
       "platform_projects_load_tests_start", R"({"projectId":"p1","environment":"prod"})", {}, {}, true,
       "production load tests require confirmProd=true"},
      {"start against prod with confirmProd false is refused too", "platform_projects_load_tests_start",
       R"({"projectId":"p1","environment":"prod","confirmProd":false})", {}, {}, true,
       "production load tests require confirmProd=true"},
      {"other spellings go unconfirmed, for the backend to judge", "platform_projects_load_tests_start",
       R"({"projectId":"p1","environment":"PROD"})",
       {kListed, {"POST", kLoadTests, 400, "unknown environment"}},
       {kListSent, {"POST", kLoadTests, R"({"environment":"PROD"})"}},
       true,
       "platform API HTTP 400: unknown environment"},
      {"get without the report", "platform_projects_load_tests_get", R"({"projectId":"p1","runId":"r1"})",
       {kListed, {"GET", "/my/projects/p1/load-tests/r1", 200, kRunIn}},
       {kListSent, {"GET", "/my/projects/p1/load-tests/r1", ""}},
       false,
       kRunOut},
      {"get with the report uses the report and answers the run", "platform_projects_load_tests_get",
       R"({"projectId":"p1","runId":"r1","includeReport":true})",
       {kListed,
        {"GET", "/my/projects/p1/load-tests/r1/report", 200,
         R"({"run":{"id":"r1","projectId":"p1","environment":"dev","status":"success","hasReport":true,)"
         R"("reportHtml":"<html></html>","summaryJson":"{}"}})"}},
       {kListSent, {"GET", "/my/projects/p1/load-tests/r1/report", ""}},
       false,
       R"({"id":"r1","projectId":"p1","pipelineId":0,"pipelineWebUrl":null,"environment":"dev","dynamicSlug":null,)"
       R"("scenario":"","profile":"","status":"success","vus":null,"duration":null,"p95Ms":null,)"
       R"("httpReqFailedRate":null,"httpReqs":null,"requestsPerSecond":null,"passed":null,"errorMessage":null,)"
       R"("startedAt":"","finishedAt":null,"hasReport":true,"reportHtml":"<html></html>","summaryJson":"{}"})"},
      {"delete answers the run id", "platform_projects_load_tests_delete",
       R"({"projectId":"p1","runId":"r1","confirm":true})",
       {kListed, {"DELETE", "/my/projects/p1/load-tests/r1", 204, ""}},
       {kListSent, {"DELETE", "/my/projects/p1/load-tests/r1", ""}},
       false,
       R"({"deleted":true,"id":"r1"})"},
      {"delete of an unknown project", "platform_projects_load_tests_delete",
       R"({"projectId":"other/shop2","runId":"r1","confirm":true})", {kListed}, {kListSent}, true,
       R"(project "other/shop2" not found)"},
  });
}

}  // namespace
}  // namespace vel::mcp::testing::project_tools
