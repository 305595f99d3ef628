// The workspace, project, organization, compliance, server, credential and
// computer tools as the official SDK client sees them from the built `vel mcp serve`
// (tests/peers/mcp-tools-catalog.mjs), against a fake backend.
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "json/value.h"
#include "projectspec/projectspec.h"
#include "velapi/records_projects.h"
#include "support/support.h"
#include "sdk_catalog.h"
#include "tool_fixture.h"
#include "mcpserver/protocol.h"

namespace vel::mcp::testing {
namespace {

using mcpserver::testing::Compact;

// One expected entry of the tool listing: name, description and input schema.
struct ListedTool {
  const char* name;
  const char* description;
  // Compared as a string against the compacted schema the server sent, so member order and spacing
  // must match exactly.
  std::string inputSchema;  // compact, members in the order the server sends them
};

// A repository entry as agents must give it: type, techStack and name, any
// other member of a project's repository, nothing else.
std::string RepositorySchema() {
  // One property of a repository entry, given by its key and a one-letter kind.
  struct Member {
    const char* key;
    // Only 's' and 'b' are tested for below; any other letter yields the nullable list schema.
    char kind;  // s text, b yes/no or null, l list of texts or null
  };
  // The order here is the order the server sends, since the joined schema is compared as text.
  const Member members[] = {
      {"id", 's'}, {"type", 's'}, {"techStack", 's'}, {"name", 's'}, {"repositoryName", 's'},
      {"configurationId", 's'}, {"gitlabPath", 's'}, {"iosBundleId", 's'}, {"androidBundleId", 's'},
      {"macosBundleId", 's'}, {"webProdDomain", 's'}, {"webUrl", 's'}, {"webEnabled", 'b'}, {"iosEnabled", 'b'},
      {"macosEnabled", 'b'}, {"androidEnabled", 'b'}, {"windowsEnabled", 'b'}, {"linuxEnabled", 'b'},
      {"redirectDomains", 'l'}, {"backendUrl", 's'}, {"backendAdditionalDomains", 'l'}, {"hasDatabase", 'b'},
      {"smtpEnabled", 'b'}, {"whitelabelComponent", 'b'}, {"readAccessScope", 's'}, {"publicS3Release", 'b'},
      {"macosPublicS3Release", 'b'}, {"macosSignWithDeveloperId", 'b'}, {"macosPublishToAppStore", 'b'},
      {"windowsPublicS3Release", 'b'}, {"linuxPublicS3Release", 'b'}, {"desktopDownloadHomepageIds", 'l'},
      {"appStoreCredentialId", 's'}, {"macosAppStoreCredentialId", 's'}, {"playStoreCredentialId", 's'},
      {"microsoftStoreCredentialId", 's'}, {"azureArtifactSigningCredentialId", 's'},
      {"microsoftStoreProductId", 's'}, {"firebaseEnabled", 'b'}, {"googleFirebaseCredentialId", 's'},
      {"firebaseProjectId", 's'}, {"gcpProjectId", 's'}, {"firebaseFolderId", 's'},
      {"firebaseBillingAccountId", 's'}, {"sentryEnabled", 'b'}, {"sentryCredentialId", 's'},
      {"sentryProjectSlug", 's'}, {"sentryUseExistingProject", 'b'}, {"androidKeystoreSource", 's'},
      {"androidKeystoreAlias", 's'}, {"androidKeystoreSha1", 's'}, {"androidKeystoreSha256", 's'},
  };
  // The properties are joined into one comma-separated fragment, for example
  // "id":{"type":"string"},"type":{...}.
  std::string props;
  for (const Member& m : members) {
    // A comma goes before every member except the first.
    if (!props.empty()) props += ",";
    props += "\"" + std::string(m.key) + "\":";
    // Booleans and lists also accept null, while the texts accept only strings.
    props += m.kind == 's'   ? R"({"type":"string"})"
             : m.kind == 'b' ? R"({"type":["boolean","null"]})"
                             : R"({"type":["array","null"],"items":{"type":"string"}})";
  }
  // Unknown members are rejected, and a repository missing type, techStack or name fails
  // validation. The badRepository call relies on this: it gives no techStack.
  return R"({"type":"object","properties":{)" + props +
         R"(},"required":["type","techStack","name"],"additionalProperties":false})";
}

// The members of a project's create and update inputs after the first ones.
std::string ProjectMembersSchema() {
  // The result starts with a comma and is meant to be spliced after the name (and slug or
  // projectId) properties of the create and update schemas.
  std::string s;
  // A one-element loop, kept in the same shape as the credential loop below.
  for (const char* key : {"description"}) s += ",\"" + std::string(key) + R"(":{"type":"string"})";
  // The allowed values appear only as a "one of:" description, not as a schema enum, so validation
  // itself accepts any string.
  s += R"(,"hostingMode":{"type":"string","description":"one of: none, customer"})";
  // Credential references and URLs are all plain strings.
  for (const char* key : {"gitlabGroupId", "sshCredentialId", "devSshCredentialId", "dynamicSshCredentialId",
                          "smtpCredentialId", "appStoreCredentialId", "playStoreCredentialId", "sentryUrl",
                          "phpmyadminUrl"}) {
    s += ",\"" + std::string(key) + R"(":{"type":"string"})";
  }
  // The non-production domain switch is a nullable boolean, unlike the plain text members around
  // it.
  s += R"(,"useCustomNonProdDomain":{"type":["boolean","null"]},"nonProdBaseDomain":{"type":"string"})";
  s += R"(,"deploymentMode":{"type":"string","description":"one of: standard, whitelabel"})";
  // Each repository is validated against the full repository schema built above.
  s += R"(,"repositories":{"type":["array","null"],"items":)" + RepositorySchema() + "}";
  // Each membership needs both userId and accessLevel and may carry nothing else.
  s += R"(,"memberships":{"type":["array","null"],"items":{"type":"object","properties":{"userId":{"type":"string"},)"
       R"("accessLevel":{"type":"string"}},"required":["userId","accessLevel"],"additionalProperties":false}})";
  return s;
}

