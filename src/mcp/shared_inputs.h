// Inputs and checks that the organization, server and computer tools share.
#pragma once

#include <string>
#include <string_view>

#include "core/error.h"
#include "core/format.h"
#include "core/strings.h"
#include "mcpserver/schema.h"

namespace vel::mcp {

struct orgIDInput {
  std::string OrganizationID;
};
VEL_MCP_INPUT(orgIDInput, VEL_MCP_FIELD("organizationId", OrganizationID, Optional))

// A required id that becomes a path segment: empty or blank it would address
// another resource (or none), so it is refused before any request, naming the
// argument the agent has to fix.
inline Result<void> requirePathID(std::string_view key, std::string_view value) {
  if (!core::TrimSpace(value).empty()) return {};
  return Fail(Sprintf("%s must not be empty or blank", key));
}

}  // namespace vel::mcp
