// platform servers and platform credentials: one organization credential list,
// split on the client side by whether the type is a server type.
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <string>

#include "cmd/commands.h"
#include "cmd/platform_helpers.h"
#include "core/context.h"
#include "core/format.h"
#include "core/fsutil.h"
#include "output/output.h"

namespace vel::cmd {
namespace {

// Both kinds of credential are followed under the server subject.
const std::string kCredentialSubject(provisioning::kSubjectServer);

struct serverDeleteView {
  bool deleted = true;
  provisioning::Status provisioning;
  std::string serverId;
};
VEL_JSON_FIELDS(serverDeleteView, VEL_FIELD("deleted", deleted, Always),
                VEL_FIELD("provisioning", provisioning, Always), VEL_FIELD("serverId", serverId, Always))

struct credentialDeleteView {
  std::string credentialId;
  bool deleted = true;
  provisioning::Status provisioning;
};
VEL_JSON_FIELDS(credentialDeleteView, VEL_FIELD("credentialId", credentialId, Always),
                VEL_FIELD("deleted", deleted, Always), VEL_FIELD("provisioning", provisioning, Always))

std::optional<std::string> nonEmpty(const std::string& s) {
  if (s.empty()) return std::nullopt;
  return s;
}

// The configuration of a credential: the file wins over the inline JSON; none
// of them gives an empty map. Every value must be a text.
Result<json::StrMap> loadStringMap(const std::string& inlineJSON, const std::string& filePath) {
  std::string data;
  if (!filePath.empty()) {
    auto read = core::ReadFile(filePath);
    if (!read) return std::unexpected(read.error());
    data = std::move(*read);
  } else if (!inlineJSON.empty()) {
    data = inlineJSON;
  } else {
    return json::StrMap(std::map<std::string, std::string>{});
  }
  auto decoded = json::Unmarshal<json::StrMap>(data);
  if (!decoded) return std::unexpected(Errorf("configuration JSON: %w", decoded.error()));
  return std::move(*decoded);
}

// Options every server and credential command shares.
struct orgScoped {
  std::string organizationID;
  bool asJSON = false;
};

void addOrganizationIDFlag(cli::Command& c, orgScoped& o) {
  c.Flags().String(&o.organizationID, "organization-id", "", "Organization ID (default: session org)");
}
void addJSONFlag(cli::Command& c, orgScoped& o) { c.Flags().Bool(&o.asJSON, "json", false, "Print JSON"); }

// The client, and the session's organization for an empty --organization-id.
std::shared_ptr<velapi::Client> clientFor(orgScoped& o) {
  auto client = requirePlatformClient();
  if (o.organizationID.empty()) o.organizationID = currentOrgID(*client);
  return client;
}

void printCredentialLines(const json::List<velapi::OrganizationCredential>& list) {
  std::ostream& out = core::Current().Out();
  for (const auto& c : list) out << Sprintf("%s\t%s\t%s\t%s\n", c.id, c.type, c.slug, c.name);
  out.flush();
}

// create and update of both groups differ only in these words.
struct credentialKind {
  bool servers;
  const char* key;       // JSON key of the printed record
  const char* typeHelp;  // help of --type
};
constexpr credentialKind kServerKind{true, "server", "Server type"};
constexpr credentialKind kCredentialKind{false, "credential", "Credential type"};

struct credentialChangeOptions : orgScoped {
  std::string type, slug, name, description, configurationJSON, configurationFile;
  watchOptions watch;
};

void addConfigurationFlags(cli::Command& c, credentialChangeOptions& o) {
  c.Flags().String(&o.configurationJSON, "configuration-json", "", "Configuration JSON object");
  c.Flags().String(&o.configurationFile, "configuration-file", "", "Path to configuration JSON object");
}

std::unique_ptr<cli::Command> newCredentialCreateCmd(const char* shortHelp, credentialKind kind) {
  auto c = std::make_unique<cli::Command>("create", shortHelp);
  auto o = std::make_shared<credentialChangeOptions>();
  auto& f = c->Flags();
  addOrganizationIDFlag(*c, *o);
  f.String(&o->type, "type", "", kind.typeHelp);
  f.String(&o->slug, "slug", "", "Slug");
  f.String(&o->name, "name", "", "Display name");
  f.String(&o->description, "description", "", "Description");
  addConfigurationFlags(*c, *o);
  addWatchFlags(*c, o->watch);
  addJSONFlag(*c, *o);
  c->run = [o, kind](cli::Command&, const cli::Args&) -> Result<void> {
    auto client = clientFor(*o);
    if (o->type.empty() || o->slug.empty() || o->name.empty()) {
      output::Die(1, "--type, --slug, and --name are required");
    }
    const bool serverType = velapi::IsServerCredentialType(o->type);
    if (kind.servers && !serverType) {
      output::Die(1, "unsupported server type %q (use ssh, hetzner_server, managed_hetzner_server, hostinger_server)",
                  o->type);
    }
    if (!kind.servers && serverType) output::Die(1, "use `vel platform servers create` for server types");
    auto configuration = loadStringMap(o->configurationJSON, o->configurationFile);
    if (!configuration) output::Die(1, "%v", configuration.error());
    auto res = client->CreateCredential(o->organizationID, o->type, o->slug, o->name, nonEmpty(o->description),
                                        std::move(*configuration));
    if (!res) output::Die(1, "%v", res.error());
    const auto& cred = res->credential;
    auto status =
        provisioning::StatusFromSync(kCredentialSubject, cred.id, cred.name, provisioning::kPhaseCreating, res->sync);
    std::string message = Sprintf(kind.servers ? "Created server %s (%s)." : "Created credential %s (%s).", cred.name,
                                  cred.id);
    if (auto r = printMutation(o->asJSON, kind.key, cred, message, status); !r) return r;
    return watchIfRequested(*client, o->watch, kCredentialSubject, cred.id, o->asJSON);
  };
  return c;
}

std::unique_ptr<cli::Command> newCredentialUpdateCmd(const char* use, const char* shortHelp, credentialKind kind) {
  auto c = std::make_unique<cli::Command>(use, shortHelp);
  c->args = cli::ExactArgs(1);
  auto o = std::make_shared<credentialChangeOptions>();
  auto& f = c->Flags();
  addOrganizationIDFlag(*c, *o);
  f.String(&o->name, "name", "", "Display name");
  f.String(&o->description, "description", "", "Description");
  addConfigurationFlags(*c, *o);
  addWatchFlags(*c, o->watch);
  addJSONFlag(*c, *o);
  c->run = [o, kind](cli::Command&, const cli::Args& args) -> Result<void> {
    auto client = clientFor(*o);
    velapi::CredentialUpdateRequest request;
    request.name = nonEmpty(o->name);
    request.description = nonEmpty(o->description);
    if (!o->configurationJSON.empty() || !o->configurationFile.empty()) {
      auto configuration = loadStringMap(o->configurationJSON, o->configurationFile);
      if (!configuration) output::Die(1, "%v", configuration.error());
      request.configuration = std::move(*configuration);
    }
    auto res = client->UpdateCredential(o->organizationID, args[0], request);
    if (!res) output::Die(1, "%v", res.error());
    const auto& cred = res->credential;
    auto status =
        provisioning::StatusFromSync(kCredentialSubject, cred.id, cred.name, provisioning::kPhaseUpdating, res->sync);
    std::string message = Sprintf(kind.servers ? "Updated server %s." : "Updated credential %s.", cred.id);
    if (auto r = printMutation(o->asJSON, kind.key, cred, message, status); !r) return r;
    return watchIfRequested(*client, o->watch, kCredentialSubject, cred.id, o->asJSON);
  };
  return c;
}

struct credentialDeleteOptions : orgScoped {
  bool yes = false;
  watchOptions watch;
};

std::unique_ptr<cli::Command> newCredentialDeleteCmd(const char* use, const char* shortHelp, bool servers) {
  auto c = std::make_unique<cli::Command>(use, shortHelp);
  c->args = cli::ExactArgs(1);
  auto o = std::make_shared<credentialDeleteOptions>();
  addOrganizationIDFlag(*c, *o);
  c->Flags().Bool(&o->yes, "yes", false, "Confirm deletion");
  addWatchFlags(*c, o->watch);
  addJSONFlag(*c, *o);
  c->run = [o, servers](cli::Command&, const cli::Args& args) -> Result<void> {
    requireYesFlag(o->yes, servers ? "delete server" : "delete credential");
    auto client = clientFor(*o);
    const std::string& id = args[0];
    auto sync = client->DeleteCredential(o->organizationID, id);
    if (!sync) output::Die(1, "%v", sync.error());
    auto status = provisioning::StatusFromSync(kCredentialSubject, id, "", provisioning::kPhaseDeleting, *sync);
    if (o->asJSON) {
      auto r = servers ? printJSON(serverDeleteView{true, status, id}) : printJSON(credentialDeleteView{id, true, status});
      if (!r) return r;
    } else {
      output::OK(servers ? "Deleted server %s." : "Deleted credential %s.", id);
    }
    return watchIfRequested(*client, o->watch, kCredentialSubject, id, o->asJSON);
  };
  return c;
}

std::unique_ptr<cli::Command> newServersListCmd() {
  auto c = std::make_unique<cli::Command>("list", "List servers in an organization");
  auto o = std::make_shared<orgScoped>();
  addOrganizationIDFlag(*c, *o);
  addJSONFlag(*c, *o);
  c->run = [o](cli::Command&, const cli::Args&) -> Result<void> {
    auto client = clientFor(*o);
    auto servers = client->ListServers(o->organizationID);
    if (!servers) output::Die(1, "%v", servers.error());
    if (o->asJSON) return printJSON(*servers);
    printCredentialLines(*servers);
    return {};
  };
  return c;
}

std::unique_ptr<cli::Command> newServersGetCmd() {
  auto c = std::make_unique<cli::Command>("get <server-id>", "Get server details");
  c->args = cli::ExactArgs(1);
  auto o = std::make_shared<orgScoped>();
  addOrganizationIDFlag(*c, *o);
  addJSONFlag(*c, *o);
  c->run = [o](cli::Command&, const cli::Args& args) -> Result<void> {
    auto client = clientFor(*o);
    auto server = client->GetServer(o->organizationID, args[0]);
    if (!server) output::Die(1, "%v", server.error());
    if (o->asJSON) return printJSON(*server);
    std::ostream& out = core::Current().Out();
    out << Sprintf("Server: %s (%s)\nType: %s\n", server->name, server->id, server->type);
    out.flush();
    return {};
  };
  return c;
}

std::unique_ptr<cli::Command> newServersMonitoringCmd() {
  auto c = std::make_unique<cli::Command>("monitoring <server-id>", "Get server monitoring stats");
  c->args = cli::ExactArgs(1);
  auto o = std::make_shared<orgScoped>();
  addOrganizationIDFlag(*c, *o);
  c->run = [o](cli::Command&, const cli::Args& args) -> Result<void> {
    auto client = clientFor(*o);
    auto stats = client->GetCredentialMonitoringStats(o->organizationID, args[0]);
    if (!stats) output::Die(1, "%v", stats.error());
    return printJSON(*stats);
  };
  return c;
}

struct setMonitoringOptions : orgScoped {
  bool enabled = false;
  bool enabledGiven = false;
  watchOptions watch;
};

std::unique_ptr<cli::Command> newServersSetMonitoringCmd() {
  auto c = std::make_unique<cli::Command>("set-monitoring <server-id>",
                                          "Enable or disable automatic monitoring for a server");
  c->args = cli::ExactArgs(1);
  auto o = std::make_shared<setMonitoringOptions>();
  addOrganizationIDFlag(*c, *o);
  c->Flags().Bool(&o->enabled, "enabled", false, "Enable (true) or disable (false) monitoring");
  addWatchFlags(*c, o->watch);
  addJSONFlag(*c, *o);
  // An explicit --enabled=false must count as given, so the value alone cannot tell.
  c->preRun = [o](cli::Command& self, const cli::Args&) -> Result<void> {
    o->enabledGiven = self.FlagChanged("enabled");
    return {};
  };
  c->run = [o](cli::Command&, const cli::Args& args) -> Result<void> {
    if (!o->enabledGiven) output::Die(1, "--enabled is required (true or false)");
    auto client = clientFor(*o);
    auto res = client->SetCredentialMonitoring(o->organizationID, args[0], o->enabled);
    if (!res) output::Die(1, "%v", res.error());
    const auto& cred = res->credential;
    auto status =
        provisioning::StatusFromSync(kCredentialSubject, cred.id, cred.name, provisioning::kPhaseUpdating, res->sync);
    std::string message =
        Sprintf(o->enabled ? "Enabled monitoring for server %s." : "Disabled monitoring for server %s.", cred.id);
    if (auto r = printMutation(o->asJSON, "server", cred, message, status); !r) return r;
    return watchIfRequested(*client, o->watch, kCredentialSubject, cred.id, o->asJSON);
  };
  return c;
}

struct rotateRootOptions : orgScoped {
  std::string kind;
  watchOptions watch;
};

std::unique_ptr<cli::Command> newServersRotateRootCmd() {
  auto c = std::make_unique<cli::Command>("rotate-root <server-id>",
                                          "Rotate root password for managed or Hetzner cloud servers");
  c->args = cli::ExactArgs(1);
  auto o = std::make_shared<rotateRootOptions>();
  addOrganizationIDFlag(*c, *o);
  c->Flags().String(&o->kind, "kind", "managed", "managed or hetzner");
  addWatchFlags(*c, o->watch);
  addJSONFlag(*c, *o);
  c->run = [o](cli::Command&, const cli::Args& args) -> Result<void> {
    auto client = clientFor(*o);
    const std::string& id = args[0];
    Result<velapi::CredentialMutationResult> res;
    if (o->kind == "hetzner") {
      res = client->RotateHetznerServerRootPassword(o->organizationID, id);
    } else if (o->kind == "managed") {
      res = client->RotateManagedServerRootPassword(o->organizationID, id);
    } else {
      output::Die(1, "--kind must be managed or hetzner");
    }
    if (!res) output::Die(1, "%v", res.error());
    const auto& cred = res->credential;
    auto status =
        provisioning::StatusFromSync(kCredentialSubject, cred.id, cred.name, provisioning::kPhaseUpdating, res->sync);
    if (auto r = printMutation(o->asJSON, "server", cred, Sprintf("Rotated root password for server %s.", id), status);
        !r) {
      return r;
    }
    return watchIfRequested(*client, o->watch, kCredentialSubject, id, o->asJSON);
  };
  return c;
}

std::unique_ptr<cli::Command> newCredentialsListCmd() {
  auto c = std::make_unique<cli::Command>("list", "List non-server credentials");
  auto o = std::make_shared<orgScoped>();
  addOrganizationIDFlag(*c, *o);
  addJSONFlag(*c, *o);
  c->run = [o](cli::Command&, const cli::Args&) -> Result<void> {
    auto client = clientFor(*o);
    auto org = client->GetOrganization(o->organizationID);
    if (!org) output::Die(1, "%v", org.error());
    // Stays nil (printed as null) when nothing is left.
    json::List<velapi::OrganizationCredential> others;
    for (const auto& cred : org->credentials) {
      if (!velapi::IsServerCredentialType(cred.type)) others.push_back(cred);
    }
    if (o->asJSON) return printJSON(others);
    printCredentialLines(others);
    return {};
  };
  return c;
}

std::unique_ptr<cli::Command> newCredentialsSentryProjectsCmd() {
  auto c = std::make_unique<cli::Command>("sentry-projects <credential-id>",
                                          "List Sentry projects for a Sentry credential (for sentryUseExistingProject)");
  c->args = cli::ExactArgs(1);
  auto o = std::make_shared<orgScoped>();
  addOrganizationIDFlag(*c, *o);
  addJSONFlag(*c, *o);
  c->run = [o](cli::Command&, const cli::Args& args) -> Result<void> {
    auto client = clientFor(*o);
    auto projects = client->ListSentryProjects(o->organizationID, args[0]);
    if (!projects) output::Die(1, "%v", projects.error());
    if (o->asJSON) return printJSON(*projects);
    std::ostream& out = core::Current().Out();
    for (const auto& p : *projects) out << Sprintf("%s\t%s\t%s\n", p.slug, p.name, p.platform);
    out.flush();
    return {};
  };
  return c;
}

}  // namespace

std::unique_ptr<cli::Command> newPlatformServersCmd() {
  auto c = std::make_unique<cli::Command>("servers", "Manage organization servers (SSH, Hetzner, managed, Hostinger)");
  c->Add(newServersListCmd());
  c->Add(newServersGetCmd());
  c->Add(newCredentialCreateCmd("Create a server credential", kServerKind));
  c->Add(newCredentialUpdateCmd("update <server-id>", "Update a server", kServerKind));
  c->Add(newCredentialDeleteCmd("delete <server-id>", "Delete a server", true));
  c->Add(newServersMonitoringCmd());
  c->Add(newServersSetMonitoringCmd());
  c->Add(newServersRotateRootCmd());
  return c;
}

std::unique_ptr<cli::Command> newPlatformCredentialsCmd() {
  auto c = std::make_unique<cli::Command>(
      "credentials", "Manage non-server organization credentials (SMTP, store accounts, cloud API tokens)");
  c->Add(newCredentialsListCmd());
  c->Add(newCredentialCreateCmd("Create a non-server credential", kCredentialKind));
  c->Add(newCredentialUpdateCmd("update <credential-id>", "Update a credential", kCredentialKind));
  c->Add(newCredentialDeleteCmd("delete <credential-id>", "Delete a credential", false));
  c->Add(newCredentialsSentryProjectsCmd());
  return c;
}

}  // namespace vel::cmd