// Joins string literals at compile time. props and required must each be literal fragments ending
// in a comma, or empty. With both empty the result is
// {"type":"object","additionalProperties":false}. The project create and update schemas are built
// with std::string instead, because ProjectMembersSchema is a runtime value.
#define VEL_SCHEMA(props, required) \
  R"({"type":"object",)" props required R"("additionalProperties":false})"
// Shared property schemas, spliced as literals into VEL_SCHEMA arguments.
#define VEL_STR R"({"type":"string"})"
#define VEL_BOOL R"({"type":"boolean"})"
// A map of text values, used for the "configuration" members, so every value sent inside it is a
// string.
#define VEL_MAP R"({"type":"object","additionalProperties":{"type":"string"}})"

// In registration order.
const ListedTool kTools[] = {
    {"platform_workspaces_list", "List cloud workspaces.", VEL_SCHEMA("", "")},
    {"platform_workspaces_get", "Get workspace details and connection info.",
     VEL_SCHEMA(R"("properties":{"workspaceId":)" VEL_STR "},", R"("required":["workspaceId"],)")},
    {"platform_workspaces_create", "Create a cloud workspace. Returns workspace + provisioning status.",
     VEL_SCHEMA(R"("properties":{"flavor":{"type":"string","description":"one of: ubuntu, windows, macos"},)"
                R"("scope":{"type":"string","description":"one of: project, user"},"projectId":)" VEL_STR
                R"(,"projectIds":{"type":["array","null"],"items":)" VEL_STR R"(},"userId":)" VEL_STR
                R"(,"description":)" VEL_STR "},",
                R"("required":["flavor"],)")},
    {"platform_workspaces_update", "Update a cloud workspace.",
     VEL_SCHEMA(R"("properties":{"workspaceId":)" VEL_STR R"(,"name":)" VEL_STR R"(,"description":)" VEL_STR
                R"(,"desktopPort":{"type":["integer","null"]},"vmStarted":{"type":["boolean","null"]}},)",
                R"("required":["workspaceId"],)")},
    {"platform_workspaces_delete", "Delete a cloud workspace. Requires confirm=true.",
     VEL_SCHEMA(R"("properties":{"workspaceId":)" VEL_STR R"(,"confirm":)" VEL_BOOL "},",
                R"("required":["workspaceId","confirm"],)")},
    {"platform_projects_list", "List all projects visible to the current user.", VEL_SCHEMA("", "")},
    {"platform_projects_get", "Get full project details including repositories, members, and credential refs.",
     VEL_SCHEMA(R"("properties":{"projectId":)" VEL_STR "},", R"("required":["projectId"],)")},
    {"platform_projects_create",
     "Create a project with full composition. repositories[].type: app|homepage|backend|package. techStack by type "
     "\u2014 app: flutter|react-native-expo|nextjs|native-ios|native-android; homepage: hugo|astro; backend: "
     "nestjs|fastapi|laravel; package: "
     "dart-package|docker-image|npm|go|pypi|terraform-module|terraform-provider|vscode-plugin. Memberships default to "
     "the current user as maintainer. Returns project + provisioning status.",
     R"({"type":"object","properties":{"name":{"type":"string"},"slug":{"type":"string"})" + ProjectMembersSchema() +
         R"(},"required":["name"],"additionalProperties":false})"},
    {"platform_projects_update",
     "Update a project (full composition supported). For Sentry on app/homepage/backend: set sentryEnabled, "
     "sentryCredentialId; omit sentryProjectSlug (sentryUseExistingProject=false) to auto-create, set "
     "sentryUseExistingProject=true plus sentryProjectSlug to attach an existing Sentry project, or set a new slug "
     "with sentryUseExistingProject=false to create that slug via tenant IaC. Returns project + provisioning status.",
     R"({"type":"object","properties":{"projectId":{"type":"string"},"name":{"type":"string"})" +
         ProjectMembersSchema() + R"(},"required":["projectId"],"additionalProperties":false})"},
    {"platform_projects_delete", "Delete a project. Requires confirm=true.",
     VEL_SCHEMA(R"("properties":{"projectId":)" VEL_STR R"(,"confirm":)" VEL_BOOL "},",
                R"("required":["projectId","confirm"],)")},
    {"platform_projects_demo_json", "Return a demo project create JSON (all stacks by default, or minimal=true).",
     VEL_SCHEMA(R"("properties":{"minimal":)" VEL_BOOL "},", "")},
    {"platform_projects_import_android_keystore",
     "Import an existing Android upload keystore (JKS) for an app or whitelabel variant. Triggers IaC refresh so CI "
     "uses the Play Console upload key.",
     VEL_SCHEMA(R"("properties":{"projectId":)" VEL_STR R"(,"frontendConfigurationId":)" VEL_STR
                R"(,"variantId":)" VEL_STR R"(,"keystoreFile":)" VEL_STR R"(,"keystoreBase64":)" VEL_STR
                R"(,"keystorePassword":)" VEL_STR R"(,"keystorePasswordFile":)" VEL_STR R"(,"keyPassword":)" VEL_STR
                R"(,"keyAlias":)" VEL_STR "},",
                R"("required":["projectId","frontendConfigurationId"],)")},
    {"platform_projects_clone", "Clone or update all Git repositories for a project into the local workspace.",
     VEL_SCHEMA(R"("properties":{"projectRef":)" VEL_STR R"(,"workspaceRoot":)" VEL_STR R"(,"flatLayout":)" VEL_BOOL
                R"(,"gitToken":)" VEL_STR R"(,"skipSetup":)" VEL_BOOL "},",
                R"("required":["projectRef"],)")},
    {"platform_projects_load_tests_list", "List k6 load-test scenarios and recent runs for a project.",
     VEL_SCHEMA(R"("properties":{"projectId":)" VEL_STR "},", R"("required":["projectId"],)")},
    {"platform_projects_load_tests_start",
     "Start a k6 load or smoke test. environment: dev|prod|dynamic. profile: smoke|load. Production load tests "
     "require confirmProd=true.",
     VEL_SCHEMA(R"("properties":{"projectId":)" VEL_STR
                R"(,"environment":{"type":"string","description":"one of: dev, prod, dynamic"},"scenario":)" VEL_STR
                R"(,"profile":{"type":"string","description":"one of: smoke, load"},"vus":{"type":"integer"})"
                R"(,"duration":)" VEL_STR R"(,"dynamicSlug":)" VEL_STR R"(,"confirmProd":)" VEL_BOOL "},",
                R"("required":["projectId","environment"],)")},
    {"platform_projects_load_tests_get", "Get one k6 load-test run. Set includeReport=true to include HTML/summary.",
     VEL_SCHEMA(R"("properties":{"projectId":)" VEL_STR R"(,"runId":)" VEL_STR R"(,"includeReport":)" VEL_BOOL "},",
                R"("required":["projectId","runId"],)")},
    {"platform_projects_load_tests_delete",
     "Delete a k6 load-test run and its GitLab pipeline jobs. Requires confirm=true.",
     VEL_SCHEMA(R"("properties":{"projectId":)" VEL_STR R"(,"runId":)" VEL_STR R"(,"confirm":)" VEL_BOOL "},",
                R"("required":["projectId","runId","confirm"],)")},
    {"platform_organizations_list", "List organizations for the current user.", VEL_SCHEMA("", "")},
    {"platform_organizations_get", "Get organization details including credentials and members.",
     VEL_SCHEMA(R"("properties":{"organizationId":)" VEL_STR "},", "")},
    {"platform_organizations_create", "Create an organization.",
     VEL_SCHEMA(R"("properties":{"name":)" VEL_STR R"(,"slug":)" VEL_STR R"(,"description":)" VEL_STR "},",
                R"("required":["name"],)")},
    {"platform_organizations_update", "Update an organization.",
     VEL_SCHEMA(R"("properties":{"organizationId":)" VEL_STR R"(,"name":)" VEL_STR R"(,"description":)" VEL_STR "},",
                "")},
    {"platform_organizations_delete", "Delete an organization. Requires confirm=true.",
     VEL_SCHEMA(R"("properties":{"organizationId":)" VEL_STR R"(,"confirm":)" VEL_BOOL "},",
                R"("required":["organizationId","confirm"],)")},
    {"platform_organizations_invite", "Invite a user to an organization.",
     VEL_SCHEMA(R"("properties":{"organizationId":)" VEL_STR R"(,"email":)" VEL_STR R"(,"role":)" VEL_STR "},",
                R"("required":["email"],)")},
    {"platform_organizations_revoke_invite", "Revoke an invitation.",
     VEL_SCHEMA(R"("properties":{"organizationId":)" VEL_STR R"(,"invitationId":)" VEL_STR "},",
                R"("required":["invitationId"],)")},
    {"platform_organizations_update_member", "Update a member role.",
     VEL_SCHEMA(R"("properties":{"organizationId":)" VEL_STR R"(,"membershipId":)" VEL_STR R"(,"role":)" VEL_STR "},",
                R"("required":["membershipId","role"],)")},
    {"platform_organizations_remove_member", "Remove a member. Requires confirm=true.",
     VEL_SCHEMA(R"("properties":{"organizationId":)" VEL_STR R"(,"membershipId":)" VEL_STR R"(,"confirm":)" VEL_BOOL
                "},",
                R"("required":["membershipId","confirm"],)")},
    {"platform_compliance_get_pack",
     "Get the public Velmora compliance pack (AVV/DPA summaries, TOMs, subprocessors, processing locations).",
     VEL_SCHEMA(R"("properties":{"locale":)" VEL_STR "},", "")},
    {"platform_compliance_get_organization",
     "Get compliance pack plus organization-specific processing summary (hosting, admins, active optional "
     "subprocessors).",
     VEL_SCHEMA(R"("properties":{"organizationId":)" VEL_STR R"(,"locale":)" VEL_STR "},", "")},
    {"platform_servers_list", "List servers (SSH/Hetzner/managed/Hostinger) in an organization.",
     VEL_SCHEMA(R"("properties":{"organizationId":)" VEL_STR "},", "")},
    {"platform_servers_get", "Get server details.",
     VEL_SCHEMA(R"("properties":{"organizationId":)" VEL_STR R"(,"serverId":)" VEL_STR "},",
                R"("required":["serverId"],)")},
    {"platform_servers_create",
     "Create a server. configuration keys depend on type (e.g. sshHost/sshUser, managedServerTier).",
     VEL_SCHEMA(R"("properties":{"organizationId":)" VEL_STR
                R"(,"type":{"type":"string","description":"one of: ssh, hetzner_server, managed_hetzner_server, hostinger_server"})"
                R"(,"slug":)" VEL_STR R"(,"name":)" VEL_STR R"(,"description":)" VEL_STR R"(,"configuration":)" VEL_MAP
                "},",
                R"("required":["type","slug","name"],)")},
    {"platform_servers_update", "Update a server.",
     VEL_SCHEMA(R"("properties":{"organizationId":)" VEL_STR R"(,"serverId":)" VEL_STR R"(,"name":)" VEL_STR
                R"(,"description":)" VEL_STR R"(,"configuration":)" VEL_MAP "},",
                R"("required":["serverId"],)")},
    {"platform_servers_delete", "Delete a server. Requires confirm=true.",
     VEL_SCHEMA(R"("properties":{"organizationId":)" VEL_STR R"(,"serverId":)" VEL_STR R"(,"confirm":)" VEL_BOOL "},",
                R"("required":["serverId","confirm"],)")},
    {"platform_servers_monitoring", "Get server monitoring stats.",
     VEL_SCHEMA(R"("properties":{"organizationId":)" VEL_STR R"(,"serverId":)" VEL_STR "},",
                R"("required":["serverId"],)")},
    {"platform_servers_set_monitoring",
     "Enable or disable automatic Beszel monitoring for a server (enabled=true/false).",
     VEL_SCHEMA(R"("properties":{"organizationId":)" VEL_STR R"(,"serverId":)" VEL_STR R"(,"enabled":)" VEL_BOOL "},",
                R"("required":["serverId","enabled"],)")},
    {"platform_credentials_create",
     "Create a non-server credential (smtp, app_store, play_store, hetzner_cloud, hostinger_api, \u2026).",
     VEL_SCHEMA(R"("properties":{"organizationId":)" VEL_STR R"(,"type":)" VEL_STR R"(,"slug":)" VEL_STR
                R"(,"name":)" VEL_STR R"(,"description":)" VEL_STR R"(,"configuration":)" VEL_MAP "},",
                R"("required":["type","slug","name"],)")},
    {"platform_credentials_sentry_projects",
     "List Sentry projects for a Sentry credential. Use the slug with repositories[].sentryProjectSlug and "
     "sentryUseExistingProject=true to attach an existing project, or omit the slug "
     "(sentryUseExistingProject=false) to auto-create via tenant IaC.",
     VEL_SCHEMA(R"("properties":{"organizationId":)" VEL_STR R"(,"credentialId":)" VEL_STR "},",
                R"("required":["credentialId"],)")},
    {"platform_computers_list", "List developer computers.", VEL_SCHEMA("", "")},
    {"platform_computers_get", "Get developer computer details.",
     VEL_SCHEMA(R"("properties":{"computerId":)" VEL_STR "},", R"("required":["computerId"],)")},
    {"platform_computers_update", "Update a developer computer.",
     VEL_SCHEMA(R"("properties":{"computerId":)" VEL_STR R"(,"displayName":)" VEL_STR
                R"(,"remoteDevEnabled":{"type":["boolean","null"]}},)",
                R"("required":["computerId"],)")},
    {"platform_computers_delete", "Delete a developer computer. Requires confirm=true.",
     VEL_SCHEMA(R"("properties":{"computerId":)" VEL_STR R"(,"confirm":)" VEL_BOOL "},",
                R"("required":["computerId","confirm"],)")},
};

