// The agent tool server's tools and the conventions they share: every call
// resolves credentials afresh, answers with indented JSON or an error text,
// and never ends in a protocol error.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "auth/credentials.h"
#include "core/error.h"
#include "core/format.h"
#include "json/record.h"
#include "json/value.h"
#include "mcpserver/server.h"
#include "velapi/client.h"
#include "velapi/path.h"
#include "velapi/records_projects.h"

namespace vel::core {
struct Context;
}

namespace vel::mcp {

inline constexpr const char* kServerName = "velmora";
extern const char* const kInstructions;

// Registers every tool, group by group, in the order agents see them; ctx is
// the context the server runs in (the watch waits on its clock).
void registerTools(mcpserver::Server& server, const core::Context& ctx);

// The groups; each lives in a file of its own.
void registerCoreTools(mcpserver::Server& server);         // core.cpp
void registerWorkspaceTools(mcpserver::Server& server);    // workspace_tools.cpp
void registerProjectTools(mcpserver::Server& server);      // project_tools.cpp
// Its keystore import and load-test tools, registered by it (project_load_tools.cpp).
void registerProjectKeystoreTool(mcpserver::Server& server);
void registerProjectLoadTestTools(mcpserver::Server& server);
void registerOrganizationTools(mcpserver::Server& server); // organization_tools.cpp
void registerComplianceTools(mcpserver::Server& server);   // organization_tools.cpp
void registerServerTools(mcpserver::Server& server);       // server_tools.cpp
void registerComputerTools(mcpserver::Server& server);     // computer_tools.cpp
void registerStatusWatchTools(mcpserver::Server& server, const core::Context& ctx);  // status_tools.cpp

// ---- Input records shared by several tools ----

struct emptyInput {};
VEL_MCP_INPUT(emptyInput)

struct projectIDOnly {
  std::string ProjectID;
};
VEL_MCP_INPUT(projectIDOnly, VEL_MCP_FIELD("projectId", ProjectID, Required))

struct workspaceIDOnly {
  std::string WorkspaceID;
};
VEL_MCP_INPUT(workspaceIDOnly, VEL_MCP_FIELD("workspaceId", WorkspaceID, Required))

// ---- Call conventions ----

// A client over credentials resolved for this call alone; the resolver's error unchanged.
Result<velapi::Client> requireClient();

// The indented text of an answer: two spaces, no final newline.
std::string answerText(const json::Value& value);

// One text content with the indented JSON, and the value itself for the structured content.
mcpserver::CallResult toolSuccessValue(json::Value value);
template <class T>
mcpserver::CallResult toolSuccess(const T& value) {
  return toolSuccessValue(json::Encode(value));
}

// An answer built by a handler: written with its keys sorted, whatever the insertion order.
using answerMap = std::map<std::string, json::Value>;

// An empty organization id is followed by the way out, in the agent's terms.
inline mcpserver::CallResult toolError(const Error& err) {
  if (err.Is(velapi::kEmptyOrganizationIDCode)) {
    return mcpserver::ErrorResult(err.Message() + " \u2014 sign in with an organization id");
  }
  return mcpserver::ErrorResult(err.Message());
}
// The same for a tool that takes organizationId, which mends it too.
inline mcpserver::CallResult orgToolError(const Error& err) {
  if (err.Is(velapi::kEmptyOrganizationIDCode)) {
    return mcpserver::ErrorResult(err.Message() + " \u2014 pass organizationId or sign in with an organization id");
  }
  return mcpserver::ErrorResult(err.Message());
}

// Checked before any credentials are read, so an unconfirmed call reaches no server.
inline Result<void> requireConfirm(bool confirm, std::string_view action) {
  if (confirm) return {};
  return Fail(Sprintf("refusing to %s without confirm=true", action));
}

// The given organization, else the credentials' one; possibly empty, left for the backend to judge.
inline std::string currentOrgID(const velapi::Client& client, std::string_view orgID) {
  if (!orgID.empty()) return std::string(orgID);
  const auto& creds = client.Credentials();
  return creds ? creds->organizationId : std::string();
}

// An empty argument leaves the request member out.
inline std::optional<std::string> setOptStr(std::string_view value) {
  if (value.empty()) return std::nullopt;
  return std::string(value);
}

// The memberships as given, or the current user as maintainer when none are given.
Result<json::List<velapi::ProjectMembershipAssignment>> ensureMemberships(
    const velapi::Client& client, json::List<velapi::ProjectMembershipAssignment> memberships);

}  // namespace vel::mcp
