/*
 * Tests how the velapi Client turns operations into HTTP requests and how it reads the answers,
 * using a FakeServer in place of the platform API. Each test scripts answers per method and path
 * first, then builds a client that uses an API key and points at that server. It runs operations,
 * then checks the requests the server recorded, the parsed records, or the exact error messages.
 * The number of Script calls for a path matches the number of requests that path gets in the test.
 * Always serves a path however often it is asked. The cases cover request encoding, id checks that
 * stop a call before it is sent, lookups built from listings, answer shapes, load-test report
 * forms, the GetProject fallback and the order ResolveProject uses.
 */
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <string>

#include "auth/credentials.h"
#include "core/context.h"
#include "support/credentials.h"
#include "support/fake_server.h"
#include "support/http_stub.h"
#include "velapi/client.h"
#include "velapi/records_account.h"
#include "velapi/records_computers.h"
#include "velapi/records_credentials.h"
#include "velapi/records_loadtests.h"
#include "velapi/records_organizations.h"
#include "velapi/records_projects.h"
#include "velapi/records_provisioning.h"
#include "velapi/records_workspaces.h"

namespace vel::velapi {
namespace {

using support::FakeServer;

// Builds a client whose backend URL is the fake server, with a fixed API key and the organization
// "org1" by default. Organization-scoped operations called without an organization therefore
// expect paths containing org1, such as /my/organizations/org1/computers.
Client APIKeyClient(const FakeServer& server, std::string orgId = "org1") {
  auto c = std::make_shared<auth::StoredCredentials>();
  c->backendUrl = server.URL();
  c->apiKey = "key-1";
  c->organizationId = std::move(orgId);
  return NewClient(c, support::SessionOn(core::ProcessContext()));
}

// Runs an operation and keeps only whether it succeeded.
template <class F>
std::function<Result<void>(const Client&)> Op(F f) {
  // Copies f into the closure and drops the success value, so operations with different result
  // types fit one std::function type in a case table. Errors pass through unchanged.
  return [f](const Client& c) -> Result<void> {
    auto r = f(c);
    if (!r) return std::unexpected(r.error());
    return {};
  };
}

// Table-driven test: each case runs one operation against a fresh server and checks the method,
// the full target with its query, the exact body bytes and the Content-Type header.
TEST(Operations, MethodPathAndBody) {
  struct Case {
    const char* name;
    std::function<Result<void>(const Client&)> call;
    const char* method;
    const char* target;
    const char* body;  // exact bytes; "" for no body
    // Defaults to an empty object. Cases override it when the operation parses a particular shape,
    // such as "[]" for lists. The "not json" answers show that those operations still succeed
    // without reading the answer.
    const char* answer = "{}";
  };
  // Sets only displayName, and the expected body shows that unset fields are left out of the JSON.
  auto profileUpdate = [] {
    ComputerUpdateRequest r;
    r.displayName = "Box";
    return r;
  };
  // Paths percent-encode ids: "c 1" becomes c%201, while ":" and "@" in "o:1@x" stay literal.
  // Query values are form-encoded, so "de CH&" becomes de+CH%26 and "a b" becomes a+b. A locale of
  // " de " is trimmed, and a blank locale drops the query entirely. Both rotate-root-password
  // calls send "{}" rather than no body.
  const Case cases[] = {
      {"GetAccountProfile", Op([](const Client& c) { return c.GetAccountProfile(); }), "GET", "/my/account/profile",
       ""},
      {"GetCompliancePack trims the locale", Op([](const Client& c) { return c.GetCompliancePack(" de "); }), "GET",
       "/platform/compliance?locale=de", ""},
      {"GetCompliancePack without locale", Op([](const Client& c) { return c.GetCompliancePack("  "); }), "GET",
       "/platform/compliance", ""},
      {"GetOrganizationCompliance",
       Op([](const Client& c) { return c.GetOrganizationCompliance("o1", "de CH&"); }), "GET",
       "/my/organizations/o1/compliance?locale=de+CH%26", ""},
      {"ListComputers", Op([](const Client& c) { return c.ListComputers(); }), "GET",
       "/my/organizations/org1/computers", "", R"({"computers":[]})"},
      {"UpdateComputer", Op([&](const Client& c) { return c.UpdateComputer("c 1", profileUpdate()); }), "PATCH",
       "/my/computers/c%201/update-computer", R"({"displayName":"Box"})"},
      {"DeleteComputer", Op([](const Client& c) { return c.DeleteComputer("c1"); }),
       "DELETE", "/my/computers/c1", "", R"({"ok":true})"},
      {"CreateCredential without description or configuration",
       Op([](const Client& c) { return c.CreateCredential("o1", "ssh", "s", "n", std::nullopt, std::nullopt); }),
       "POST", "/my/organizations/o1/credentials/create-credential",
       R"({"type":"ssh","slug":"s","name":"n","configuration":null})"},
      {"CreateCredential with both",
       Op([](const Client& c) {
         // std::map orders its keys, so the configuration is written with a before b whatever
         // order the initializer uses. Without a description, the previous case leaves the field
         // out but still writes "configuration":null.
         return c.CreateCredential("o1", "smtp", "s", "n", "d", std::map<std::string, std::string>{{"b", "2"}, {"a", "1"}});
       }),
       "POST", "/my/organizations/o1/credentials/create-credential",
       R"({"type":"smtp","slug":"s","name":"n","description":"d","configuration":{"a":"1","b":"2"}})"},
      {"UpdateCredential",
       Op([](const Client& c) {
         CredentialUpdateRequest r;
         r.name = "n";
         // The slash in "c/1" is encoded as %2F, so the id stays a single path segment.
         return c.UpdateCredential("o1", "c/1", r);
       }),
       "PATCH", "/my/organizations/o1/credentials/c%2F1/update-credential", R"({"name":"n"})"},
      {"SetCredentialMonitoring off", Op([](const Client& c) { return c.SetCredentialMonitoring("o1", "c1", false); }),
       "PATCH", "/my/organizations/o1/credentials/c1/update-credential",
       R"({"configuration":{"monitorEnabled":"false"}})"},
      {"SetCredentialMonitoring on", Op([](const Client& c) { return c.SetCredentialMonitoring("o1", "c1", true); }),
       "PATCH", "/my/organizations/o1/credentials/c1/update-credential",
       R"({"configuration":{"monitorEnabled":"true"}})"},
      {"DeleteCredential", Op([](const Client& c) { return c.DeleteCredential("o1", "c1"); }), "DELETE",
       "/my/organizations/o1/credentials/c1/delete-credential", ""},
      {"GetCredentialMonitoringStats", Op([](const Client& c) { return c.GetCredentialMonitoringStats("o1", "c1"); }),
       "GET", "/my/organizations/o1/credentials/c1/monitoring-stats", ""},
      {"RotateManagedServerRootPassword",
       Op([](const Client& c) { return c.RotateManagedServerRootPassword("o1", "c1"); }), "POST",
       "/my/organizations/o1/credentials/c1/managed-server/rotate-root-password", "{}"},
      {"RotateHetznerServerRootPassword",
       Op([](const Client& c) { return c.RotateHetznerServerRootPassword("o1", "c1"); }), "POST",
       "/my/organizations/o1/credentials/c1/hetzner-cloud-server/rotate-root-password", "{}"},
      {"ListSentryProjects", Op([](const Client& c) { return c.ListSentryProjects("o1", "c1"); }), "GET",
       "/my/organizations/o1/credentials/c1/sentry/projects", "", R"({"projects":[]})"},
      {"ListServers reads the organization", Op([](const Client& c) { return c.ListServers("o1"); }), "GET",
       "/my/organizations/o1", ""},
      {"ListOrganizations", Op([](const Client& c) { return c.ListOrganizations(); }), "GET", "/my/organizations", "",
       "[]"},
      {"GetOrganization", Op([](const Client& c) { return c.GetOrganization("o:1@x"); }), "GET",
       "/my/organizations/o:1@x", ""},
      {"CreateOrganization with name only",
       Op([](const Client& c) { return c.CreateOrganization("Acme", std::nullopt, std::nullopt); }), "POST",
       "/my/organizations/create-organization", R"({"name":"Acme"})"},
      {"CreateOrganization with empty description",
       Op([](const Client& c) { return c.CreateOrganization("Acme", "acme", ""); }), "POST",
       "/my/organizations/create-organization", R"({"name":"Acme","slug":"acme","description":""})"},
      {"UpdateOrganization", Op([](const Client& c) { return c.UpdateOrganization("o1", std::nullopt, "d"); }),
       "PATCH", "/my/organizations/o1/update-organization", R"({"description":"d"})"},
      {"DeleteOrganization", Op([](const Client& c) { return c.DeleteOrganization("o1"); }), "DELETE",
       "/my/organizations/o1/delete-organization", ""},
      {"CreateInvitation", Op([](const Client& c) { return c.CreateInvitation("o1", "a@b.c", "admin"); }), "POST",
       "/my/organizations/o1/invitations/create-invitation", R"({"email":"a@b.c","role":"admin"})"},
      {"RevokeInvitation", Op([](const Client& c) { return c.RevokeInvitation("o1", "i1"); }), "DELETE",
       "/my/organizations/o1/invitations/i1/revoke-invitation", "", "not json"},
      {"UpdateMemberRole", Op([](const Client& c) { return c.UpdateMemberRole("o1", "m1", "owner"); }), "PATCH",
       "/my/organizations/o1/members/m1/update-role", R"({"role":"owner"})", "not json"},
      {"RemoveMember", Op([](const Client& c) { return c.RemoveMember("o1", "m1"); }), "DELETE",
       "/my/organizations/o1/members/m1/remove-member", "", "not json"},
      {"ListProjects", Op([](const Client& c) { return c.ListProjects(); }), "GET", "/my/projects", "", "[]"},
      {"ListOrganizationProjects", Op([](const Client& c) { return c.ListOrganizationProjects(); }), "GET",
       "/my/organizations/org1/projects", "", "[]"},
      {"CreateProject",
       Op([](const Client& c) {
         ProjectCreateRequest r;
         r.name = "Shop";
         // Each membership pair is written as an object with userId and accessLevel.
         r.memberships.push_back({"u1", "maintainer"});
         return c.CreateProject(r);
       }),
       "POST", "/my/organizations/org1/projects/create-project",
       R"({"name":"Shop","memberships":[{"userId":"u1","accessLevel":"maintainer"}]})"},
      {"UpdateProject",
       Op([](const Client& c) {
         ProjectUpdateRequest r;
         // The field is written even though it is false, so a set optional is sent whatever its
         // value.
         r.useCustomNonProdDomain = false;
         return c.UpdateProject("p1", r);
       }),
       "PATCH", "/my/projects/p1/update-project", R"({"useCustomNonProdDomain":false})"},
      {"DeleteProject", Op([](const Client& c) { return c.DeleteProject("p1"); }), "DELETE",
       "/my/projects/p1/delete-project", ""},
      {"ImportAndroidKeystore",
       Op([](const Client& c) { return c.ImportAndroidKeystore("p1", "android", "", "QUJD", "pw", "", "upload"); }),
       "PUT", "/my/projects/p1/android-keystores",
       R"({"frontendConfigurationId":"android","keystoreBase64":"QUJD","keystorePassword":"pw","keyAlias":"upload"})"},
      {"GetProjectCloneRepositories", Op([](const Client& c) { return c.GetProjectCloneRepositories("p1"); }), "GET",
       "/my/local-app/projects/p1/clone-repositories", ""},
      {"EnsureNativeAppGitToken", Op([](const Client& c) { return c.EnsureNativeAppGitToken("host-1", true); }),
       "POST", "/my/gitlab-tokens/ensure-native-app", R"({"hostname":"host-1","hasLocalToken":true})"},
      {"ListProjectLoadTests", Op([](const Client& c) { return c.ListProjectLoadTests("p1"); }), "GET",
       "/my/projects/p1/load-tests", ""},
      {"StartProjectLoadTest with everything",
       Op([](const Client& c) { return c.StartProjectLoadTest("p1", "dynamic", "api", "smoke", 10, "30s", "feat", true); }),
       "POST", "/my/projects/p1/load-tests",
       R"({"environment":"dynamic","scenario":"api","profile":"smoke","vus":10,"duration":"30s","dynamicSlug":"feat","confirmProd":true})"},
      {"StartProjectLoadTest without vus or confirmProd",
       Op([](const Client& c) { return c.StartProjectLoadTest("p1", "dev", "", "", 0, "", "", false); }), "POST",
       "/my/projects/p1/load-tests", R"({"environment":"dev"})"},
      {"GetProjectLoadTest", Op([](const Client& c) { return c.GetProjectLoadTest("p1", "r1"); }), "GET",
       "/my/projects/p1/load-tests/r1", ""},
      {"GetProjectLoadTestReport", Op([](const Client& c) { return c.GetProjectLoadTestReport("p1", "r1"); }), "GET",
       "/my/projects/p1/load-tests/r1/report", "", R"({"run":{"id":"r1"}})"},
      {"DeleteProjectLoadTest", Op([](const Client& c) { return c.DeleteProjectLoadTest("p1", "r1"); }), "DELETE",
       "/my/projects/p1/load-tests/r1", "", ""},
      {"GetProjectLastSync", Op([](const Client& c) { return c.GetProjectLastSync("p1"); }), "GET",
       "/my/projects/p1/iac/last-sync", ""},
      {"ListPendingProvisions", Op([](const Client& c) { return c.ListPendingProvisions(); }), "GET",
       "/my/iac/pending-provisions", "", "[]"},
      {"GetPipelineStatus with project ref", Op([](const Client& c) { return c.GetPipelineStatus(42, "a b"); }), "GET",
       "/my/iac-pipelines/42?projectRef=a+b", ""},
      {"GetPipelineStatus without project ref", Op([](const Client& c) { return c.GetPipelineStatus(42, ""); }),
       "GET", "/my/iac-pipelines/42", ""},
      {"ListWorkspaces", Op([](const Client& c) { return c.ListWorkspaces(); }), "GET", "/my/workspaces", "", "[]"},
      {"GetWorkspaceConnection", Op([](const Client& c) { return c.GetWorkspaceConnection("w1"); }), "GET",
       "/my/workspaces/w1/connection", ""},
      {"CreateWorkspace minimal",
       Op([](const Client& c) {
         // Nullopt project, scope and description and an empty projectIds vector are all omitted.
         // Likewise StartProjectLoadTest leaves out 0 vus, false confirmProd and empty strings,
         // and ImportAndroidKeystore leaves out its empty arguments.
         return c.CreateWorkspace(std::nullopt, "u1", "linux", std::nullopt, {}, std::nullopt);
       }),
       "POST", "/my/organizations/org1/workspaces/create-workspace", R"({"userId":"u1","flavor":"linux"})"},
      {"CreateWorkspace full",
       Op([](const Client& c) {
         return c.CreateWorkspace("p1", "u1", "windows", "multi", std::vector<std::string>{"p1", "p2"}, "d");
       }),
       "POST", "/my/organizations/org1/workspaces/create-workspace",
       R"({"projectId":"p1","userId":"u1","flavor":"windows","scope":"multi","projectIds":["p1","p2"],"description":"d"})"},
      {"UpdateWorkspace",
       Op([](const Client& c) {
         WorkspaceUpdateRequest r;
         // Zero is still written because the optional is set, which keeps it apart from an unset
         // port.
         r.desktopPort = 0;
         r.vmStarted = true;
         return c.UpdateWorkspace("w1", r);
       }),
       "PATCH", "/my/workspaces/w1/update-workspace", R"({"desktopPort":0,"vmStarted":true})"},
      {"DeleteWorkspace", Op([](const Client& c) { return c.DeleteWorkspace("w1"); }), "DELETE",
       "/my/workspaces/w1/delete-workspace", ""},
  };

  // A fresh server for each case means Requests() holds only that case's single call.
  for (const Case& c : cases) {
    FakeServer server;
    std::string target = c.target;
    // The server is scripted by path alone, so the query is cut off. For example,
    // "/platform/compliance?locale=de" is scripted as "/platform/compliance", while the full
    // target is still compared below.
    server.Script(c.method, target.substr(0, target.find('?')), 200, c.answer);
    auto r = c.call(APIKeyClient(server));
    // r.error() is evaluated only when r holds an error, so the message is printed only for
    // failing cases.
    EXPECT_TRUE(r.has_value()) << c.name << ": " << (r ? "" : r.error().Message());
    auto reqs = server.Requests();
    ASSERT_EQ(reqs.size(), 1u) << c.name;
    EXPECT_EQ(reqs[0].method, c.method) << c.name;
    EXPECT_EQ(reqs[0].target, c.target) << c.name;
    EXPECT_EQ(reqs[0].body, c.body) << c.name;
    // A JSON Content-Type is expected only when a body is sent. DELETE cases with "" expect no
    // header, and the "{}" rotate bodies expect application/json.
    EXPECT_EQ(reqs[0].Header("Content-Type"), std::string(c.body).empty() ? "" : "application/json") << c.name;
  }
}

// Checks that empty, "." and ".." ids are rejected with a message naming the kind of id.
TEST(Operations, IdsAreRefusedAsPathSegments) {
  FakeServer server;
  Client client = APIKeyClient(server);
  struct Case {
    const char* name;
    std::function<Result<void>(const Client&)> call;
    const char* error;
  };
  const Case cases[] = {
      {"empty project id", Op([](const Client& c) { return c.DeleteProject(""); }), "project id is empty"},
      {"dot run id", Op([](const Client& c) { return c.DeleteProjectLoadTest("p1", "."); }), R"(invalid run id ".")"},
      {"dot-dot credential id", Op([](const Client& c) { return c.UpdateCredential("o1", "..", {}); }),
       R"(invalid credential id "..")"},
      {"empty organization id", Op([](const Client& c) { return c.GetOrganization(""); }),
       "organization id is empty"},
  };
  for (const Case& c : cases) {
    auto r = c.call(client);
    ASSERT_FALSE(r.has_value()) << c.name;
    EXPECT_EQ(r.error().Message(), c.error) << c.name;
  }
  // No request reached the server, so every check ran before anything was sent. That is why one
  // shared server and client can serve all the cases.
  EXPECT_TRUE(server.Requests().empty());
}

// GetComputer, GetWorkspace, ListServers and GetServer are answered by fetching a listing and
// picking entries from it. Computers and workspaces are scripted twice for two lookups each, and
// o1 three times for one ListServers call and two GetServer calls.
TEST(Operations, ComposedLookups) {
  FakeServer server;
  for (int i = 0; i < 2; ++i) {
    server.Script("GET", "/my/organizations/org1/computers", 200, R"({"computers":[{"id":"c1"},{"id":"c2","displayName":"two"}]})");
    server.Script("GET", "/my/workspaces", 200, R"([{"id":"w1","name":"one"},{"id":"w2"}])");
  }
  for (int i = 0; i < 3; ++i) {
    server.Script("GET", "/my/organizations/o1", 200,
                  R"({"id":"o1","credentials":[{"id":"m1","type":"smtp"},{"id":"s1","type":"ssh"},{"id":"s2","type":"hostinger_server"}]})");
  }
  server.Script("GET", "/my/organizations/o2", 200, R"({"id":"o2","credentials":[{"id":"m1","type":"smtp"}]})");
  Client client = APIKeyClient(server);

  auto computer = client.GetComputer("c2");
  ASSERT_TRUE(computer.has_value());
  EXPECT_EQ(computer->displayName, "two");
  // Ids are compared exactly: "C2" does not match "c2", and below " w1" is not trimmed to "w1".
  auto noComputer = client.GetComputer("C2");  // exact comparison
  ASSERT_FALSE(noComputer.has_value());
  EXPECT_EQ(noComputer.error().Message(), R"(computer "C2" not found)");

  auto ws = client.GetWorkspace("w1");
  ASSERT_TRUE(ws.has_value());
  EXPECT_EQ(ws->name, "one");
  auto noWs = client.GetWorkspace(" w1");
  ASSERT_FALSE(noWs.has_value());
  EXPECT_EQ(noWs.error().Message(), R"(workspace " w1" not found)");

  // From o1's credentials, the ssh and hostinger_server entries are kept in listing order and the
  // smtp entry is dropped.
  auto servers = client.ListServers("o1");
  ASSERT_TRUE(servers.has_value());
  ASSERT_EQ(servers->size(), 2u);
  EXPECT_EQ((*servers)[0].id, "s1");
  EXPECT_EQ((*servers)[1].id, "s2");
  // An organization with no server credentials yields a nil list that encodes as null, not as [].
  auto none = client.ListServers("o2");
  ASSERT_TRUE(none.has_value());
  EXPECT_TRUE(none->IsNil());
  EXPECT_EQ(json::Write(json::Encode(*none)), "null");

  auto server1 = client.GetServer("o1", "s2");
  ASSERT_TRUE(server1.has_value());
  EXPECT_EQ(server1->type, "hostinger_server");
  // m1 exists as a credential, but its smtp type keeps it out of the servers, so the lookup
  // reports not found.
  auto notServer = client.GetServer("o1", "m1");
  ASSERT_FALSE(notServer.has_value());
  EXPECT_EQ(notServer.error().Message(), R"(server "m1" not found)");
}

TEST(Operations, AnswerShapes) {
  FakeServer server;
  Client client = APIKeyClient(server);

  // Organization changes: the default id only for updates.
  server.Script("PATCH", "/my/organizations/o1/update-organization", 200, R"({"organization":{"name":"N"}})");
  // The update answer nests the organization and the create answer is flat. Only the update fills
  // in the id from the path ("o1"), and only the create answer carries a sync here, with pipeline
  // id 5.
  server.Script("POST", "/my/organizations/create-organization", 200, R"({"name":"N","sync":{"pipelineId":5}})");
  auto updated = client.UpdateOrganization("o1", "N", std::nullopt);
  ASSERT_TRUE(updated.has_value());
  EXPECT_EQ(updated->organization.id, "o1");
  EXPECT_FALSE(updated->sync.has_value());
  auto created = client.CreateOrganization("N", std::nullopt, std::nullopt);
  ASSERT_TRUE(created.has_value());
  EXPECT_EQ(created->organization.id, "");
  ASSERT_TRUE(created->sync.has_value());
  EXPECT_EQ(created->sync->PipelineIDValue(), 5);

  // Credential change with an empty body: empty record with the default id; non-object answer fails.
  server.Script("POST", "/my/organizations/o1/credentials/c1/managed-server/rotate-root-password", 200, "");
  // An empty answer body still succeeds, giving a record whose id is taken from the path, "c1".
  auto rotated = client.RotateManagedServerRootPassword("o1", "c1");
  ASSERT_TRUE(rotated.has_value());
  EXPECT_EQ(rotated->credential.id, "c1");
  // A JSON array where an object is expected fails the call.
  server.Script("POST", "/my/organizations/o1/credentials/c1/hetzner-cloud-server/rotate-root-password", 200, "[]");
  EXPECT_FALSE(client.RotateHetznerServerRootPassword("o1", "c1").has_value());

  // Project and workspace changes always carry a sync record.
  server.Script("POST", "/my/organizations/org1/projects/create-project", 200, R"({"project":{"id":"p1"}})");
  auto project = client.CreateProject(ProjectCreateRequest{.name = "x"});
  ASSERT_TRUE(project.has_value());
  EXPECT_EQ(project->project.id, "p1");
  ASSERT_TRUE(project->sync.has_value());
  // The answer has no sync key, yet a sync record is present with pipeline id 0.
  EXPECT_EQ(project->sync->PipelineIDValue(), 0);
  // Even an explicit "sync":null leaves the workspace result with a sync record.
  server.Script("PATCH", "/my/workspaces/w1/update-workspace", 200, R"({"workspace":{"id":"w1"},"sync":null})");
  auto workspace = client.UpdateWorkspace("w1", {});
  ASSERT_TRUE(workspace.has_value());
  ASSERT_TRUE(workspace->sync.has_value());

  // Deletions return the envelope's sync, none when absent or null.
  server.Script("DELETE", "/my/projects/p1/delete-project", 200, R"({"deleted":true,"projectId":"p1","sync":null})");
  server.Script("DELETE", "/my/workspaces/w1/delete-workspace", 200, R"({"deleted":true,"sync":{"branch":"main"}})");
  // The result is an optional sync: "sync":null gives none here, while the workspace deletion
  // below gives one with branch "main".
  auto deletedProject = client.DeleteProject("p1");
  ASSERT_TRUE(deletedProject.has_value());
  EXPECT_FALSE(deletedProject->has_value());
  auto deletedWorkspace = client.DeleteWorkspace("w1");
  ASSERT_TRUE(deletedWorkspace.has_value());
  ASSERT_TRUE(deletedWorkspace->has_value());
  EXPECT_EQ((*deletedWorkspace)->branch, "main");

  // Lists: an empty body is an absent list, [] an empty one.
  server.Script("GET", "/my/workspaces", 200, "");
  server.Script("GET", "/my/projects", 200, "[]");
  // The empty body on /my/workspaces gives a nil list, while "[]" on /my/projects gives an empty,
  // non-nil list that encodes back as "[]".
  auto absent = client.ListWorkspaces();
  ASSERT_TRUE(absent.has_value());
  EXPECT_TRUE(absent->IsNil());
  auto empty = client.ListProjects();
  ASSERT_TRUE(empty.has_value());
  EXPECT_FALSE(empty->IsNil());
  EXPECT_EQ(json::Write(json::Encode(*empty)), "[]");

  // A wrong type in an answer fails the operation.
  server.Script("GET", "/my/account/profile", 200, R"({"is_system_admin":"yes"})");
  // A string where the profile field expects another type makes the whole call fail instead of
  // skipping the field.
  EXPECT_FALSE(client.GetAccountProfile().has_value());
}

// A report answer may nest the run under "run" or give the run fields at the top level. A "run"
// that is not an object leads to the top level being read, so {"run":"text","id":"r3"} yields id
// r3. An empty body or a numeric id fails.
TEST(Operations, LoadTestReportForms) {
  struct Case {
    const char* answer;
    bool ok;
    const char* wantId;
    const char* wantStatus;
  };
  const Case cases[] = {
      {R"({"run":{"id":"r1","status":"passed"},"id":"outer"})", true, "r1", "passed"},
      {R"({"id":"r2","status":"failed","reportHtml":"<html>"})", true, "r2", "failed"},
      {R"({"run":{},"status":"bare"})", true, "", "bare"},  // read again as a bare run
      {R"({"run":"text","id":"r3"})", true, "r3", ""},
      {"", false, "", ""},
      {R"({"id":7})", false, "", ""},
  };
  for (const Case& c : cases) {
    FakeServer server;
    server.Script("GET", "/my/projects/p1/load-tests/r/report", 200, c.answer);
    auto r = APIKeyClient(server).GetProjectLoadTestReport("p1", "r");
    ASSERT_EQ(r.has_value(), c.ok) << c.answer;
    // Failing answers carry no record to inspect.
    if (!c.ok) continue;
    EXPECT_EQ(r->id, c.wantId) << c.answer;
    EXPECT_EQ(r->status, c.wantStatus) << c.answer;
  }
}

// GetProject searches the current organization's listing and uses the full listing only when that
// request fails. A project missing from a listing that succeeded is reported as not found, with no
// second request.
TEST(Operations, GetProjectFallsBackOnlyWhenTheOrganizationListingFails) {
  {
    FakeServer server;
    for (int i = 0; i < 2; ++i) server.Script("GET", "/my/organizations/org1/projects", 200, R"([{"id":"p1","name":"own"}])");
    server.Always("GET", "/my/projects", 200, R"([{"id":"p2"}])");  // never to be asked
    Client client = APIKeyClient(server);
    auto own = client.GetProject("p1");
    ASSERT_TRUE(own.has_value());
    EXPECT_EQ(own->name, "own");
    auto missing = client.GetProject("p2");  // not looked for in the full list
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().Message(), R"(project "p2" not found)");
    // Every recorded request went to the organization listing, so the always-available full
    // listing was never consulted.
    for (const auto& q : server.Requests()) EXPECT_EQ(q.path, "/my/organizations/org1/projects");
  }
  {
    FakeServer server;
    server.Script("GET", "/my/organizations/org1/projects", 500, "down");
    server.Script("GET", "/my/projects", 200, R"([{"id":"p2","name":"all"}])");
    // After a 500 from the organization listing, p2 is found in the full listing.
    auto found = APIKeyClient(server).GetProject("p2");
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->name, "all");
  }
  {
    FakeServer server;
    server.Script("GET", "/my/organizations/org1/projects", 500, "down");
    server.Script("GET", "/my/projects", 503, "also down");
    auto failed = APIKeyClient(server).GetProject("p2");
    ASSERT_FALSE(failed.has_value());
    // When both listings fail, the error from the second listing is returned, formatted as the
    // HTTP status followed by the body text.
    EXPECT_EQ(failed.error().Message(), "platform API HTTP 503: also down");
  }
}

