// Workspace tools: what each call sends and what the agent gets back.
#include "tool_fixture.h"

// A namespace of its own: the files of a test target compile together.
namespace vel::mcp::testing::workspace_tools {
namespace {

using WorkspaceToolsTest = ToolFixture;

// A workspace as the backend sends it, and as the agent gets it back.
const char* kWorkspaceIn = R"({"id":"w1","slug":"dev","name":"Dev box","flavor":"ubuntu","scope":"user",)"
                           R"("userId":"u1","vmStarted":true,"createdAt":"2025-01-01T00:00:00Z","extra":1})";
// The record as the agent gets it back has every member in a fixed order: members the backend left
// out come back as "" or null, agentHealthy as false, and the backend's "extra" member is dropped.
const char* kWorkspaceOut =
    R"({"id":"w1","slug":"dev","name":"Dev box","randomHostname":null,"flavor":"ubuntu","scope":"user",)"
    R"("description":null,"projectId":"","projectSlug":"","projectName":"","projectIds":null,"userId":"u1",)"
    R"("assigneeName":"","assigneeEmail":"","assigneeUsername":"","accessHostname":null,"workspaceStartUrl":null,)"
    R"("remoteDevelopmentUrl":null,"desktopPort":null,"vmStarted":true,"agentHealthy":false,)"
    R"("createdAt":"2025-01-01T00:00:00Z"})";

// Builds the expected answer of a create or update: a provisioning record for entity w1, then the
// workspace as returned. With pending true the state is "pending" under the given phase. With
// pending false it is "idle" with phase "none", and the phase argument is not used. For example,
// Changed("updating", false) is the expected answer to an update that the backend answers with
// kEnvelopeIdle.
std::string Changed(const char* phase, bool pending) {
  // Only the pending branch carries entityLabel, which equals the workspace name "Dev box".
  // updatedAt always carries kNow.
  return std::string(R"({"provisioning":{"subject":"workspace","entityId":"w1",)") +
         (pending ? R"("entityLabel":"Dev box","state":"pending","phase":")" + std::string(phase) +
                        R"(","message":"We are preparing the update.",)"
                  : std::string(R"("state":"idle","phase":"none","message":"No active setup.",)")) +
         R"("updatedAt":")" + kNow + R"("},"workspace":)" + kWorkspaceOut + "}";
}

// A backend answer with a sync block. Each case answered with it expects a pending provisioning
// record.
const std::string kEnvelope = std::string(R"({"workspace":)") + kWorkspaceIn +
                              R"(,"sync":{"branch":"main","commitId":"c1","pipelineId":77}})";
// The same answer without a sync block. Each case answered with it expects an idle provisioning
// record.
const std::string kEnvelopeIdle = std::string(R"({"workspace":)") + kWorkspaceIn + "}";
// The /auth/me answer. Its id "u1" becomes the userId of a create request when the arguments give
// no user.
const char* kMeAnswer = R"({"id":"u1","username":"ada","email":"ada@example.com","name":"Ada"})";
// Both create cases post here, whether or not a user lookup came first.
const char* kCreatePath = "/my/organizations/org-1/workspaces/create-workspace";

