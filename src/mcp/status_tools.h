// Inputs and defaults of the status and watch tools.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "mcpserver/schema.h"

namespace vel::mcp {

struct statusInput {
  std::string Subject;
  std::string EntityID;
};
VEL_MCP_INPUT(statusInput,
  VEL_MCP_FIELD("subject", Subject, Required, "one of: project, workspace, organization, server, gitlab_access"),
  VEL_MCP_FIELD("entityId", EntityID, Required))

struct watchInput {
  std::string Subject;
  std::string EntityID;
  // Plain integers: absent and 0 mean the same, and null is not a value.
  std::int64_t TimeoutSeconds = 0;
  std::int64_t PollIntervalSeconds = 0;
};
VEL_MCP_INPUT(watchInput,
  VEL_MCP_FIELD("subject", Subject, Required, "one of: project, workspace, organization, server, gitlab_access"),
  VEL_MCP_FIELD("entityId", EntityID, Required),
  VEL_MCP_FIELD("timeoutSeconds", TimeoutSeconds, Optional),
  VEL_MCP_FIELD("pollIntervalSeconds", PollIntervalSeconds, Optional))

// Absent, zero or negative: 5 seconds. Beyond what a duration holds: the longest one.
std::chrono::nanoseconds watchInterval(const std::optional<std::int64_t>& seconds);
// Absent, zero or negative: 30 minutes. Beyond what a duration holds: the longest one.
std::chrono::nanoseconds watchTimeLimit(const std::optional<std::int64_t>& seconds);

}  // namespace vel::mcp
