// The agent tool server's tools and the conventions they share: every call
// resolves credentials afresh, answers with indented JSON or an error text,
// and never ends in a protocol error.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "auth/credentials.h"
#include "core/error.h"
#include "core/format.h"
#include "frontend/deps.h"
#include "frontend/frontend.h"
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

// The dependencies record of the commands: the tool server's calls make their
// clients through it and read the root's options from it.
using frontend::ClientFactory;
using frontend::Deps;
// The rules both front ends share (frontend/frontend.h).
using frontend::CurrentOrgID;
using frontend::EnsureProjectMemberships;
using frontend::NonEmpty;
using frontend::RequireConfirmation;

inline constexpr const char* kServerName = "velmora";
extern const char* const kInstructions;

// Clients over credentials resolved for each call (served from the last
// resolution while nothing it read has changed) and over connections kept
// from one call to the next: the factory of the served tools.
ClientFactory ToolClients();

// Registers a tool whose handler, CallResult(const Deps&, const CallContext&,
// const Input&), gets the server's record.
template <class Input, class Handler>
void addTool(mcpserver::Server& server, const Deps& deps, std::string name, std::string description,
             Handler handler) {
  server.AddTool<Input>(std::move(name), std::move(description),
                        [deps, handler = std::move(handler)](const mcpserver::CallContext& call, const Input& in) {
                          return handler(deps, call, in);
                        });
}

// Registers every tool, group by group, in the order agents see them.
void registerTools(mcpserver::Server& server, const Deps& deps);

// The groups; each lives in a file of its own.
void registerCoreTools(mcpserver::Server& server, const Deps& deps);         // core.cpp
void registerWorkspaceTools(mcpserver::Server& server, const Deps& deps);    // workspace_tools.cpp
void registerProjectTools(mcpserver::Server& server, const Deps& deps);      // project_tools.cpp
// Its keystore import and load-test tools, registered by it (project_load_tools.cpp).
void registerProjectKeystoreTool(mcpserver::Server& server, const Deps& deps);
void registerProjectLoadTestTools(mcpserver::Server& server, const Deps& deps);
void registerOrganizationTools(mcpserver::Server& server, const Deps& deps); // organization_tools.cpp
void registerComplianceTools(mcpserver::Server& server, const Deps& deps);   // organization_tools.cpp
void registerServerTools(mcpserver::Server& server, const Deps& deps);       // server_tools.cpp
void registerComputerTools(mcpserver::Server& server, const Deps& deps);     // computer_tools.cpp
void registerStatusWatchTools(mcpserver::Server& server, const Deps& deps);  // status_tools.cpp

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

// The client of this call from the record's factory; the resolver's error unchanged.
Result<velapi::Client> requireClient(const Deps& deps);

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

// How a tool call confirms a deletion, as RequireConfirmation's refusal names
// it; checked before any credentials are read, so an unconfirmed call reaches no server.
inline constexpr std::string_view kConfirmation = "confirm=true";

// A mirrored member of a tool input into its request: an empty text or text
// map leaves the request's out.
inline void setFromInput(std::optional<std::string>& out, const std::string& in) { out = NonEmpty(in); }
inline void setFromInput(json::StrMap& out, const std::map<std::string, std::string>& in) {
  if (!in.empty()) out = in;
}
template <class M>
void setFromInput(M& out, const M& in) {
  out = in;
}
// In a handler whose input is `in` and whose request is `request`:
// LIST(MCP_COPY_MIRRORED) copies the members of a mirror list (X(member, ...)).
#define MCP_COPY_MIRRORED(member, ...) setFromInput(request.member, in.member);

}  // namespace vel::mcp
