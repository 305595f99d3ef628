// The destructive tools, and a production load test, refuse an unconfirmed
// call before reading any credentials.
#include "tool_fixture.h"

namespace vel::mcp::testing {
namespace {

using ConfirmToolsTest = ToolFixture;

// Both credential variables are gone, so any attempt to read credentials would give the sign-in
// message. The refusal texts therefore prove the confirm check runs first, and the empty request
// lists prove nothing reaches the backend.
TEST_F(ConfirmToolsTest, UnconfirmedCallsAreRefusedWithoutCredentialsOrRequests) {
  // Removing both variables, not just the key, rules out resolving the organization from the
  // environment as well.
  proc_.env.erase("VEL_API_KEY");
  proc_.env.erase("VEL_ORG_ID");
  // Blank ids too: the refusal comes first.
  RunCases({
      {"delete organization", "platform_organizations_delete", R"({"organizationId":"org-1","confirm":false})", {},
       {}, true, "refusing to delete organization without confirm=true"},
      {"delete organization with an empty id", "platform_organizations_delete",
       R"({"organizationId":"","confirm":false})", {}, {}, true,
       "refusing to delete organization without confirm=true"},
      {"remove member", "platform_organizations_remove_member", R"({"membershipId":"m-1","confirm":false})", {}, {},
       true, "refusing to remove member without confirm=true"},
      {"delete server", "platform_servers_delete", R"({"serverId":"srv-1","confirm":false})", {}, {}, true,
       "refusing to delete server without confirm=true"},
      {"delete computer", "platform_computers_delete", R"({"computerId":" ","confirm":false})", {}, {}, true,
       "refusing to delete computer without confirm=true"},
      {"delete workspace", "platform_workspaces_delete", R"({"workspaceId":"w1","confirm":false})", {}, {}, true,
       "refusing to delete workspace without confirm=true"},
      {"delete project", "platform_projects_delete", R"({"projectId":"p1","confirm":false})", {}, {}, true,
       "refusing to delete project without confirm=true"},
      {"delete load test", "platform_projects_load_tests_delete",
       R"({"projectId":"p1","runId":"r1","confirm":false})", {}, {}, true,
       "refusing to delete load test without confirm=true"},
      {"production load test", "platform_projects_load_tests_start", R"({"projectId":"p1","environment":"prod"})",
       {}, {}, true, "production load tests require confirmProd=true"},
  });
}

// The same calls confirmed get as far as the credentials.
TEST_F(ConfirmToolsTest, ConfirmedCallsWithoutCredentialsGetTheSignInMessage) {
  // Only the API key is removed, which is enough for these confirmed calls to stop at the
  // credentials with the sign-in message.
  proc_.env.erase("VEL_API_KEY");
  // Compared as exact text, so the dash escape and the spacing must match the message byte for
  // byte.
  const std::string notLoggedIn = "not logged in \u2014 run: vel login or vel login --api-key <key>";
  // Each confirmed call, including a production load test with confirmProd=true, now reaches the
  // credentials. A server create with type "smtp" gets the sign-in message here, while with
  // credentials it is refused as an unsupported server type. This shows the credentials are
  // resolved before the type is checked.
  RunCases({
      {"delete organization", "platform_organizations_delete", R"({"organizationId":"org-1","confirm":true})", {}, {},
       true, notLoggedIn},
      {"remove member", "platform_organizations_remove_member", R"({"membershipId":"m-1","confirm":true})", {}, {},
       true, notLoggedIn},
      {"delete server", "platform_servers_delete", R"({"serverId":"srv-1","confirm":true})", {}, {}, true,
       notLoggedIn},
      {"delete computer", "platform_computers_delete", R"({"computerId":"c-1","confirm":true})", {}, {}, true,
       notLoggedIn},
      {"delete workspace", "platform_workspaces_delete", R"({"workspaceId":"w1","confirm":true})", {}, {}, true,
       notLoggedIn},
      {"delete project", "platform_projects_delete", R"({"projectId":"p1","confirm":true})", {}, {}, true,
       notLoggedIn},
      {"delete load test", "platform_projects_load_tests_delete", R"({"projectId":"p1","runId":"r1","confirm":true})",
       {}, {}, true, notLoggedIn},
      {"production load test", "platform_projects_load_tests_start",
       R"({"projectId":"p1","environment":"prod","confirmProd":true})", {}, {}, true, notLoggedIn},
      // Credentials come before the type check.
      {"create server", "platform_servers_create", R"({"type":"smtp","slug":"m","name":"M"})", {}, {}, true,
       notLoggedIn},
  });
}

}  // namespace
}  // namespace vel::mcp::testing
