// Organization, member, invitation and compliance tools: what each call sends
// and what the agent gets back.
#include "tool_fixture.h"

namespace vel::mcp::testing {
namespace {

using OrganizationToolsTest = ToolFixture;

// Expected provisioning block for org-1 when the backend's answer carries no sync record: state
// idle, phase none, and, unlike the pending blocks, no entityLabel. kNow fills updatedAt here as
// in every expected provisioning block.
const std::string kIdleOrg1 = std::string(R"({"subject":"organization","entityId":"org-1","state":"idle","phase":"none",)"
                                          R"("message":"No active setup.","updatedAt":")") + kNow + R"("})";

// Each case gives the tool and its arguments, the answers scripted for the backend, the requests
// expected to reach it, whether the call must fail and the exact answer text. The answers are
// reshaped: an absent description comes back as null and unknown backend keys are dropped. A sync
// record with a pipelineId, number or string, becomes a pending provisioning block, and an answer
// without one becomes idle.
TEST_F(OrganizationToolsTest, CallsReachTheBackendAndAnswerTheRecords) {
  // Calls without organizationId go to org-1, the current organization, which needs VEL_ORG_ID
  // set, as the test that erases it shows. Ids are escaped as one path segment, so org/2 becomes
  // org%2F2. Empty texts such as the slug in create are left out of the request, and a 204 revoke
  // or a bare ok still yields a built answer.
  RunCases({
      {"list", "platform_organizations_list", "{}",
       {{"GET", "/my/organizations", 200, R"([{"id":"org-1","slug":"acme","name":"Acme","createdAt":"2024-01-01"}])"}},
       {{"GET", "/my/organizations", ""}},
       false,
       R"([{"id":"org-1","slug":"acme","name":"Acme","description":null,"createdAt":"2024-01-01"}])"},
      {"list without organizations is null, not an empty array", "platform_organizations_list", "{}",
       {{"GET", "/my/organizations", 200, "null"}},
       {{"GET", "/my/organizations", ""}},
       false,
       "null"},
      {"get falls back to the current organization", "platform_organizations_get", "{}",
       {{"GET", "/my/organizations/org-1", 200,
         R"({"id":"org-1","slug":"acme","name":"Acme","memberships":[{"id":"m-1","userId":"u1","role":"owner"}]})"}},
       {{"GET", "/my/organizations/org-1", ""}},
       false,
       R"({"id":"org-1","slug":"acme","name":"Acme","description":null,)"
       R"("memberships":[{"id":"m-1","userId":"u1","role":"owner"}]})"},
      {"get of a named organization, escaped as one segment", "platform_organizations_get",
       R"({"organizationId":"org/2"})",
       {{"GET", "/my/organizations/org%2F2", 200, R"({"id":"org/2","slug":"b","name":"B"})"}},
       {{"GET", "/my/organizations/org%2F2", ""}},
       false,
       R"({"id":"org/2","slug":"b","name":"B","description":null})"},
      {"create sends only the given texts and reports the started setup", "platform_organizations_create",
       R"({"name":"New Co","slug":"","description":"Ours"})",
       {{"POST", "/my/organizations/create-organization", 201,
         R"({"organization":{"id":"org-9","slug":"new-co","name":"New Co"},"sync":{"branch":"main","commitId":"c1","pipelineId":42}})"}},
       {{"POST", "/my/organizations/create-organization", R"({"name":"New Co","description":"Ours"})"}},
       false,
       std::string(R"({"organization":{"id":"org-9","slug":"new-co","name":"New Co","description":null},)"
                   R"("provisioning":{"subject":"organization","entityId":"org-9","entityLabel":"New Co",)"
                   R"("state":"pending","phase":"creating","message":"We are preparing the update.","updatedAt":")") +
           kNow + R"("}})"},
      {"update of the current organization without a pipeline is idle", "platform_organizations_update",
       R"({"name":"Renamed"})",
       {{"PATCH", "/my/organizations/org-1/update-organization", 200,
         R"({"organization":{"id":"org-1","slug":"acme","name":"Renamed"}})"}},
       {{"PATCH", "/my/organizations/org-1/update-organization", R"({"name":"Renamed"})"}},
       false,
       R"({"organization":{"id":"org-1","slug":"acme","name":"Renamed","description":null},"provisioning":)" +
           kIdleOrg1 + "}"},
      {"update with nothing sends an empty request", "platform_organizations_update", R"({"organizationId":"org-2"})",
       {{"PATCH", "/my/organizations/org-2/update-organization", 200,
         R"({"organization":{"id":"org-2","slug":"b","name":"B"},"sync":{"branch":"main","commitId":"c","pipelineId":3}})"}},
       {{"PATCH", "/my/organizations/org-2/update-organization", "{}"}},
       false,
       std::string(R"({"organization":{"id":"org-2","slug":"b","name":"B","description":null},)"
                   R"("provisioning":{"subject":"organization","entityId":"org-2","entityLabel":"B","state":"pending",)"
                   R"("phase":"updating","message":"We are preparing the update.","updatedAt":")") +
           kNow + R"("}})"},
      {"delete takes the named organization, never the current one", "platform_organizations_delete",
       R"({"organizationId":"org-2","confirm":true})",
       {{"DELETE", "/my/organizations/org-2/delete-organization", 200,
         R"({"deleted":true,"organizationId":"org-2","sync":{"branch":"main","commitId":"c","pipelineId":"8"}})"}},
       {{"DELETE", "/my/organizations/org-2/delete-organization", ""}},
       false,
       std::string(R"({"deleted":true,"organizationId":"org-2","provisioning":{"subject":"organization",)"
                   R"("entityId":"org-2","state":"pending","phase":"deleting","message":"We are preparing the update.",)"
                   R"("updatedAt":")") +
           kNow + R"("}})"},
      {"invite without a role leaves it to the backend", "platform_organizations_invite",
       R"({"email":"bo@example.com"})",
       {{"POST", "/my/organizations/org-1/invitations/create-invitation", 201,
         R"({"id":"inv-1","email":"bo@example.com","role":"member","status":"pending"})"}},
       {{"POST", "/my/organizations/org-1/invitations/create-invitation", R"({"email":"bo@example.com"})"}},
       false,
       R"({"id":"inv-1","email":"bo@example.com","role":"member","status":"pending"})"},
      {"invite with a role", "platform_organizations_invite",
       R"({"organizationId":"org-2","email":"bo@example.com","role":"admin"})",
       {{"POST", "/my/organizations/org-2/invitations/create-invitation", 201,
         R"({"id":"inv-2","email":"bo@example.com","role":"admin"})"}},
       {{"POST", "/my/organizations/org-2/invitations/create-invitation",
         R"({"email":"bo@example.com","role":"admin"})"}},
       false,
       R"({"id":"inv-2","email":"bo@example.com","role":"admin"})"},
      {"revoke needs no confirmation", "platform_organizations_revoke_invite", R"({"invitationId":"inv-1"})",
       {{"DELETE", "/my/organizations/org-1/invitations/inv-1/revoke-invitation", 204, ""}},
       {{"DELETE", "/my/organizations/org-1/invitations/inv-1/revoke-invitation", ""}},
       false,
       R"({"invitationId":"inv-1","revoked":true})"},
      {"update member", "platform_organizations_update_member", R"({"membershipId":"m-1","role":"admin"})",
       {{"PATCH", "/my/organizations/org-1/members/m-1/update-role", 200, R"({"ok":true})"}},
       {{"PATCH", "/my/organizations/org-1/members/m-1/update-role", R"({"role":"admin"})"}},
       false,
       R"({"membershipId":"m-1","role":"admin","updated":true})"},
      {"remove member answers exactly its two keys", "platform_organizations_remove_member",
       R"({"organizationId":"org-2","membershipId":"m-1","confirm":true})",
       {{"DELETE", "/my/organizations/org-2/members/m-1/remove-member", 200, R"({"removed":true,"extra":1})"}},
       {{"DELETE", "/my/organizations/org-2/members/m-1/remove-member", ""}},
       false,
       R"({"membershipId":"m-1","removed":true})"},
      {"backend error", "platform_organizations_get", "{}",
       {{"GET", "/my/organizations/org-1", 404, "  no such organization\n"}},
       {{"GET", "/my/organizations/org-1", ""}},
       true,
       "platform API HTTP 404: no such organization"},
      {"a failed change reports no status", "platform_organizations_create", R"({"name":"Taken"})",
       {{"POST", "/my/organizations/create-organization", 409, "slug taken"}},
       {{"POST", "/my/organizations/create-organization", R"({"name":"Taken"})"}},
       true,
       "platform API HTTP 409: slug taken"},
  });
}

