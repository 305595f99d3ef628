// Servers and other organization credentials. Both are credentials of the
// organization: listing and reading a server keep to the server types, while
// its changes and statistics go to the credential the id names.
#include <string>
#include <string_view>

#include "mcp/shared_inputs.h"
#include "mcp/tools.h"
#include "provisioning/provisioning.h"
#include "velapi/records_credentials.h"
#include "velapi/records_provisioning.h"

namespace vel::mcp {
namespace {

// Used by get and by monitoring; the organization id may be left out and is passed, as given, to
// CurrentOrgID together with the client.
struct serverIDInput {
  std::string OrganizationID;
  std::string ServerID;
};
VEL_MCP_INPUT(serverIDInput,
  VEL_MCP_FIELD("organizationId", OrganizationID, Optional),
  VEL_MCP_FIELD("serverId", ServerID, Required))

// The create and update inputs take their requests' members by the requests'
// names and types, in the order their schemas list them: X(member, presence,
// description). A server's type is one of the server kinds.
#define SERVER_CREATE_MEMBERS(X) \
  X(type, Required, "one of: ssh, hetzner_server, managed_hetzner_server, hostinger_server") CREDENTIAL_CREATE_REST(X)
#define CREDENTIAL_CREATE_MEMBERS(X) X(type, Required, "") CREDENTIAL_CREATE_REST(X)
#define CREDENTIAL_CREATE_REST(X) \
  X(slug, Required, "") X(name, Required, "") X(description, Optional, "") X(configuration, Optional, "")

struct serverCreateInput {
  // The request members come with CredentialCreateRequest's names and types; the server list only
  // narrows the type's description, and credentialCreate enforces it.
  std::string OrganizationID;
  VEL_MCP_MIRROR_MEMBERS(velapi::CredentialCreateRequest, SERVER_CREATE_MEMBERS)
};
// The schema puts organizationId first, then type, slug, name, description and configuration.
VEL_MCP_INPUT(serverCreateInput,
  VEL_MCP_FIELD("organizationId", OrganizationID, Optional) SERVER_CREATE_MEMBERS(VEL_MCP_MIRROR_FIELD))

#define SERVER_UPDATE_MEMBERS(X) X(name, Optional, "") X(description, Optional, "") X(configuration, Optional, "")
struct serverUpdateInput {
  std::string OrganizationID;
  // Must not be blank: requireServerClient refuses it before any credentials are read.
  std::string ServerID;
  VEL_MCP_MIRROR_MEMBERS(velapi::CredentialUpdateRequest, SERVER_UPDATE_MEMBERS)
};
VEL_MCP_INPUT(serverUpdateInput,
  VEL_MCP_FIELD("organizationId", OrganizationID, Optional),
  VEL_MCP_FIELD("serverId", ServerID, Required) SERVER_UPDATE_MEMBERS(VEL_MCP_MIRROR_FIELD))

struct serverDeleteInput {
  std::string OrganizationID;
  std::string ServerID;
  // Required and false by default; RequireConfirmation refuses anything but true.
  bool Confirm = false;
};
VEL_MCP_INPUT(serverDeleteInput,
  VEL_MCP_FIELD("organizationId", OrganizationID, Optional),
  VEL_MCP_FIELD("serverId", ServerID, Required),
  VEL_MCP_FIELD("confirm", Confirm, Required))

struct serverMonitoringSetInput {
  std::string OrganizationID;
  std::string ServerID;
  // Required, so the agent always states whether monitoring is turned on or off.
  bool Enabled = false;
};
VEL_MCP_INPUT(serverMonitoringSetInput,
  VEL_MCP_FIELD("organizationId", OrganizationID, Optional),
  VEL_MCP_FIELD("serverId", ServerID, Required),
  VEL_MCP_FIELD("enabled", Enabled, Required))

struct credentialCreateInput {
  std::string OrganizationID;
  // The same members as the server create input, with an undescribed type; credentialCreate turns
  // server types away.
  VEL_MCP_MIRROR_MEMBERS(velapi::CredentialCreateRequest, CREDENTIAL_CREATE_MEMBERS)
};
VEL_MCP_INPUT(credentialCreateInput,
  VEL_MCP_FIELD("organizationId", OrganizationID, Optional) CREDENTIAL_CREATE_MEMBERS(VEL_MCP_MIRROR_FIELD))

struct sentryProjectsInput {
  std::string OrganizationID;
  // Checked by requirePathID before the client is made.
  std::string CredentialID;
};
VEL_MCP_INPUT(sentryProjectsInput,
  VEL_MCP_FIELD("organizationId", OrganizationID, Optional),
  VEL_MCP_FIELD("credentialId", CredentialID, Required))

using mcpserver::CallContext;
using mcpserver::CallResult;

// Credentials of every kind are followed under the server subject.
constexpr std::string_view kSubject = provisioning::kSubjectServer;

// The record under key, with the setup the change started.
answerMap credentialChanged(const Deps& deps, const char* key, const velapi::CredentialMutationResult& res,
                            std::string_view phase) {
  // Builds the answer with the record under the caller's key and a provisioning status for the
  // server subject, named after the credential, in the given phase at the context's current time.
  const velapi::OrganizationCredential& cred = res.credential;
  auto status = provisioning::StatusFromSync(kSubject, cred.id, cred.name, phase, res.sync, deps.ctx.Now());
  return answerMap{{key, json::Encode(cred)}, {"provisioning", json::Encode(status)}};
}

// Create of either kind; servers says which kind of type the tool takes.
template <class Input>
CallResult credentialCreate(const Deps& deps, const Input& in, bool servers) {
  // The client is resolved before the type check, so with no usable sign-in the credentials error
  // comes first.
  auto client = requireClient(deps);
  if (!client) return toolError(client.error());
  // One check serves both tools: the server tool refuses types that are not server types, and the
  // credential tool refuses those that are.
  const bool serverType = velapi::IsServerCredentialType(in.type);
  if (servers && !serverType) return toolError(Error(Sprintf("unsupported server type %q", in.type)));
  if (!servers && serverType) return toolError(Error("use platform_servers_create for server types"));
  // The request always carries a configuration object, empty when none is given.
  auto res = client->CreateCredential(CurrentOrgID(*client, in.OrganizationID), in.type, in.slug, in.name,
                                      NonEmpty(in.description), json::StrMap(in.configuration));
  // orgToolError, since this tool takes organizationId and its hint can name it.
  if (!res) return orgToolError(res.error());
  // The key follows the tool: server for platform_servers_create, credential for
  // platform_credentials_create.
  return toolSuccess(credentialChanged(deps, servers ? "server" : "credential", *res, provisioning::kPhaseCreating));
}

// The change and statistics tools call the credential operations with the id
// as given; the backend, not a type check here, decides what the id names.
Result<velapi::Client> requireServerClient(const Deps& deps, std::string_view serverID) {
  // A blank id ends the call here with an error naming serverId, before credentials are resolved.
  if (auto ok = requirePathID("serverId", serverID); !ok) return std::unexpected(ok.error());
  return requireClient(deps);
}

CallResult serversList(const Deps& deps, const CallContext&, const orgIDInput& in) {
  auto client = requireClient(deps);
  if (!client) return toolError(client.error());
  auto servers = client->ListServers(CurrentOrgID(*client, in.OrganizationID));
  if (!servers) return orgToolError(servers.error());
  return toolSuccess(*servers);
}

CallResult serversGet(const Deps& deps, const CallContext&, const serverIDInput& in) {
  auto client = requireClient(deps);
  if (!client) return toolError(client.error());
  auto server = client->GetServer(CurrentOrgID(*client, in.OrganizationID), in.ServerID);
  if (!server) return orgToolError(server.error());
  return toolSuccess(*server);
}

CallResult serversCreate(const Deps& deps, const CallContext&, const serverCreateInput& in) {
  // Server kinds only; other kinds go through credentialsCreate.
  return credentialCreate(deps, in, true);
}

CallResult serversUpdate(const Deps& deps, const CallContext&, const serverUpdateInput& in) {
  auto client = requireServerClient(deps, in.ServerID);
  if (!client) return toolError(client.error());
  velapi::CredentialUpdateRequest request;
  // Copies name, description and configuration through setFromInput, so empty texts and an empty
  // configuration map leave those members unset.
  SERVER_UPDATE_MEMBERS(MCP_COPY_MIRRORED)
  auto res = client->UpdateCredential(CurrentOrgID(*client, in.OrganizationID), in.ServerID, request);
  if (!res) return orgToolError(res.error());
  return toolSuccess(credentialChanged(deps, "server", *res, provisioning::kPhaseUpdating));
}

CallResult serversDelete(const Deps& deps, const CallContext&, const serverDeleteInput& in) {
  // Confirmation comes before the id check and the client, so an unconfirmed call reads no
  // credentials.
  if (auto ok = RequireConfirmation(in.Confirm, "delete server", kConfirmation); !ok) return toolError(ok.error());
  auto client = requireServerClient(deps, in.ServerID);
  if (!client) return toolError(client.error());
  auto sync = client->DeleteCredential(CurrentOrgID(*client, in.OrganizationID), in.ServerID);
  if (!sync) return orgToolError(sync.error());
  auto status =
      provisioning::StatusFromSync(kSubject, in.ServerID, "", provisioning::kPhaseDeleting, *sync, deps.ctx.Now());
  // The answer keys are deleted, serverId and provisioning, written in sorted order.
  return toolSuccess(answerMap{{"deleted", true}, {"serverId", in.ServerID}, {"provisioning", json::Encode(status)}});
}

CallResult serversMonitoring(const Deps& deps, const CallContext&, const serverIDInput& in) {
  auto client = requireServerClient(deps, in.ServerID);
  if (!client) return toolError(client.error());
  // Statistics come from the credential operation under the server's id.
  auto stats = client->GetCredentialMonitoringStats(CurrentOrgID(*client, in.OrganizationID), in.ServerID);
  if (!stats) return orgToolError(stats.error());
  return toolSuccess(*stats);
}

CallResult serversSetMonitoring(const Deps& deps, const CallContext&, const serverMonitoringSetInput& in) {
  auto client = requireServerClient(deps, in.ServerID);
  if (!client) return toolError(client.error());
  // One request sets the flag, and the returned record then feeds the same changed answer as an
  // update.
  auto res = client->SetCredentialMonitoring(CurrentOrgID(*client, in.OrganizationID), in.ServerID, in.Enabled);
  if (!res) return orgToolError(res.error());
  answerMap answer = credentialChanged(deps, "server", *res, provisioning::kPhaseUpdating);
  // Echoes the requested flag next to the record and the status.
  answer["enabled"] = in.Enabled;
  return toolSuccess(answer);
}

CallResult credentialsCreate(const Deps& deps, const CallContext&, const credentialCreateInput& in) {
  // Non-server kinds only.
  return credentialCreate(deps, in, false);
}

CallResult credentialsSentryProjects(const Deps& deps, const CallContext&, const sentryProjectsInput& in) {
  // Checked before the client is made, like the server id in requireServerClient.
  if (auto ok = requirePathID("credentialId", in.CredentialID); !ok) return toolError(ok.error());
  auto client = requireClient(deps);
  if (!client) return toolError(client.error());
  auto projects = client->ListSentryProjects(CurrentOrgID(*client, in.OrganizationID), in.CredentialID);
  if (!projects) return orgToolError(projects.error());
  // Wrapped under a projects key rather than returned as a bare list.
  return toolSuccess(answerMap{{"projects", json::Encode(*projects)}});
}

}  // namespace

// The order here is the order of this group's tools; the credential tools follow the server tools.
void registerServerTools(mcpserver::Server& server, const Deps& deps) {
  addTool<orgIDInput>(server, deps, "platform_servers_list",
                             "List servers (SSH/Hetzner/managed/Hostinger) in an organization.", serversList);
  addTool<serverIDInput>(server, deps, "platform_servers_get", "Get server details.", serversGet);
  addTool<serverCreateInput>(server, deps,
      "platform_servers_create",
      "Create a server. configuration keys depend on type (e.g. sshHost/sshUser, managedServerTier).", serversCreate);
  addTool<serverUpdateInput>(server, deps, "platform_servers_update", "Update a server.", serversUpdate);
  addTool<serverDeleteInput>(server, deps, "platform_servers_delete", "Delete a server. Requires confirm=true.",
                                    serversDelete);
  addTool<serverIDInput>(server, deps,
      "platform_servers_monitoring", "Get server monitoring stats.", serversMonitoring);
  addTool<serverMonitoringSetInput>(server, deps,
      "platform_servers_set_monitoring",
      "Enable or disable automatic Beszel monitoring for a server (enabled=true/false).", serversSetMonitoring);
  addTool<credentialCreateInput>(server, deps,
      "platform_credentials_create",
      "Create a non-server credential (smtp, app_store, play_store, hetzner_cloud, hostinger_api, \u2026).",
      credentialsCreate);
  addTool<sentryProjectsInput>(server, deps,
      "platform_credentials_sentry_projects",
      "List Sentry projects for a Sentry credential. Use the slug with repositories[].sentryProjectSlug and "
      "sentryUseExistingProject=true to attach an existing project, or omit the slug (sentryUseExistingProject=false) "
      "to auto-create via tenant IaC.",
      credentialsSentryProjects);
}

}  // namespace vel::mcp
