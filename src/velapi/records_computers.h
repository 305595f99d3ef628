// Developer computers of an organization.
// Each record is described once by its field table: the member order is the
// order in which it is written, the rule of each member says when it is left
// out. The codecs are compiled in computers.cpp.
#pragma once

#include <optional>
#include <string>

#include "json/record.h"

namespace vel::velapi {

struct Computer {
  std::string id;
  std::string organizationId;
  std::string userId;
  std::string deviceId;
  std::string randomHostname;
  std::string displayName;
  std::string publicHostname;
  std::string overviewUrl;
  std::optional<std::string> tailscaleIp;
  bool remoteDevEnabled = false;
  std::optional<std::string> platformAppVersion;
  std::optional<std::string> operatingSystem;
  bool agentHealthy = false;
  std::optional<std::string> agentLastSeenAt;
  std::string assigneeName;
  std::string assigneeEmail;
  std::string assigneeUsername;
  bool canAccess = false;
  std::string createdAt;
};
VEL_JSON_FIELDS(Computer,
  VEL_FIELD("id", id, Always),
  VEL_FIELD("organizationId", organizationId, Always),
  VEL_FIELD("userId", userId, Always),
  VEL_FIELD("deviceId", deviceId, Always),
  VEL_FIELD("randomHostname", randomHostname, Always),
  VEL_FIELD("displayName", displayName, Always),
  VEL_FIELD("publicHostname", publicHostname, Always),
  VEL_FIELD("overviewUrl", overviewUrl, Always),
  VEL_FIELD("tailscaleIp", tailscaleIp, Nullable),
  VEL_FIELD("remoteDevEnabled", remoteDevEnabled, Always),
  VEL_FIELD("platformAppVersion", platformAppVersion, Nullable),
  VEL_FIELD("operatingSystem", operatingSystem, Nullable),
  VEL_FIELD("agentHealthy", agentHealthy, Always),
  VEL_FIELD("agentLastSeenAt", agentLastSeenAt, Nullable),
  VEL_FIELD("assigneeName", assigneeName, Always),
  VEL_FIELD("assigneeEmail", assigneeEmail, Always),
  VEL_FIELD("assigneeUsername", assigneeUsername, Always),
  VEL_FIELD("canAccess", canAccess, Always),
  VEL_FIELD("createdAt", createdAt, Always))

struct ComputerUpdateRequest {
  std::optional<std::string> displayName;
  std::optional<bool> remoteDevEnabled;
};
VEL_JSON_FIELDS(ComputerUpdateRequest,
  VEL_FIELD("displayName", displayName, Optional),
  VEL_FIELD("remoteDevEnabled", remoteDevEnabled, Optional))

}  // namespace vel::velapi