#undef VEL_SCHEMA
#undef VEL_STR
#undef VEL_BOOL
#undef VEL_MAP


// A plan with no calls only lists the tools, so this test checks the listing alone.
TEST_F(ListedToolsTest, ToolsAreListedInOrderWithTheirSchemas) {
  json::Value out = RunPlan(R"({"calls":[],"bareCalls":[]})");
  // The listing must succeed; on failure the error is printed.
  EXPECT_TRUE(At(out, {"listError"}).IsNull()) << Compact(At(out, {"listError"}));
  const std::vector<json::Value>& tools = At(out, {"tools"}).Items();
  std::vector<std::string> names;
  for (const json::Value& t : tools) names.push_back(At(t, {"name"}).AsString());

  // The whole list in registration order: whoami, these, then the status tools.
  std::vector<std::string> wantNames{"platform_whoami"};
  // The tools of this table sit between whoami and the status tools.
  for (const ListedTool& t : kTools) wantNames.push_back(t.name);
  // The four status tools come last, in this order.
  for (const char* n : {"platform_status", "platform_watch", "platform_projects_status", "platform_workspaces_status"}) {
    wantNames.push_back(n);
  }
  EXPECT_EQ(names, wantNames);
  // 46 is 1 (whoami) + 41 entries of the table + 4 status tools, so this also fixes the table at
  // 41 entries.
  EXPECT_EQ(names.size(), 46u);
  // Index of the table's first tool in the listing, just after whoami.
  const std::size_t start = 1;
  // Guards the indexing below if the server lists fewer tools.
  ASSERT_LE(start + std::size(kTools), tools.size());
  for (std::size_t i = 0; i < std::size(kTools); ++i) {
    const ListedTool& want = kTools[i];
    const json::Value& got = tools[start + i];
    SCOPED_TRACE(want.name);
    EXPECT_EQ(At(got, {"name"}).AsString(), want.name);
    EXPECT_EQ(At(got, {"description"}).AsString(), want.description);
    // The schema sent must match the expected text exactly once compacted.
    EXPECT_EQ(Compact(At(got, {"inputSchema"})), want.inputSchema);
    // None of the tools may carry an output schema, annotations or title.
    for (const char* absent : {"outputSchema", "annotations", "title"}) EXPECT_EQ(got.Find(absent), nullptr) << absent;
  }
  // The tool right after the table must be platform_status, which pins where the table ends.
  ASSERT_LT(start + std::size(kTools), names.size());
  EXPECT_EQ(names[start + std::size(kTools)], "platform_status");
  // Listing tools must send no request to the backend.
  EXPECT_TRUE(RequestsByStep()["list"].empty());
}

