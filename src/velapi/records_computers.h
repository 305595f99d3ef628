// Developer computers of an organization.
// Each record's members are declared once, in a list that the struct and its
// field table both expand (json/record.h): X(type, member, rule), in the order
// they are written, the rule saying when one is left out. The codecs are
// compiled in computers.cpp.
#pragma once

#include <optional>
#include <string>

#include "json/record.h"

namespace vel::velapi {

#define VEL_COMPUTER_MEMBERS(X)                               \
  X(std::string, id, Always)                                  \
  X(std::string, organizationId, Always)                      \
  X(std::string, userId, Always)                              \
  X(std::string, deviceId, Always)                            \
  X(std::string, randomHostname, Always)                      \
  X(std::string, displayName, Always)                         \
  X(std::string, publicHostname, Always)                      \
  X(std::string, overviewUrl, Always)                         \
  X(std::optional<std::string>, tailscaleIp, Nullable)        \
  X(bool, remoteDevEnabled, Always)                           \
  X(std::optional<std::string>, platformAppVersion, Nullable) \
  X(std::optional<std::string>, operatingSystem, Nullable)    \
  X(bool, agentHealthy, Always)                               \
  X(std::optional<std::string>, agentLastSeenAt, Nullable)    \
  X(std::string, assigneeName, Always)                        \
  X(std::string, assigneeEmail, Always)                       \
  X(std::string, assigneeUsername, Always)                    \
  X(bool, canAccess, Always)                                  \
  X(std::string, createdAt, Always)
struct Computer {
  VEL_JSON_MEMBERS(VEL_COMPUTER_MEMBERS)
};
VEL_JSON_RECORD(Computer, VEL_COMPUTER_MEMBERS)

// What the text listing of computers shows of each (see shown::Project).
namespace shown {
#define VEL_SHOWN_COMPUTER_MEMBERS(X) \
  X(std::string, id, Always)          \
  X(std::string, displayName, Always) \
  X(std::string, publicHostname, Always)
struct Computer {
  VEL_JSON_MEMBERS(VEL_SHOWN_COMPUTER_MEMBERS)
};
VEL_JSON_RECORD(Computer, VEL_SHOWN_COMPUTER_MEMBERS)
VEL_JSON_PART_OF(Computer, velapi::Computer)
}  // namespace shown

#define VEL_COMPUTER_UPDATE_REQUEST_MEMBERS(X)         \
  X(std::optional<std::string>, displayName, Optional) \
  X(std::optional<bool>, remoteDevEnabled, Optional)
struct ComputerUpdateRequest {
  VEL_JSON_MEMBERS(VEL_COMPUTER_UPDATE_REQUEST_MEMBERS)
};
VEL_JSON_RECORD(ComputerUpdateRequest, VEL_COMPUTER_UPDATE_REQUEST_MEMBERS)

}  // namespace vel::velapi
