// Provisioning records: the synchronisation record of a change, the pending
// provisions and the pipeline status, and the flexible integer they carry.
// Each record's members are declared once, in a list that the struct and its
// field table both expand (json/record.h): X(type, member, rule), in the order
// they are written, the rule saying when one is left out. The codecs are
// compiled in provisioning.cpp.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/error.h"
#include "json/record.h"

namespace vel::velapi {

// An integer that the backend sends as a number, a numeric text or null.
struct FlexInt {
  std::int64_t value = 0;
  std::int64_t Int64() const { return value; }
  friend bool operator==(const FlexInt&, const FlexInt&) = default;
};
json::Value JsonEncode(const FlexInt& v);
// null and the empty text leave the value unchanged.
Result<void> JsonDecode(const json::Value& v, FlexInt& out);

// The commit and pipeline that a configuration change started.
#define VEL_GITLAB_SYNC_MEMBERS(X)                        \
  X(std::string, branch, Always)                          \
  X(std::string, commitId, Always)                        \
  X(std::optional<FlexInt>, pipelineId, Nullable)         \
  X(std::optional<std::string>, pipelineWebUrl, Nullable) \
  X(std::optional<std::string>, pipelineName, Nullable)   \
  X(std::optional<std::string>, projectRef, Nullable)     \
  X(std::optional<std::string>, filePath, Nullable)       \
  X(json::List<std::string>, filePaths, Always)
struct GitlabSync {
  VEL_RECORD_MEMBERS(GitlabSync)

  VEL_JSON_MEMBERS(VEL_GITLAB_SYNC_MEMBERS)

  std::int64_t PipelineIDValue() const { return pipelineId ? pipelineId->Int64() : 0; }
  std::string ProjectRefValue() const { return projectRef.value_or(""); }
};
VEL_JSON_RECORD(GitlabSync, VEL_GITLAB_SYNC_MEMBERS)

#define VEL_PENDING_PROVISION_MEMBERS(X)                  \
  X(std::string, id, Always)                              \
  X(std::string, userId, Always)                          \
  X(std::optional<std::string>, organizationId, Nullable) \
  X(std::string, subject, Always)                         \
  X(std::string, entityId, Always)                        \
  X(std::string, entityLabel, Always)                     \
  X(std::string, uiAnchorId, Always)                      \
  X(std::optional<std::string>, credentialId, Nullable)   \
  X(std::optional<std::string>, workspaceId, Nullable)    \
  X(bool, serverCredentialDeletion, Always)               \
  X(FlexInt, pipelineId, Always)                          \
  X(std::optional<std::string>, pipelineWebUrl, Nullable) \
  X(std::string, projectRef, Always)                      \
  X(std::string, pipelineName, Always)                    \
  X(std::string, branch, Always)                          \
  X(std::string, commitId, Always)                        \
  X(bool, isEdit, Always)                                 \
  X(bool, isDeletion, Always)                             \
  X(std::string, startedAt, Always)
struct PendingProvision {
  VEL_RECORD_MEMBERS(PendingProvision)

  VEL_JSON_MEMBERS(VEL_PENDING_PROVISION_MEMBERS)
};
VEL_JSON_RECORD(PendingProvision, VEL_PENDING_PROVISION_MEMBERS)

#define VEL_PIPELINE_STATUS_MEMBERS(X) \
  X(FlexInt, id, Always)               \
  X(std::string, status, Always)       \
  X(std::string, ref, Always)          \
  X(std::string, sha, Always)          \
  X(std::string, webUrl, Always)       \
  X(std::string, createdAt, Always)    \
  X(std::string, updatedAt, Always)    \
  X(std::string, finishedAt, Always)
struct PipelineStatus {
  VEL_JSON_MEMBERS(VEL_PIPELINE_STATUS_MEMBERS)
};
VEL_JSON_RECORD(PipelineStatus, VEL_PIPELINE_STATUS_MEMBERS)

}  // namespace vel::velapi