// The organization holds two credentials: an ssh server and an smtp credential. This lets the test
// see how server tools treat a credential that is not a server.
TEST_F(ListedToolsTest, CallsThroughTheSDK) {
  const char* org = R"({"id":"org-1","slug":"acme","name":"Acme","credentials":[)"
                    R"({"id":"srv-1","type":"ssh","slug":"web","name":"Web"},{"id":"smtp-1","type":"smtp","slug":"m","name":"M"}]})";
  // Only these answers are scripted, so any other request the tools made would fail its step.
  backend_.Script("GET", "/my/organizations/org-1", 200, org);
  backend_.Script("PATCH", "/my/organizations/org-1/credentials/srv-1/update-credential", 200,
                  R"({"credential":{"id":"srv-1","type":"ssh","slug":"web","name":"Web"},"sync":{"branch":"main","commitId":"c","pipelineId":5}})");
  backend_.Script("DELETE", "/my/organizations/org-1/credentials/smtp-1/delete-credential", 200, R"({"deleted":true})");
  // The calls under "bareCalls" are all refusals, and each must end with no recorded request.
  json::Value out = RunPlan(R"({"calls":[)"
                            R"(["serversList","platform_servers_list",{}],)"
                            R"(["setMonitoring","platform_servers_set_monitoring",{"serverId":"srv-1","enabled":false}],)"
                            R"(["deleteSmtp","platform_servers_delete",{"serverId":"smtp-1","confirm":true}],)"
                            R"(["createSmtpServer","platform_servers_create",{"type":"smtp","slug":"m","name":"M"}],)"
                            R"(["emptyOrg","platform_organizations_delete",{"organizationId":"","confirm":true}]],)"
                            R"("bareCalls":[)"
                            R"(["refuseOrg","platform_organizations_delete",{"organizationId":"org-1","confirm":false}],)"
                            R"(["refuseMember","platform_organizations_remove_member",{"membershipId":"m-1","confirm":false}],)"
                            R"(["refuseServer","platform_servers_delete",{"serverId":"srv-1","confirm":false}],)"
                            R"(["refuseComputer","platform_computers_delete",{"computerId":"c-1","confirm":false}]]})");
  auto steps = RequestsByStep();
  // Returns the single text content of a step, or a marker that includes the whole step so a
  // failing comparison shows what came back.
  auto text = [&](const char* step) {
    const json::Value& content = At(out, {"steps", step, "result", "content"});
    if (!content.IsArray() || content.Size() != 1) {
      return "<no single content: " + Compact(At(out, {"steps", step})) + ">";
    }
    return At(content.Items()[0], {"text"}).AsString();
  };
  // Counts as an error only when isError is exactly true; a missing member counts as success.
  auto isError = [&](const char* step) { return Compact(At(out, {"steps", step, "result", "isError"})) == "true"; };
  // The fetch of the current organization, which is how the server list is read.
  const Sent lookup{"GET", "/my/organizations/org-1", ""};

  // A list answers as text only: the SDK accepts no array as structured content.
  EXPECT_FALSE(isError("serversList"));
  // Only the ssh credential is listed, so the list keeps server types only. The missing
  // description is answered as null, and monitorEnabled as false.
  const char* servers =
      R"([{"id":"srv-1","type":"ssh","slug":"web","name":"Web","description":null,"monitorEnabled":false}])";
  // The text must equal the fixture's rendering of that answer.
  EXPECT_EQ(text("serversList"), answerText(MustParse(servers)));
  // No structured content, since the SDK takes no array there.
  EXPECT_TRUE(At(out, {"steps", "serversList", "result", "structuredContent"}).IsNull());
  EXPECT_EQ(steps["serversList"], std::vector<Sent>{lookup});

  // Printing the text on failure shows the error message.
  EXPECT_FALSE(isError("setMonitoring")) << text("setMonitoring");
  const json::Value& structured = At(out, {"steps", "setMonitoring", "result", "structuredContent"});
  // The answer echoes the switch as it was requested.
  EXPECT_EQ(Compact(At(structured, {"enabled"})), "false");
  // The changed server is reported as provisioning in the "updating" phase.
  EXPECT_EQ(At(structured, {"provisioning", "phase"}).AsString(), "updating");
  EXPECT_EQ(At(structured, {"server", "id"}).AsString(), "srv-1");
  // For a single-record answer, the text and the structured content carry the same JSON.
  EXPECT_EQ(MustParse(text("setMonitoring")), structured);
  // The switch goes out inside configuration as the string "false", since configuration values are
  // texts. It is a PATCH on the credential.
  EXPECT_EQ(steps["setMonitoring"],
            (std::vector<Sent>{{"PATCH", "/my/organizations/org-1/credentials/srv-1/update-credential",
                                R"({"configuration":{"monitorEnabled":"false"}})"}}));

  // The server tools' changes do not look at the credential's type.
  EXPECT_FALSE(isError("deleteSmtp")) << text("deleteSmtp");
  // The smtp credential is deleted through the server tool like any server.
  EXPECT_EQ(At(out, {"steps", "deleteSmtp", "result", "structuredContent", "serverId"}).AsString(), "smtp-1");
  EXPECT_EQ(steps["deleteSmtp"],
            (std::vector<Sent>{{"DELETE", "/my/organizations/org-1/credentials/smtp-1/delete-credential", ""}}));

  // A refused step: its exact text and the requests it may send.
  struct Refused {
    const char* step;
    std::string text;
    std::vector<Sent> sent;
  };
  // Unlike the sign-in case in the confirm tests, credentials are present here, so the create
  // reaches the type check. An empty organization id fails even when confirmed.
  const Refused refused[] = {
      {"createSmtpServer", R"(unsupported server type "smtp")", {}},
      {"emptyOrg", "organizationId must not be empty or blank", {}},
      {"refuseOrg", "refusing to delete organization without confirm=true", {}},
      {"refuseMember", "refusing to remove member without confirm=true", {}},
      {"refuseServer", "refusing to delete server without confirm=true", {}},
      {"refuseComputer", "refusing to delete computer without confirm=true", {}},
  };
  // Every refusal is an error with exactly its text, has no structured content, and sends no
  // request.
  for (const Refused& r : refused) {
    SCOPED_TRACE(r.step);
    EXPECT_TRUE(isError(r.step));
    EXPECT_EQ(text(r.step), r.text);
    EXPECT_TRUE(At(out, {"steps", r.step, "result", "structuredContent"}).IsNull());
    EXPECT_EQ(steps[r.step], r.sent);
  }
}

