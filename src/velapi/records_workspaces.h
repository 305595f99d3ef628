// Cloud workspaces and their connections.
// Each record's members are declared once, in a list that the struct and its
// field table both expand (json/record.h): X(type, member, rule), in the order
// they are written, the rule saying when one is left out. The codecs are
// compiled in workspaces.cpp.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "json/record.h"
#include "velapi/records_provisioning.h"

namespace vel::velapi {

#define VEL_WORKSPACE_MEMBERS(X)                                \
  X(std::string, id, Always)                                    \
  X(std::string, slug, Always)                                  \
  X(std::string, name, Always)                                  \
  X(std::optional<std::string>, randomHostname, Nullable)       \
  X(std::string, flavor, Always)                                \
  X(std::string, scope, Always)                                 \
  X(std::optional<std::string>, description, Nullable)          \
  X(std::string, projectId, Always)                             \
  X(std::string, projectSlug, Always)                           \
  X(std::string, projectName, Always)                           \
  X(json::List<std::string>, projectIds, Always)                \
  X(std::string, userId, Always)                                \
  X(std::string, assigneeName, Always)                          \
  X(std::string, assigneeEmail, Always)                         \
  X(std::string, assigneeUsername, Always)                      \
  X(std::optional<std::string>, accessHostname, Nullable)       \
  X(std::optional<std::string>, workspaceStartUrl, Nullable)    \
  X(std::optional<std::string>, remoteDevelopmentUrl, Nullable) \
  X(std::optional<std::int64_t>, desktopPort, Nullable)         \
  X(bool, vmStarted, Always)                                    \
  X(bool, agentHealthy, Always)                                 \
  X(std::string, createdAt, Always)                             \
  X(std::string, organizationId, SkipEmpty)                     \
  X(std::string, organizationName, SkipEmpty)                   \
  X(std::string, organizationSlug, SkipEmpty)
// Workspace holds both a single projectId with its slug and name and the projectIds list, all
// always written; the organization members are left out when empty.
struct Workspace {
  VEL_RECORD_MEMBERS(Workspace)

  VEL_JSON_MEMBERS(VEL_WORKSPACE_MEMBERS)
};
// desktopPort is a nullable optional integer, so no port is kept apart from port 0, while
// vmStarted and agentHealthy are plain bools written even when false.
VEL_JSON_RECORD(Workspace, VEL_WORKSPACE_MEMBERS)

// What the text listing of workspaces shows of each (see shown::Project).
namespace shown {
#define VEL_SHOWN_WORKSPACE_MEMBERS(X) \
  X(std::string, id, Always)           \
  X(std::string, name, Always)         \
  X(std::string, flavor, Always)       \
  X(std::string, scope, Always)
// id, name, flavor and scope are std::string and Always here as in VEL_WORKSPACE_MEMBERS; inside
// namespace shown the bare name Workspace means this struct, so the full record is named
// velapi::Workspace.
struct Workspace {
  VEL_JSON_MEMBERS(VEL_SHOWN_WORKSPACE_MEMBERS)
};
VEL_JSON_RECORD(Workspace, VEL_SHOWN_WORKSPACE_MEMBERS)
VEL_JSON_PART_OF(Workspace, velapi::Workspace)
}  // namespace shown

// Each member is Always or Nullable, none SkipEmpty or Optional, so no member is left out for
// being empty.
#define VEL_WORKSPACE_CONNECTION_MEMBERS(X)                     \
  X(std::string, workspaceId, Always)                           \
  X(std::string, slug, Always)                                  \
  X(std::string, name, Always)                                  \
  X(std::string, flavor, Always)                                \
  X(std::string, scope, Always)                                 \
  X(std::string, protocol, Always)                              \
  X(std::optional<std::string>, hostname, Nullable)             \
  X(std::int64_t, port, Always)                                 \
  X(bool, ready, Always)                                        \
  X(std::string, clientHint, Always)                            \
  X(std::optional<std::string>, rdpUsername, Nullable)          \
  X(std::optional<std::string>, rdpPassword, Nullable)          \
  X(std::optional<std::string>, rdpUrl, Nullable)               \
  X(std::optional<std::string>, codeServerUrl, Nullable)        \
  X(std::optional<std::string>, workspaceStartUrl, Nullable)    \
  X(std::optional<std::string>, remoteDevelopmentUrl, Nullable) \
  X(std::optional<bool>, agentHealthy, Nullable)
// Unlike Workspace, agentHealthy here is a nullable optional bool, so it can be unset as well as
// true or false; port is a plain integer always written, while hostname may be null.
struct WorkspaceConnection {
  VEL_RECORD_MEMBERS(WorkspaceConnection)

  VEL_JSON_MEMBERS(VEL_WORKSPACE_CONNECTION_MEMBERS)
};
VEL_JSON_RECORD(WorkspaceConnection, VEL_WORKSPACE_CONNECTION_MEMBERS)

#define VEL_WORKSPACE_CREATE_REQUEST_MEMBERS(X)        \
  X(std::optional<std::string>, projectId, Optional)   \
  X(std::string, userId, Always)                       \
  X(std::string, flavor, Always)                       \
  X(std::optional<std::string>, scope, Optional)       \
  X(json::List<std::string>, projectIds, SkipEmpty)    \
  X(std::optional<std::string>, description, Optional)
struct WorkspaceCreateRequest {
  // Client::CreateWorkspace fills this struct by position in list order (projectId, userId,
  // flavor, scope, projectIds, description), so reordering these lines changes which argument
  // lands in which member.
  VEL_JSON_MEMBERS(VEL_WORKSPACE_CREATE_REQUEST_MEMBERS)
};
VEL_JSON_RECORD(WorkspaceCreateRequest, VEL_WORKSPACE_CREATE_REQUEST_MEMBERS)

#define VEL_WORKSPACE_UPDATE_REQUEST_MEMBERS(X)           \
  X(std::optional<std::string>, userId, Optional)         \
  X(std::optional<std::string>, name, Optional)           \
  X(std::optional<std::string>, description, Optional)    \
  X(std::optional<std::string>, accessHostname, Optional) \
  X(std::optional<std::int64_t>, desktopPort, Optional)   \
  X(std::optional<bool>, vmStarted, Optional)
struct WorkspaceUpdateRequest {
  // Every member is an Optional optional, so an update carries only what was set; desktopPort here
  // uses Optional where Workspace uses Nullable.
  VEL_JSON_MEMBERS(VEL_WORKSPACE_UPDATE_REQUEST_MEMBERS)
};
VEL_JSON_RECORD(WorkspaceUpdateRequest, VEL_WORKSPACE_UPDATE_REQUEST_MEMBERS)

// After CreateWorkspace and UpdateWorkspace `sync` is always present.
#define VEL_WORKSPACE_MUTATION_RESULT_MEMBERS(X) \
  X(Workspace, workspace, Always)
struct WorkspaceMutationResult {
  // sync stands outside the list and is filled in workspaces.cpp from the answer envelope, which
  // the field table below does not cover.
  VEL_JSON_MEMBERS(VEL_WORKSPACE_MUTATION_RESULT_MEMBERS)
  std::optional<GitlabSync> sync;
};
VEL_JSON_RECORD(WorkspaceMutationResult, VEL_WORKSPACE_MUTATION_RESULT_MEMBERS)

}  // namespace vel::velapi