// A locale goes into the query string only when given. The answers are parsed and written again
// rather than copied byte for byte: keys come back sorted and 1.50 becomes 1.5, so "as received"
// holds for the content, not the spelling.
TEST_F(OrganizationToolsTest, ComplianceAnswersArePassedOnAsReceived) {
  // The pack sits under /platform/compliance, the organization's data under that organization's
  // own path, with the current organization again as the default.
  RunCases({
      {"pack in a locale", "platform_compliance_get_pack", R"({"locale":"de"})",
       {{"GET", "/platform/compliance", 200, R"({"version":"2025-01","toms":[{"id":"t1","title":"Zutritt"}],"n":1.50})"}},
       {{"GET", "/platform/compliance?locale=de", ""}},
       false,
       R"({"n":1.5,"toms":[{"id":"t1","title":"Zutritt"}],"version":"2025-01"})"},
      {"pack without a locale sends no query", "platform_compliance_get_pack", "{}",
       {{"GET", "/platform/compliance", 200, R"({"version":"2025-01"})"}},
       {{"GET", "/platform/compliance", ""}},
       false,
       R"({"version":"2025-01"})"},
      {"organization compliance of the current organization", "platform_compliance_get_organization",
       R"({"locale":"en"})",
       {{"GET", "/my/organizations/org-1/compliance", 200, R"({"hosting":{"region":"eu"},"admins":[]})"}},
       {{"GET", "/my/organizations/org-1/compliance?locale=en", ""}},
       false,
       R"({"admins":[],"hosting":{"region":"eu"}})"},
      {"organization compliance of a named organization", "platform_compliance_get_organization",
       R"({"organizationId":"org-2"})",
       {{"GET", "/my/organizations/org-2/compliance", 200, R"({"hosting":null})"}},
       {{"GET", "/my/organizations/org-2/compliance", ""}},
       false,
       R"({"hosting":null})"},
  });
}

