/*
 * Compiles the workspace record codecs and carries out the client's workspace calls. Listing, the
 * shown listing and the connection read are direct GET fetches of the answer into the record.
 * GetWorkspace finds a workspace by id in the full listing. Create and update encode a request
 * body, read the answer as a file-private envelope and move its workspace and sync into a
 * WorkspaceMutationResult, while delete returns the sync from its envelope; a failed fetch is
 * passed on as its error.
 */
#include "velapi/records_workspaces.h"

#include "json/record_impl.h"
#include "velapi/internal.h"
#include "velapi/path.h"

namespace vel::velapi {
namespace {

// Answer envelopes: read only to unwrap the record, never written.
#define VEL_WORKSPACE_ENVELOPE_MEMBERS(X) \
  X(Workspace, workspace, Always)         \
  X(GitlabSync, sync, Always)
// Private to this file; both members are Always, and its codec is compiled just below for the
// create and update answers.
struct WorkspaceEnvelope {
  VEL_JSON_MEMBERS(VEL_WORKSPACE_ENVELOPE_MEMBERS)
};
VEL_JSON_RECORD(WorkspaceEnvelope, VEL_WORKSPACE_ENVELOPE_MEMBERS)
VEL_JSON_CODEC(WorkspaceEnvelope)

}  // namespace

VEL_JSON_CODEC(Workspace)
namespace shown {
VEL_JSON_CODEC(Workspace)
}  // namespace shown
VEL_RECORD_MEMBERS_DEFAULTED(Workspace)
VEL_JSON_CODEC(WorkspaceConnection)
VEL_RECORD_MEMBERS_DEFAULTED(WorkspaceConnection)
VEL_JSON_CODEC(WorkspaceCreateRequest)
VEL_JSON_CODEC(WorkspaceUpdateRequest)
VEL_JSON_CODEC(WorkspaceMutationResult)

Result<json::List<Workspace>> Client::ListWorkspaces() const {
  return fetch<json::List<Workspace>>("GET", std::string("/my/workspaces"));
}

Result<json::List<shown::Workspace>> Client::ListShownWorkspaces() const {
  return fetch<json::List<shown::Workspace>>("GET", std::string("/my/workspaces"));
}

Result<Workspace> Client::GetWorkspace(std::string_view id) const {
  // Each lookup fetches the whole listing and hands firstWhere the id match, the label "workspace"
  // and the id.
  return firstWhere(ListWorkspaces(), [&](const Workspace& w) { return w.id == id; }, "workspace", id);
}

Result<WorkspaceConnection> Client::GetWorkspaceConnection(std::string_view id) const {
  return fetch<WorkspaceConnection>("GET", BuildPath("/my/workspaces/{}/connection", {{"workspace id", id}}));
}

Result<WorkspaceMutationResult> Client::CreateWorkspace(std::optional<std::string> projectId,
                                                        std::string_view userId, std::string_view flavor,
                                                        std::optional<std::string> scope,
                                                        json::List<std::string> projectIds,
                                                        std::optional<std::string> description) const {
  // Moves the optional and list arguments into the request before encoding; the string views are
  // copied into std::string.
  json::Value body =
      json::Encode(WorkspaceCreateRequest{std::move(projectId), std::string(userId), std::string(flavor),
                                          std::move(scope), std::move(projectIds), std::move(description)});
  // Create goes through organizationPath, while update and delete build a /my/workspaces path with
  // the id filled in by BuildPath.
  auto envelope = fetch<WorkspaceEnvelope>("POST", organizationPath("workspaces/create-workspace"), &body);
  if (!envelope) return std::unexpected(envelope.error());
  // The envelope's sync is a plain GitlabSync, so wrapping it here leaves the result's sync always
  // engaged.
  return WorkspaceMutationResult{std::move(envelope->workspace), std::move(envelope->sync)};
}

Result<WorkspaceMutationResult> Client::UpdateWorkspace(std::string_view workspaceId,
                                                        const WorkspaceUpdateRequest& request) const {
  json::Value body = json::Encode(request);
  auto envelope = fetch<WorkspaceEnvelope>(
      "PATCH", BuildPath("/my/workspaces/{}/update-workspace", {{"workspace id", workspaceId}}), &body);
  if (!envelope) return std::unexpected(envelope.error());
  return WorkspaceMutationResult{std::move(envelope->workspace), std::move(envelope->sync)};
}

Result<std::optional<GitlabSync>> Client::DeleteWorkspace(std::string_view workspaceId) const {
  auto envelope = fetch<DeletionEnvelope>(
      "DELETE", BuildPath("/my/workspaces/{}/delete-workspace", {{"workspace id", workspaceId}}));
  if (!envelope) return std::unexpected(envelope.error());
  return std::move(envelope->sync);
}

}  // namespace vel::velapi
