// Cloud workspaces.
#include <cstdint>
#include <optional>
#include <string>

#include "auth/session.h"
#include "mcp/tools.h"
#include "provisioning/provisioning.h"
#include "velapi/records_provisioning.h"
#include "velapi/records_workspaces.h"

namespace vel::mcp {
namespace {

// The inputs take their requests' members by the requests' names and types,
// in the order their schemas list them: X(member, presence, description).
#define WORKSPACE_CREATE_MEMBERS(X)                    \
  X(flavor, Required, "one of: ubuntu, windows, macos") \
  X(scope, Optional, "one of: project, user")           \
  X(projectId, Optional, "")                            \
  X(projectIds, Optional, "")                           \
  X(userId, Optional, "")                               \
  X(description, Optional, "")
// Each member copies the name and type of its velapi::WorkspaceCreateRequest counterpart from
// WORKSPACE_CREATE_MEMBERS. An optional text becomes a plain string, empty when not given.
// VEL_MCP_MIRROR_INPUT then builds the field table from the same list, so the schema lists the
// properties in the list's order.
struct workspaceCreateInput {
  VEL_MCP_MIRROR_MEMBERS(velapi::WorkspaceCreateRequest, WORKSPACE_CREATE_MEMBERS)
};
VEL_MCP_MIRROR_INPUT(workspaceCreateInput, WORKSPACE_CREATE_MEMBERS)

#define WORKSPACE_UPDATE_MEMBERS(X) \
  X(name, Optional, "") X(description, Optional, "") X(desktopPort, Optional, "") X(vmStarted, Optional, "")
struct workspaceUpdateInput {
  // WorkspaceID has no counterpart in the request, so it is declared here by hand and takes the
  // first place in the table.
  std::string WorkspaceID;
  VEL_MCP_MIRROR_MEMBERS(velapi::WorkspaceUpdateRequest, WORKSPACE_UPDATE_MEMBERS)
};
// The workspaceId field comes first; each mirrored field brings its own leading comma, so the list
// can follow it directly.
VEL_MCP_INPUT(workspaceUpdateInput,
  VEL_MCP_FIELD("workspaceId", WorkspaceID, Required) WORKSPACE_UPDATE_MEMBERS(VEL_MCP_MIRROR_FIELD))

struct workspaceDeleteInput {
  std::string WorkspaceID;
  // Because the field is Required, callers must always send it; it still defaults to false so that
  // a record that was never decoded refuses deletion.
  bool Confirm = false;
};
VEL_MCP_INPUT(workspaceDeleteInput,
  VEL_MCP_FIELD("workspaceId", WorkspaceID, Required),
  VEL_MCP_FIELD("confirm", Confirm, Required))

using mcpserver::CallContext;
using mcpserver::CallResult;

// Shared by create and update. It answers with the encoded workspace and a provisioning status,
// built from the result's sync, the workspace's id and name, the given phase and deps.ctx.Now().
CallResult workspaceChanged(const Deps& deps, const velapi::WorkspaceMutationResult& res, std::string_view phase) {
  const velapi::Workspace& ws = res.workspace;
  auto status =
      provisioning::StatusFromSync(provisioning::kSubjectWorkspace, ws.id, ws.name, phase, res.sync, deps.ctx.Now());
  return toolSuccess(answerMap{{"workspace", json::Encode(ws)}, {"provisioning", json::Encode(status)}});
}

// The list goes back exactly as the client returned it; a failure to get a client or a failed
// listing becomes a tool error.
CallResult workspacesList(const Deps& deps, const CallContext&, const emptyInput&) {
  auto client = requireClient(deps);
  if (!client) return toolError(client.error());
  auto list = client->ListWorkspaces();
  if (!list) return toolError(list.error());
  return toolSuccess(*list);
}

CallResult workspacesGet(const Deps& deps, const CallContext&, const workspaceIDOnly& in) {
  auto client = requireClient(deps);
  if (!client) return toolError(client.error());
  auto ws = client->GetWorkspace(in.WorkspaceID);
  if (!ws) return toolError(ws.error());
  // The connection as received: the agent needs its remote-desktop sign-in to connect.
  auto connection = client->GetWorkspaceConnection(in.WorkspaceID);
  // Both calls must succeed: a failed GetWorkspace returns before the connection is asked for, and
  // a failed connection discards the workspace that was already fetched.
  if (!connection) return toolError(connection.error());
  return toolSuccess(answerMap{{"workspace", json::Encode(*ws)}, {"connection", json::Encode(*connection)}});
}

CallResult workspacesCreate(const Deps& deps, const CallContext&, const workspaceCreateInput& in) {
  auto client = requireClient(deps);
  if (!client) return toolError(client.error());
  // An empty userId means none was given, because the mirrored input holds a plain string. The
  // workspace then goes to the signed-in user, found by auth::GetMe with the client's credentials
  // and session.
  std::string user = in.userId;
  if (user.empty()) {
    auto me = auth::GetMe(*client->Credentials(), client->Session());
    if (!me) return toolError(me.error());
    user = me->id;
  }
  // The flavor goes as given: the backend knows which ones it offers.
  auto res = client->CreateWorkspace(NonEmpty(in.projectId), user, in.flavor, NonEmpty(in.scope), in.projectIds,
                                     NonEmpty(in.description));
  // projectIds is passed as decoded, while the other optional texts go through NonEmpty.
  if (!res) return toolError(res.error());
  return workspaceChanged(deps, *res, provisioning::kPhaseCreating);
}

CallResult workspacesUpdate(const Deps& deps, const CallContext&, const workspaceUpdateInput& in) {
  auto client = requireClient(deps);
  if (!client) return toolError(client.error());
  // Neither the assignee nor the access host can be changed by an agent.
  velapi::WorkspaceUpdateRequest request;
  // The macro expands MCP_COPY_MIRRORED once for each listed member, so only name, description,
  // desktopPort and vmStarted reach the request; its other members keep their default values.
  WORKSPACE_UPDATE_MEMBERS(MCP_COPY_MIRRORED)
  auto res = client->UpdateWorkspace(in.WorkspaceID, request);
  if (!res) return toolError(res.error());
  return workspaceChanged(deps, *res, provisioning::kPhaseUpdating);
}

CallResult workspacesDelete(const Deps& deps, const CallContext&, const workspaceDeleteInput& in) {
  // Confirmation is checked before a client is obtained, so an unconfirmed delete never reaches
  // the backend.
  if (auto ok = RequireConfirmation(in.Confirm, "delete workspace", kConfirmation); !ok) return toolError(ok.error());
  auto client = requireClient(deps);
  if (!client) return toolError(client.error());
  auto sync = client->DeleteWorkspace(in.WorkspaceID);
  if (!sync) return toolError(sync.error());
  // The name is passed as empty because the delete call returns only a sync; the id comes from the
  // input.
  auto status = provisioning::StatusFromSync(provisioning::kSubjectWorkspace, in.WorkspaceID, "",
                                             provisioning::kPhaseDeleting, *sync, deps.ctx.Now());
  return toolSuccess(
      answerMap{{"deleted", true}, {"workspaceId", in.WorkspaceID}, {"provisioning", json::Encode(status)}});
}

}  // namespace

// Each addTool is typed by its input record, and per schema.h that record fixes both the tool's
// input schema and how its arguments are decoded.
void registerWorkspaceTools(mcpserver::Server& server, const Deps& deps) {
  addTool<emptyInput>(server, deps, "platform_workspaces_list", "List cloud workspaces.", workspacesList);
  addTool<workspaceIDOnly>(server, deps, "platform_workspaces_get", "Get workspace details and connection info.",
                                  workspacesGet);
  addTool<workspaceCreateInput>(server, deps, "platform_workspaces_create",
                                       "Create a cloud workspace. Returns workspace + provisioning status.",
                                       workspacesCreate);
  addTool<workspaceUpdateInput>(server, deps,
      "platform_workspaces_update", "Update a cloud workspace.", workspacesUpdate);
  addTool<workspaceDeleteInput>(server, deps, "platform_workspaces_delete",
                                       "Delete a cloud workspace. Requires confirm=true.", workspacesDelete);
}

}  // namespace vel::mcp
