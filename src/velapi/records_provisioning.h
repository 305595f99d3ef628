// Provisioning records: the synchronisation record of a change, the pending
// provisions and the pipeline status, and the flexible integer they carry.
// Each record is described once by its field table: the member order is the
// order in which it is written, the rule of each member says when it is left
// out. The codecs are compiled in provisioning.cpp.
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
struct GitlabSync {
  VEL_RECORD_MEMBERS(GitlabSync)

  std::string branch;
  std::string commitId;
  std::optional<FlexInt> pipelineId;
  std::optional<std::string> pipelineWebUrl;
  std::optional<std::string> pipelineName;
  std::optional<std::string> projectRef;
  std::optional<std::string> filePath;
  json::List<std::string> filePaths;

  std::int64_t PipelineIDValue() const { return pipelineId ? pipelineId->Int64() : 0; }
  std::string ProjectRefValue() const { return projectRef.value_or(""); }
};
VEL_JSON_FIELDS(GitlabSync,
  VEL_FIELD("branch", branch, Always),
  VEL_FIELD("commitId", commitId, Always),
  VEL_FIELD("pipelineId", pipelineId, Nullable),
  VEL_FIELD("pipelineWebUrl", pipelineWebUrl, Nullable),
  VEL_FIELD("pipelineName", pipelineName, Nullable),
  VEL_FIELD("projectRef", projectRef, Nullable),
  VEL_FIELD("filePath", filePath, Nullable),
  VEL_FIELD("filePaths", filePaths, Always))

struct PendingProvision {
  VEL_RECORD_MEMBERS(PendingProvision)

  std::string id;
  std::string userId;
  std::optional<std::string> organizationId;
  std::string subject;
  std::string entityId;
  std::string entityLabel;
  std::string uiAnchorId;
  std::optional<std::string> credentialId;
  std::optional<std::string> workspaceId;
  bool serverCredentialDeletion = false;
  FlexInt pipelineId;
  std::optional<std::string> pipelineWebUrl;
  std::string projectRef;
  std::string pipelineName;
  std::string branch;
  std::string commitId;
  bool isEdit = false;
  bool isDeletion = false;
  std::string startedAt;
};
VEL_JSON_FIELDS(PendingProvision,
  VEL_FIELD("id", id, Always),
  VEL_FIELD("userId", userId, Always),
  VEL_FIELD("organizationId", organizationId, Nullable),
  VEL_FIELD("subject", subject, Always),
  VEL_FIELD("entityId", entityId, Always),
  VEL_FIELD("entityLabel", entityLabel, Always),
  VEL_FIELD("uiAnchorId", uiAnchorId, Always),
  VEL_FIELD("credentialId", credentialId, Nullable),
  VEL_FIELD("workspaceId", workspaceId, Nullable),
  VEL_FIELD("serverCredentialDeletion", serverCredentialDeletion, Always),
  VEL_FIELD("pipelineId", pipelineId, Always),
  VEL_FIELD("pipelineWebUrl", pipelineWebUrl, Nullable),
  VEL_FIELD("projectRef", projectRef, Always),
  VEL_FIELD("pipelineName", pipelineName, Always),
  VEL_FIELD("branch", branch, Always),
  VEL_FIELD("commitId", commitId, Always),
  VEL_FIELD("isEdit", isEdit, Always),
  VEL_FIELD("isDeletion", isDeletion, Always),
  VEL_FIELD("startedAt", startedAt, Always))

struct PipelineStatus {
  FlexInt id;
  std::string status;
  std::string ref;
  std::string sha;
  std::string webUrl;
  std::string createdAt;
  std::string updatedAt;
  std::string finishedAt;
};
VEL_JSON_FIELDS(PipelineStatus,
  VEL_FIELD("id", id, Always),
  VEL_FIELD("status", status, Always),
  VEL_FIELD("ref", ref, Always),
  VEL_FIELD("sha", sha, Always),
  VEL_FIELD("webUrl", webUrl, Always),
  VEL_FIELD("createdAt", createdAt, Always),
  VEL_FIELD("updatedAt", updatedAt, Always),
  VEL_FIELD("finishedAt", finishedAt, Always))

}  // namespace vel::velapi