// A backend answer nested to the parser's limit is answered from the tool
// thread (written twice, as text and as structured content); one level more
// is refused as the backend's fault, not a crash.
TEST_F(OrganizationToolsTest, DeepAnswersUpToTheNestingLimit) {
  // Builds n nested empty arrays; arrays(3) is "[[[]]]". Wrapping them in the object {"p":...}
  // adds one level more.
  auto arrays = [](std::size_t n) { return std::string(n, '[') + std::string(n, ']'); };
  // With the object counted, atLimit nests exactly kMaxNestingDepth levels: the object is level
  // one and the kMaxNestingDepth - 1 arrays fill the rest.
  const std::string atLimit = R"({"p":)" + arrays(json::kMaxNestingDepth - 1) + "}";
  {
    // A stub of its own, because this half reads the raw answer line instead of going through
    // RunCases.
    support::HttpStub backend;
    backend.Script("GET", "/platform/compliance", 200, atLimit);
    // Stays empty if the server writes no line, which the ASSERT below reports instead of
    // dereferencing nothing.
    std::optional<std::string> line;
    // The answer line is deeper than the limit itself, so it is checked as text.
    WithServer(backend, [&](auto& d) {
      // Sends a call of the pack tool with id "1" and no arguments, then takes the next line the
      // server writes.
      d.Send(mcpserver::testing::CallLine("1", "platform_compliance_get_pack", "{}"));
      line = d.Next();
    });
    ASSERT_TRUE(line.has_value());
    // The structured content must hold atLimit unchanged, so the deep answer survived being parsed
    // and written again in compact form.
    EXPECT_NE(line->find(R"("structuredContent":)" + atLimit), std::string::npos);
    // No error flag anywhere in the line: reaching the limit is still a success.
    EXPECT_EQ(line->find(R"("isError":true)"), std::string::npos);
  }
  // One more array makes the depth kMaxNestingDepth + 1. The expected column follows from it:
  // {"p": takes five columns, so the 1000th '[' sits at column 1005, and counting the object it is
  // level 1001, the first beyond 1000.
  RunCases({
      {"one level deeper",
       "platform_compliance_get_pack",
       "{}",
       {{"GET", "/platform/compliance", 200, R"({"p":)" + arrays(json::kMaxNestingDepth) + "}"}},
       {{"GET", "/platform/compliance", ""}},
       true,
       "Get \"http://127.0.0.1:9/platform/compliance\": invalid JSON at line 1, column 1005: '[' nested deeper "
       "than 1000 levels"},
  });
}