// Each row gives, in order: its name, the tool, the tool's arguments, the backend's answers
// (method, path, status, body), the requests the backend must see (method, path, body), whether
// the answer is an error, and the expected answer text.
TEST_F(WorkspaceToolsTest, CallsReachTheBackendAndAnswerTheRecords) {
  // The connection answer carries the RDP sign-in, password included. The get case expects it
  // passed through, with null for the URL members the backend left out and null, not false, for
  // agentHealthy.
  const char* connection =
      R"({"workspaceId":"w1","slug":"dev","name":"Dev box","flavor":"windows","scope":"user","protocol":"rdp",)"
      R"("hostname":"w1.example.com","port":3389,"ready":true,"clientHint":"mstsc","rdpUsername":"dev",)"
      R"("rdpPassword":"s3cret","rdpUrl":"rdp://w1.example.com"})";
  // The rows pin the request-building rules. Create drops empty strings and an empty projectIds
  // list, and looks up the user only when userId is absent. Update sends a false but leaves out
  // empty strings and nulls, so an id alone sends "{}". Delete reports phase "deleting" without an
  // entityLabel. Backend error bodies are trimmed, so " busy \n" reads "busy".
  RunCases({
      {"list", "platform_workspaces_list", "{}",
       {{"GET", "/my/workspaces", 200, std::string("[") + kWorkspaceIn + "]"}},
       {{"GET", "/my/workspaces", ""}},
       false,
       std::string("[") + kWorkspaceOut + "]"},
      {"get answers the workspace and its connection with the sign-in", "platform_workspaces_get",
       R"({"workspaceId":"w1"})",
       {{"GET", "/my/workspaces", 200, std::string("[") + kWorkspaceIn + "]"},
        {"GET", "/my/workspaces/w1/connection", 200, connection}},
       {{"GET", "/my/workspaces", ""}, {"GET", "/my/workspaces/w1/connection", ""}},
       false,
       std::string(R"({"connection":{"workspaceId":"w1","slug":"dev","name":"Dev box","flavor":"windows",)"
                   R"("scope":"user","protocol":"rdp","hostname":"w1.example.com","port":3389,"ready":true,)"
                   R"("clientHint":"mstsc","rdpUsername":"dev","rdpPassword":"s3cret","rdpUrl":"rdp://w1.example.com",)"
                   R"("codeServerUrl":null,"workspaceStartUrl":null,"remoteDevelopmentUrl":null,"agentHealthy":null},)"
                   R"("workspace":)") +
           kWorkspaceOut + "}"},
      {"get of an unknown workspace asks for no connection", "platform_workspaces_get", R"({"workspaceId":"w9"})",
       {{"GET", "/my/workspaces", 200, std::string("[") + kWorkspaceIn + "]"}},
       {{"GET", "/my/workspaces", ""}},
       true,
       R"(workspace "w9" not found)"},
      {"create without a user takes the current one, only the given members", "platform_workspaces_create",
       R"({"flavor":"ubuntu","scope":"","projectId":"","projectIds":[],"description":""})",
       {{"GET", "/auth/me", 200, kMeAnswer}, {"POST", kCreatePath, 201, kEnvelope}},
       {{"GET", "/auth/me", ""}, {"POST", kCreatePath, R"({"userId":"u1","flavor":"ubuntu"})"}},
       false,
       Changed("creating", true)},
      {"create with everything given, the flavor unchecked", "platform_workspaces_create",
       R"({"flavor":"beos","scope":"project","projectId":"p1","projectIds":["p1","p2"],"userId":"u7",)"
       R"("description":"Pairing"})",
       {{"POST", kCreatePath, 201, kEnvelopeIdle}},
       {{"POST", kCreatePath,
         R"({"projectId":"p1","userId":"u7","flavor":"beos","scope":"project","projectIds":["p1","p2"],)"
         R"("description":"Pairing"})"}},
       false,
       Changed("creating", false)},
      {"create stops at a failed user lookup", "platform_workspaces_create", R"({"flavor":"ubuntu"})",
       {{"GET", "/auth/me", 500, "down"}},
       {{"GET", "/auth/me", ""}},
       true,
       "auth/me HTTP 500: down"},
      {"update with only the id sends an empty request", "platform_workspaces_update", R"({"workspaceId":"w1"})",
       {{"PATCH", "/my/workspaces/w1/update-workspace", 200, kEnvelope}},
       {{"PATCH", "/my/workspaces/w1/update-workspace", "{}"}},
       false,
       Changed("updating", true)},
      {"update sends given values, a given false included, null as absent", "platform_workspaces_update",
       R"({"workspaceId":"w1","name":"Renamed","description":"","desktopPort":null,"vmStarted":false})",
       {{"PATCH", "/my/workspaces/w1/update-workspace", 200, kEnvelopeIdle}},
       {{"PATCH", "/my/workspaces/w1/update-workspace", R"({"name":"Renamed","vmStarted":false})"}},
       false,
       Changed("updating", false)},
      {"update of the desktop port", "platform_workspaces_update", R"({"workspaceId":"w1","desktopPort":3390})",
       {{"PATCH", "/my/workspaces/w1/update-workspace", 200, kEnvelopeIdle}},
       {{"PATCH", "/my/workspaces/w1/update-workspace", R"({"desktopPort":3390})"}},
       false,
       Changed("updating", false)},
      {"delete reports the started removal under the given id", "platform_workspaces_delete",
       R"({"workspaceId":"w1","confirm":true})",
       {{"DELETE", "/my/workspaces/w1/delete-workspace", 200,
         R"({"deleted":true,"workspaceId":"w1","sync":{"branch":"main","commitId":"c","pipelineId":5}})"}},
       {{"DELETE", "/my/workspaces/w1/delete-workspace", ""}},
       false,
       std::string(R"({"deleted":true,"provisioning":{"subject":"workspace","entityId":"w1","state":"pending",)"
                   R"("phase":"deleting","message":"We are preparing the update.","updatedAt":")") +
           kNow + R"("},"workspaceId":"w1"})"},
      {"backend error", "platform_workspaces_delete", R"({"workspaceId":"w1","confirm":true})",
       {{"DELETE", "/my/workspaces/w1/delete-workspace", 409, " busy \n"}},
       {{"DELETE", "/my/workspaces/w1/delete-workspace", ""}},
       true,
       "platform API HTTP 409: busy"},
  });
}

}  // namespace
}  // namespace vel::mcp::testing::workspace_tools