// The demo template, handed back unchanged by an agent, passes the create
// tool's schema and reaches the backend as the template with the caller as maintainer.
TEST_F(ListedToolsTest, DemoTemplateFedBackIntoCreate) {
  // Each create reads the current user and then posts, and there are two creates, so each answer
  // is scripted twice.
  for (int i = 0; i < 2; ++i) {
    backend_.Script("GET", "/auth/me", 200, R"({"id":"u1","username":"ada","email":"ada@example.com"})");
    backend_.Script("POST", "/my/organizations/org-1/projects/create-project", 201,
                    R"({"project":{"id":"p1","name":"Demo","slug":"demo"}})");
  }
  // "$structuredOf" feeds a create the structured content of an earlier demo step unchanged, as an
  // agent would.
  json::Value out = RunPlan(R"({"calls":[)"
                            R"(["demoFull","platform_projects_demo_json",{}],)"
                            R"(["createFull","platform_projects_create",{"$structuredOf":"demoFull"}],)"
                            R"(["demoMinimal","platform_projects_demo_json",{"minimal":true}],)"
                            R"(["createMinimal","platform_projects_create",{"$structuredOf":"demoMinimal"}]]})");
  auto steps = RequestsByStep();
  // The full and the minimal templates take the same path.
  for (bool minimal : {false, true}) {
    SCOPED_TRACE(minimal ? "minimal" : "full");
    const char* demoStep = minimal ? "demoMinimal" : "demoFull";
    const char* createStep = minimal ? "createMinimal" : "createFull";
    // The expected template comes from the same builder the tool answers with.
    velapi::ProjectCreateRequest want = projectspec::DemoCreateRequest(minimal);
    EXPECT_EQ(Compact(At(out, {"steps", demoStep, "result", "structuredContent"})), Compact(json::Encode(want)));
    // Producing the template sends no request.
    EXPECT_TRUE(steps[demoStep].empty());

    const json::Value& created = At(out, {"steps", createStep, "result"});
    // A missing isError means success; on failure the whole result is printed.
    EXPECT_TRUE(At(created, {"isError"}).IsNull()) << Compact(created);
    EXPECT_EQ(At(created, {"structuredContent", "project", "id"}).AsString(), "p1");
    // The create adds the caller, whose id "u1" comes from the /auth/me answer, as maintainer
    // after the template's memberships.
    want.memberships.push_back({"u1", "maintainer"});
    // The user is read first, then the project is posted as unindented JSON of the completed
    // request.
    EXPECT_EQ(steps[createStep],
              (std::vector<Sent>{{"GET", "/auth/me", ""},
                                 {"POST", "/my/organizations/org-1/projects/create-project",
                                  json::Marshal(want, {.indent = 0})}}));
  }
}