// An id that would become an empty or blank path segment never leaves the tool.
TEST_F(OrganizationToolsTest, EmptyOrBlankPathIdsAreRefusedBeforeAnyRequest) {
  // No answers are scripted and no requests expected. Whitespace-only ids, a single space or a
  // space and a tab, are refused like an empty string before the tool builds any path.
  RunCases({
      {"delete with an empty id", "platform_organizations_delete", R"({"organizationId":"","confirm":true})", {}, {},
       true, "organizationId must not be empty or blank"},
      {"delete with a blank id", "platform_organizations_delete", R"({"organizationId":" \t","confirm":true})", {},
       {}, true, "organizationId must not be empty or blank"},
      {"revoke", "platform_organizations_revoke_invite", R"({"invitationId":""})", {}, {}, true,
       "invitationId must not be empty or blank"},
      {"update member", "platform_organizations_update_member", R"({"membershipId":" ","role":"admin"})", {}, {},
       true, "membershipId must not be empty or blank"},
      {"remove member", "platform_organizations_remove_member", R"({"membershipId":"","confirm":true})", {}, {}, true,
       "membershipId must not be empty or blank"},
  });
}

// Each argument set breaks its tool's schema: a missing organizationId, a missing confirm, a
// missing name, a missing role, or an undeclared member such as bogus. The stub has nothing
// scripted, and the log check at the end proves no request went out.
TEST_F(OrganizationToolsTest, SchemaRefusesMissingRequiredArguments) {
  support::HttpStub backend;
  WithServer(backend, [&](auto& d) {
    // Plain character pointers suffice, because every case holds string literals that live for the
    // whole program.
    struct Case {
      const char* tool;
      const char* args;
    };
    for (const Case& c : {Case{"platform_organizations_delete", R"({"confirm":true})"},
                          Case{"platform_organizations_delete", R"({"organizationId":"org-1"})"},
                          Case{"platform_organizations_create", R"({"slug":"x"})"},
                          Case{"platform_organizations_update_member", R"({"membershipId":"m-1"})"},
                          Case{"platform_organizations_invite", R"({"email":"a@b.c","bogus":true})"}}) {
      // Call sends one tool call through the running server and gives back its error flag and
      // answer text.
      Answer a = Call(d, c.tool, c.args);
      // The streamed text names the tool and arguments, so a failing case can be told apart from
      // the others.
      EXPECT_TRUE(a.isError) << c.tool << " " << c.args;
      // rfind with start position 0 can only match at the beginning, so this checks that the text
      // starts with the validation prefix.
      EXPECT_EQ(a.text.rfind("validating \"arguments\": ", 0), 0u) << a.text;
    }
  });
  // Checked after WithServer returns, so every call in the loop has finished.
  EXPECT_TRUE(Log(backend).empty());
}

// Credentials without an organization id (an API-key sign-in with only a
// slug): the refusal names the way out, the argument where the tool has one.
TEST_F(OrganizationToolsTest, EmptyOrganizationIdNamesTheWayOut) {
  // Without VEL_ORG_ID the server has no current organization; the cases then show which tools can
  // still work.
  proc_.env.erase("VEL_ORG_ID");
  const std::string withArgument =
      "organization id is empty \u2014 pass organizationId or sign in with an organization id";
  // Tools with no organizationId argument, such as the computers list, can only suggest signing
  // in.
  const std::string signIn = "organization id is empty \u2014 sign in with an organization id";
  // The refusals come before any request, as the empty scripts and expected logs show. The last
  // case proves an explicit organizationId is enough even with the variable gone.
  RunCases({
      {"organization of the session", "platform_organizations_get", "{}", {}, {}, true, withArgument},
      {"invitation", "platform_organizations_invite", R"({"email":"a@b.c"})", {}, {}, true, withArgument},
      {"servers", "platform_servers_list", "{}", {}, {}, true, withArgument},
      {"server change", "platform_servers_delete", R"({"serverId":"srv-1","confirm":true})", {}, {}, true,
       withArgument},
      {"computers, which take no organization", "platform_computers_list", "{}", {}, {}, true, signIn},
      {"the argument mends it", "platform_organizations_get", R"({"organizationId":"org-2"})",
       {{"GET", "/my/organizations/org-2", 200, R"({"id":"org-2","slug":"b","name":"B"})"}},
       {{"GET", "/my/organizations/org-2", ""}},
       false,
       R"({"id":"org-2","slug":"b","name":"B","description":null})"},
  });
}

}  // namespace
}  // namespace vel::mcp::testing
