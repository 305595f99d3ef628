// Developer computer tools: what each call sends and what the agent gets back.
#include "tool_fixture.h"

namespace vel::mcp::testing {
namespace {

using ComputerToolsTest = ToolFixture;

// The backend's record of one computer, as the fake backend returns it. It carries only some of
// the record's members.
const char* kC1 = R"({"id":"c-1","organizationId":"org-1","userId":"u1","deviceId":"d1","randomHostname":"rh-1",)"
                  R"("displayName":"Box","remoteDevEnabled":true,"agentHealthy":true,"canAccess":true})";
// The same computer as the tools answer it. Every member is present, in the record's own order
// rather than the order of kC1. The members the backend left out are filled in: texts as empty
// strings, the others as null.
const std::string kC1Encoded =
    R"({"id":"c-1","organizationId":"org-1","userId":"u1","deviceId":"d1","randomHostname":"rh-1",)"
    R"("displayName":"Box","publicHostname":"","overviewUrl":"","tailscaleIp":null,"remoteDevEnabled":true,)"
    R"("platformAppVersion":null,"operatingSystem":null,"agentHealthy":true,"agentLastSeenAt":null,)"
    R"("assigneeName":"","assigneeEmail":"","assigneeUsername":"","canAccess":true,"createdAt":""})";
// The organization's list answer, wrapping kC1 in a "computers" array. Both list and get are
// served from it.
const std::string kComputers = std::string(R"({"computers":[)") + kC1 + "]}";

// Each case gives, in order: a name, the tool, its arguments, the scripted answers (method, path,
// status, body), the requests that must be sent (method, path, body), whether an error is
// expected, and the expected text.
TEST_F(ComputerToolsTest, CallsReachTheBackendAndAnswerTheRecords) {
  // Updates and deletes address the computer directly under /my/computers, not under the
  // organization.
  const char* updatePath = "/my/computers/c-1/update-computer";
  // The update answer wraps the record under "computer", and the tool answers with the unwrapped
  // record.
  const std::string updated = std::string(R"({"computer":)") + kC1 + "}";
  // The get cases show there is no per-computer fetch: the organization's list is read and
  // searched by id, so an unknown id fails after that one request. For updates, an empty
  // displayName and a null switch send nothing (body "{}"), while false is sent. Delete answers
  // its own record whatever the backend body was, and a failure carries the status and the body.
  // An empty or blank id fails before any request.
  RunCases({
      {"list of the current organization", "platform_computers_list", "{}",
       {{"GET", "/my/organizations/org-1/computers", 200, kComputers}},
       {{"GET", "/my/organizations/org-1/computers", ""}},
       false,
       "[" + kC1Encoded + "]"},
      {"get", "platform_computers_get", R"({"computerId":"c-1"})",
       {{"GET", "/my/organizations/org-1/computers", 200, kComputers}},
       {{"GET", "/my/organizations/org-1/computers", ""}},
       false,
       kC1Encoded},
      {"get of an unknown computer", "platform_computers_get", R"({"computerId":"c-9"})",
       {{"GET", "/my/organizations/org-1/computers", 200, kComputers}},
       {{"GET", "/my/organizations/org-1/computers", ""}},
       true,
       R"(computer "c-9" not found)"},
      {"update with nothing sends an empty request", "platform_computers_update", R"({"computerId":"c-1"})",
       {{"PATCH", updatePath, 200, updated}},
       {{"PATCH", updatePath, "{}"}},
       false,
       kC1Encoded},
      {"update with a null switch sends nothing for it", "platform_computers_update",
       R"({"computerId":"c-1","displayName":"","remoteDevEnabled":null})",
       {{"PATCH", updatePath, 200, updated}},
       {{"PATCH", updatePath, "{}"}},
       false,
       kC1Encoded},
      {"update sends a given false", "platform_computers_update",
       R"({"computerId":"c-1","displayName":"Box 2","remoteDevEnabled":false})",
       {{"PATCH", updatePath, 200, updated}},
       {{"PATCH", updatePath, R"({"displayName":"Box 2","remoteDevEnabled":false})"}},
       false,
       kC1Encoded},
      {"delete", "platform_computers_delete", R"({"computerId":"c-1","confirm":true})",
       {{"DELETE", "/my/computers/c-1", 200, R"({"ok":true})"}},
       {{"DELETE", "/my/computers/c-1", ""}},
       false,
       R"({"computerId":"c-1","deleted":true})"},
      {"delete fails", "platform_computers_delete", R"({"computerId":"c-1","confirm":true})",
       {{"DELETE", "/my/computers/c-1", 403, "not yours"}},
       {{"DELETE", "/my/computers/c-1", ""}},
       true,
       "platform API HTTP 403: not yours"},
      {"update with an empty id", "platform_computers_update", R"({"computerId":""})", {}, {}, true,
       "computerId must not be empty or blank"},
      {"delete with a blank id", "platform_computers_delete", R"({"computerId":"  ","confirm":true})", {}, {}, true,
       "computerId must not be empty or blank"},
  });
}

}  // namespace
}  // namespace vel::mcp::testing