// ResolveProject trims the reference and matches ids before slugs. For a bare slug it prefers the
// current organization's listing over the first match in the full list. An "org/project" reference
// is split at the first slash, and each part is trimmed.
TEST(Operations, ResolveProjectOrder) {
  // a1's id is d1's slug; "shop" exists in another organization (first in the
  // full list) and in the current one.
  const char* all = R"([
    {"id":"a1","slug":"shop","organizationSlug":"other"},
    {"id":"b1","slug":"shop","organizationSlug":"acme"},
    {"id":"d1","slug":"a1","organizationSlug":"acme"},
    {"id":"e1","slug":"shop/x","organizationSlug":"acme"}])";
  const char* own = R"([
    {"id":"b1","slug":"shop","organizationSlug":"acme"},
    {"id":"d1","slug":"a1","organizationSlug":"acme"}])";
  struct Case {
    const char* ref;
    bool ownFails;
    const char* wantId;
    const char* error;
  };
  // " acme / shop " resolves to b1 after trimming. "acme/shop/x" gives organization acme and slug
  // "shop/x", so e1. An empty part on either side of the slash is invalid, and the message quotes
  // the trimmed reference ("acme/"). Slug matching is case-sensitive, so "Shop" is not found.
  const Case cases[] = {
      {"  a1 ", false, "a1", ""},  // id beats slug
      {"shop", false, "b1", ""},   // current organization beats the full list
      {"shop", true, "a1", ""},    // its listing failing only loses that preference
      {" acme / shop ", false, "b1", ""},
      {"other/shop", false, "a1", ""},
      {"acme/shop/x", false, "e1", ""},  // split at the first slash
      {"/shop", false, "", R"(invalid project reference "/shop" (expected org/project))"},
      {"acme/ ", false, "", R"(invalid project reference "acme/" (expected org/project))"},
      {" \t ", false, "", "project reference is required"},
      {"Shop", false, "", R"(project "Shop" not found)"},
      {"acme/nope", false, "", R"(project "acme/nope" not found)"},
  };
  for (const Case& c : cases) {
    FakeServer server;
    // Which listings a reference needs is the resolver's business.
    server.Always("GET", "/my/projects", 200, all);
    // With ownFails set, "shop" falls back to the full list, whose first match is a1 in the other
    // organization.
    server.Always("GET", "/my/organizations/org1/projects", c.ownFails ? 500 : 200, c.ownFails ? "down" : own);
    auto r = APIKeyClient(server).ResolveProject(c.ref);
    // An empty expected error marks a case that must succeed.
    if (*c.error == '\0') {
      ASSERT_TRUE(r.has_value()) << c.ref << ": " << r.error().Message();
      EXPECT_EQ(r->id, c.wantId) << c.ref;
    } else {
      ASSERT_FALSE(r.has_value()) << c.ref;
      EXPECT_EQ(r.error().Message(), c.error) << c.ref;
    }
  }

  // Even a reference that is only an id needs the full listing, so that listing's HTTP failure is
  // returned as the error.
  FakeServer failing;
  failing.Script("GET", "/my/projects", 500, "boom");
  auto r = APIKeyClient(failing).ResolveProject("a1");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().Message(), "platform API HTTP 500: boom");
}

}  // namespace
}  // namespace vel::velapi