// A few calls of each group through the SDK, against the backend's request log.
TEST_F(ListedToolsTest, WorkspaceAndProjectCallsThroughTheSDK) {
  // Answers the project lookups. prodConfirmed and keystore each read this list, even when given
  // an id such as p1, so it is scripted twice.
  const char* projects = R"([{"id":"p1","name":"Shop","slug":"shop","organizationSlug":"acme"}])";
  for (int i = 0; i < 2; ++i) backend_.Script("GET", "/my/projects", 200, projects);
  backend_.Script("GET", "/my/workspaces", 200, R"([{"id":"w1","slug":"dev","name":"Dev"}])");
  // The connection answer includes the password, which the workspace get must pass through.
  backend_.Script("GET", "/my/workspaces/w1/connection", 200,
                  R"({"workspaceId":"w1","protocol":"rdp","port":3389,"rdpUsername":"dev","rdpPassword":"pw"})");
  backend_.Script("POST", "/my/projects/p1/load-tests", 201,
                  R"({"id":"r1","projectId":"p1","environment":"prod","status":"pending"})");
  backend_.Script("PUT", "/my/projects/p1/android-keystores", 200, R"({"source":"imported"})");
  json::Value out = RunPlan(
      R"({"calls":[)"
      R"(["workspace","platform_workspaces_get",{"workspaceId":"w1"}],)"
      R"(["prodRefused","platform_projects_load_tests_start",{"projectId":"shop","environment":"prod"}],)"
      R"(["prodConfirmed","platform_projects_load_tests_start",{"projectId":"acme/shop","environment":"prod","confirmProd":true}],)"
      R"(["keystore","platform_projects_import_android_keystore",{"projectId":"p1","frontendConfigurationId":"fc","keystoreBase64":"QUJD","keystorePassword":"pw"}],)"
      R"(["badRepository","platform_projects_create",{"name":"X","repositories":[{"type":"app","name":"A"}]}]],)"
      R"("bareCalls":[)"
      R"(["demoBare","platform_projects_demo_json",{"minimal":true}],)"
      R"(["refuseWorkspace","platform_workspaces_delete",{"workspaceId":"w1","confirm":false}],)"
      R"(["refuseProject","platform_projects_delete",{"projectId":"p1","confirm":false}],)"
      R"(["refuseLoadTest","platform_projects_load_tests_delete",{"projectId":"p1","runId":"r1","confirm":false}]]})");
  auto steps = RequestsByStep();
  // Returns the result member of one step in the plan's output.
  auto result = [&](const char* step) -> const json::Value& { return At(out, {"steps", step, "result"}); };
  // Same single-text helper as in CallsThroughTheSDK, printing the whole result when there is no
  // single text.
  auto text = [&](const char* step) {
    const json::Value& content = At(result(step), {"content"});
    if (!content.IsArray() || content.Size() != 1) return "<no single content: " + Compact(result(step)) + ">";
    return At(content.Items()[0], {"text"}).AsString();
  };
  // The project list lookup that each project call with a reference makes first.
  const Sent listed{"GET", "/my/projects", ""};

  // One step's expectation: whether it fails, its text, and the requests it must send.
  struct Step {
    const char* step;
    bool isError;
    // Answer texts are indented JSON, so the expected fragments have a space after the colon, for
    // example "rdpPassword": "pw".
    std::string text;  // the error's text, or a member of the answer that must be there
    std::vector<Sent> sent;
  };
  // The workspace get lists workspaces and then fetches the connection. The unconfirmed production
  // run is refused before any lookup. "acme/shop" resolves to p1 through the list, and the body
  // carries only the given members. The keystore body likewise sends only the members given.
  const Step table[] = {
      {"workspace", false, R"("rdpPassword": "pw")",
       {{"GET", "/my/workspaces", ""}, {"GET", "/my/workspaces/w1/connection", ""}}},
      {"prodRefused", true, "production load tests require confirmProd=true", {}},
      {"prodConfirmed", false, R"("environment": "prod")",
       {listed, {"POST", "/my/projects/p1/load-tests", R"({"environment":"prod","confirmProd":true})"}}},
      {"keystore", false, R"("source": "imported")",
       {listed,
        {"PUT", "/my/projects/p1/android-keystores",
         R"({"frontendConfigurationId":"fc","keystoreBase64":"QUJD","keystorePassword":"pw"})"}}},
      {"demoBare", false, R"("name": "Demo Project")", {}},
      {"refuseWorkspace", true, "refusing to delete workspace without confirm=true", {}},
      {"refuseProject", true, "refusing to delete project without confirm=true", {}},
      {"refuseLoadTest", true, "refusing to delete load test without confirm=true", {}},
  };
  // Each step: failures match their text exactly and have no structured content. Successes contain
  // the fragment, and their text parses to the structured content.
  for (const Step& t : table) {
    SCOPED_TRACE(t.step);
    EXPECT_EQ(Compact(At(result(t.step), {"isError"})) == "true", t.isError) << text(t.step);
    if (t.isError) {
      EXPECT_EQ(text(t.step), t.text);
      EXPECT_TRUE(At(result(t.step), {"structuredContent"}).IsNull());
    } else {
      EXPECT_NE(text(t.step).find(t.text), std::string::npos) << text(t.step);
      EXPECT_EQ(MustParse(text(t.step)), At(result(t.step), {"structuredContent"}));
    }
    // Each step's recorded requests must equal its expected list exactly, in order.
    EXPECT_EQ(steps[t.step], t.sent);
  }
  // The repository lacks techStack, so the arguments fail schema validation: the text starts with
  // the validation prefix, checked with rfind at position 0. Nothing is sent.
  EXPECT_EQ(text("badRepository").rfind("validating \"arguments\": ", 0), 0u) << text("badRepository");
  EXPECT_TRUE(steps["badRepository"].empty());
}

}  // namespace
}  // namespace vel::mcp::testing
