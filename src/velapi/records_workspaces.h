// Cloud workspaces and their connections.
// Each record is described once by its field table: the member order is the
// order in which it is written, the rule of each member says when it is left
// out. The codecs are compiled in workspaces.cpp.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "json/record.h"
#include "velapi/records_provisioning.h"

namespace vel::velapi {

struct Workspace {
  VEL_RECORD_MEMBERS(Workspace)

  std::string id;
  std::string slug;
  std::string name;
  std::optional<std::string> randomHostname;
  std::string flavor;
  std::string scope;
  std::optional<std::string> description;
  std::string projectId;
  std::string projectSlug;
  std::string projectName;
  json::List<std::string> projectIds;
  std::string userId;
  std::string assigneeName;
  std::string assigneeEmail;
  std::string assigneeUsername;
  std::optional<std::string> accessHostname;
  std::optional<std::string> workspaceStartUrl;
  std::optional<std::string> remoteDevelopmentUrl;
  std::optional<std::int64_t> desktopPort;
  bool vmStarted = false;
  bool agentHealthy = false;
  std::string createdAt;
  std::string organizationId;
  std::string organizationName;
  std::string organizationSlug;
};
VEL_JSON_FIELDS(Workspace,
  VEL_FIELD("id", id, Always),
  VEL_FIELD("slug", slug, Always),
  VEL_FIELD("name", name, Always),
  VEL_FIELD("randomHostname", randomHostname, Nullable),
  VEL_FIELD("flavor", flavor, Always),
  VEL_FIELD("scope", scope, Always),
  VEL_FIELD("description", description, Nullable),
  VEL_FIELD("projectId", projectId, Always),
  VEL_FIELD("projectSlug", projectSlug, Always),
  VEL_FIELD("projectName", projectName, Always),
  VEL_FIELD("projectIds", projectIds, Always),
  VEL_FIELD("userId", userId, Always),
  VEL_FIELD("assigneeName", assigneeName, Always),
  VEL_FIELD("assigneeEmail", assigneeEmail, Always),
  VEL_FIELD("assigneeUsername", assigneeUsername, Always),
  VEL_FIELD("accessHostname", accessHostname, Nullable),
  VEL_FIELD("workspaceStartUrl", workspaceStartUrl, Nullable),
  VEL_FIELD("remoteDevelopmentUrl", remoteDevelopmentUrl, Nullable),
  VEL_FIELD("desktopPort", desktopPort, Nullable),
  VEL_FIELD("vmStarted", vmStarted, Always),
  VEL_FIELD("agentHealthy", agentHealthy, Always),
  VEL_FIELD("createdAt", createdAt, Always),
  VEL_FIELD("organizationId", organizationId, SkipEmpty),
  VEL_FIELD("organizationName", organizationName, SkipEmpty),
  VEL_FIELD("organizationSlug", organizationSlug, SkipEmpty))

struct WorkspaceConnection {
  VEL_RECORD_MEMBERS(WorkspaceConnection)

  std::string workspaceId;
  std::string slug;
  std::string name;
  std::string flavor;
  std::string scope;
  std::string protocol;
  std::optional<std::string> hostname;
  std::int64_t port = 0;
  bool ready = false;
  std::string clientHint;
  std::optional<std::string> rdpUsername;
  std::optional<std::string> rdpPassword;
  std::optional<std::string> rdpUrl;
  std::optional<std::string> codeServerUrl;
  std::optional<std::string> workspaceStartUrl;
  std::optional<std::string> remoteDevelopmentUrl;
  std::optional<bool> agentHealthy;
};
VEL_JSON_FIELDS(WorkspaceConnection,
  VEL_FIELD("workspaceId", workspaceId, Always),
  VEL_FIELD("slug", slug, Always),
  VEL_FIELD("name", name, Always),
  VEL_FIELD("flavor", flavor, Always),
  VEL_FIELD("scope", scope, Always),
  VEL_FIELD("protocol", protocol, Always),
  VEL_FIELD("hostname", hostname, Nullable),
  VEL_FIELD("port", port, Always),
  VEL_FIELD("ready", ready, Always),
  VEL_FIELD("clientHint", clientHint, Always),
  VEL_FIELD("rdpUsername", rdpUsername, Nullable),
  VEL_FIELD("rdpPassword", rdpPassword, Nullable),
  VEL_FIELD("rdpUrl", rdpUrl, Nullable),
  VEL_FIELD("codeServerUrl", codeServerUrl, Nullable),
  VEL_FIELD("workspaceStartUrl", workspaceStartUrl, Nullable),
  VEL_FIELD("remoteDevelopmentUrl", remoteDevelopmentUrl, Nullable),
  VEL_FIELD("agentHealthy", agentHealthy, Nullable))

struct WorkspaceCreateRequest {
  std::optional<std::string> projectId;
  std::string userId;
  std::string flavor;
  std::optional<std::string> scope;
  json::List<std::string> projectIds;
  std::optional<std::string> description;
};
VEL_JSON_FIELDS(WorkspaceCreateRequest,
  VEL_FIELD("projectId", projectId, Optional),
  VEL_FIELD("userId", userId, Always),
  VEL_FIELD("flavor", flavor, Always),
  VEL_FIELD("scope", scope, Optional),
  VEL_FIELD("projectIds", projectIds, SkipEmpty),
  VEL_FIELD("description", description, Optional))

struct WorkspaceUpdateRequest {
  std::optional<std::string> userId;
  std::optional<std::string> name;
  std::optional<std::string> description;
  std::optional<std::string> accessHostname;
  std::optional<std::int64_t> desktopPort;
  std::optional<bool> vmStarted;
};
VEL_JSON_FIELDS(WorkspaceUpdateRequest,
  VEL_FIELD("userId", userId, Optional),
  VEL_FIELD("name", name, Optional),
  VEL_FIELD("description", description, Optional),
  VEL_FIELD("accessHostname", accessHostname, Optional),
  VEL_FIELD("desktopPort", desktopPort, Optional),
  VEL_FIELD("vmStarted", vmStarted, Optional))

// After CreateWorkspace and UpdateWorkspace `sync` is always present.
struct WorkspaceMutationResult {
  Workspace workspace;
  std::optional<GitlabSync> sync;
};
VEL_JSON_FIELDS(WorkspaceMutationResult, VEL_FIELD("workspace", workspace, Always))

}  // namespace vel::velapi
