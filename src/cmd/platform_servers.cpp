// platform servers and platform credentials: one organization credential list,
// split on the client side by whether the type is a server type.
#include <map>
#include <memory>
#include <string>

#include "cmd/commands.h"
#include "cmd/platform_helpers.h"
#include "cmd/print_json.h"
#include "core/format.h"
#include "core/fsutil.h"
#include "json/record_impl.h"
#include "output/output.h"
#include "velapi/records_credentials.h"
#include "velapi/records_organizations.h"
#include "velapi/records_provisioning.h"

namespace vel::cmd {
namespace {

// Both kinds of credential are followed under the server subject.
const std::string kCredentialSubject(provisioning::kSubjectServer);

// The deletion answers the command builds itself (deleted always true).
#define VEL_CMD_SERVER_DELETE_VIEW_MEMBERS(X)   \
  X(bool, deleted, Always)                      \
  X(provisioning::Status, provisioning, Always) \
  X(std::string, serverId, Always)
// Members are declared in the order deleted, provisioning, serverId. A brace initializer such as
// serverDeleteView{true, status, id} in runCredentialDelete must list its values in that same
// order.
struct serverDeleteView {
  VEL_JSON_MEMBERS(VEL_CMD_SERVER_DELETE_VIEW_MEMBERS)
};
VEL_JSON_RECORD(serverDeleteView, VEL_CMD_SERVER_DELETE_VIEW_MEMBERS)
VEL_JSON_CODEC(serverDeleteView)

#define VEL_CMD_CREDENTIAL_DELETE_VIEW_MEMBERS(X) \
  X(std::string, credentialId, Always)            \
  X(bool, deleted, Always)                        \
  X(provisioning::Status, provisioning, Always)
struct credentialDeleteView {
  // Unlike the server view, credentialId comes first here. That is why runCredentialDelete passes
  // id before true and the status.
  VEL_JSON_MEMBERS(VEL_CMD_CREDENTIAL_DELETE_VIEW_MEMBERS)
};
VEL_JSON_RECORD(credentialDeleteView, VEL_CMD_CREDENTIAL_DELETE_VIEW_MEMBERS)
VEL_JSON_CODEC(credentialDeleteView)

// The configuration of a credential: the file wins over the inline JSON; none
// of them gives an empty map. Every value must be a text.
Result<json::StrMap> loadStringMap(const std::string& inlineJSON, const std::string& filePath) {
  // data holds whichever source was chosen, so one decode path serves both the file and the inline
  // text.
  std::string data;
  if (!filePath.empty()) {
    auto read = core::ReadFile(filePath);
    // A read failure is returned unchanged. It does not get the configuration prefix that decode
    // errors get below.
    if (!read) return std::unexpected(read.error());
    data = std::move(*read);
  } else if (!inlineJSON.empty()) {
    data = inlineJSON;
  } else {
    return json::StrMap(std::map<std::string, std::string>{});
  }
  auto decoded = json::Unmarshal<json::StrMap>(data);
  // Decode failures are wrapped through %w with a "configuration JSON: " prefix, so they read
  // differently from file errors.
  if (!decoded) return std::unexpected(Errorf("configuration JSON: %w", decoded.error()));
  return std::move(*decoded);
}

// Options every server and credential command shares.
struct orgScoped {
  // An empty value makes clientFor fall back to the session's organization.
  std::string organizationID;
  bool asJSON = false;
};

// Both helpers bind flags to fields of o, so o must outlive the command. Each factory keeps it
// alive through a shared_ptr captured in run.
void addOrganizationIDFlag(cli::Command& c, orgScoped& o) {
  c.Flags().String(&o.organizationID, "organization-id", "", "Organization ID (default: session org)");
}
void addJSONFlag(cli::Command& c, orgScoped& o) { c.Flags().Bool(&o.asJSON, "json", false, "Print JSON"); }

// The client, and the organization: --organization-id, else the session's.
struct orgClient {
  std::shared_ptr<velapi::Client> client;
  std::string orgID;
};
// The client is required first, and CurrentOrgID is asked only when --organization-id is empty.
// For example, --organization-id org1 uses org1 without consulting the session.
orgClient clientFor(const Deps& deps, const orgScoped& o) {
  auto client = requirePlatformClient(deps);
  std::string orgID = o.organizationID.empty() ? CurrentOrgID(*client) : o.organizationID;
  return {std::move(client), std::move(orgID)};
}

// Writes the columns id, type, slug and name, tab-separated, one line per credential. An empty
// list prints nothing.
void printCredentialLines(const Deps& deps, const json::List<velapi::OrganizationCredential>& list) {
  for (const auto& c : list) print(deps, SprintfLine("%s\t%s\t%s\t%s\n", c.id, c.type, c.slug, c.name));
}

// create and update of both groups differ only in these words.
struct credentialKind {
  // Picks which side of IsServerCredentialType a create accepts and which listing a list reads.
  bool servers;
  const char* key;       // JSON key of the printed record
  const char* typeHelp;  // help of --type
};
// Both constants are passed to the factories by value. key becomes the JSON key given to
// printMutation.
constexpr credentialKind kServerKind{true, "server", "Server type"};
constexpr credentialKind kCredentialKind{false, "credential", "Credential type"};

struct credentialChangeOptions : orgScoped {
  std::string id;  // update only
  std::string type, slug, name, description, configurationJSON, configurationFile;
  watchOptions watch;
};

// Either flag is enough. loadStringMap prefers the file when both are set.
void addConfigurationFlags(cli::Command& c, credentialChangeOptions& o) {
  c.Flags().String(&o.configurationJSON, "configuration-json", "", "Configuration JSON object");
  c.Flags().String(&o.configurationFile, "configuration-file", "", "Path to configuration JSON object");
}

// The steps run in this order: resolve client and organization, check required flags, check the
// type against the kind, load configuration, create, print, and then hand off to watchIfRequested.
// A failed print returns before any watching.
Result<void> runCredentialCreate(const Deps& deps, credentialKind kind, const credentialChangeOptions& o) {
  auto [client, orgID] = clientFor(deps, o);
  // Only these three are required. Description passes through NonEmpty, and configuration may come
  // from neither flag.
  if (o.type.empty() || o.slug.empty() || o.name.empty()) output::Die(1, "--type, --slug, and --name are required");
  // This one check splits the two groups. The server group accepts only types reported true here,
  // and the credential group accepts only the rest, so neither create makes the other group's kind
  // of record.
  const bool serverType = velapi::IsServerCredentialType(o.type);
  if (kind.servers && !serverType) {
    output::Die(1, "unsupported server type %q (use ssh, hetzner_server, managed_hetzner_server, hostinger_server)",
                o.type);
  }
  if (!kind.servers && serverType) output::Die(1, "use `vel platform servers create` for server types");
  // With no configuration flag this is an empty map, and it is still sent.
  auto configuration = must(loadStringMap(o.configurationJSON, o.configurationFile));
  auto res = must(client->CreateCredential(orgID, o.type, o.slug, o.name, NonEmpty(o.description),
                                           std::move(configuration)));
  const auto& cred = res.credential;
  // Built from the create answer's sync data, using the creating phase and the current time from
  // deps.ctx.
  auto status = provisioning::StatusFromSync(kCredentialSubject, cred.id, cred.name, provisioning::kPhaseCreating,
                                             res.sync, deps.ctx.Now());
  std::string message =
      SprintfLine(kind.servers ? "Created server %s (%s)." : "Created credential %s (%s).", cred.name, cred.id);
  // A failed print Result stops here. Otherwise the new id is handed to watchIfRequested along
  // with o.watch.
  if (auto r = printMutation(deps, o.asJSON, kind.key, cred, message, status); !r) return r;
  return watchIfRequested(deps, *client, o.watch, kCredentialSubject, cred.id, o.asJSON);
}

// o is a shared_ptr so the flag bindings into its fields stay valid after this returns. The run
// lambda holds that pointer and captures deps by reference, so deps must outlive the command.
std::unique_ptr<cli::Command> newCredentialCreateCmd(const Deps& deps, const char* shortHelp, credentialKind kind) {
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
  c->run = [&deps, o, kind](cli::Command&, const cli::Args&) { return runCredentialCreate(deps, kind, *o); };
  return c;
}

// Unlike create, no field is required, and type and slug cannot change. Only name, description and
// configuration are offered.
Result<void> runCredentialUpdate(const Deps& deps, credentialKind kind, const credentialChangeOptions& o) {
  auto [client, orgID] = clientFor(deps, o);
  velapi::CredentialUpdateRequest request;
  request.name = NonEmpty(o.name);
  request.description = NonEmpty(o.description);
  // Configuration is loaded only when a flag is given, so it otherwise stays unset. Calling
  // loadStringMap with no input would instead produce an empty map that would be sent.
  if (!o.configurationJSON.empty() || !o.configurationFile.empty()) {
    request.configuration = must(loadStringMap(o.configurationJSON, o.configurationFile));
  }
  // o.id was set from the positional argument by the run lambda just before this call.
  auto res = must(client->UpdateCredential(orgID, o.id, request));
  const auto& cred = res.credential;
  auto status = provisioning::StatusFromSync(kCredentialSubject, cred.id, cred.name, provisioning::kPhaseUpdating,
                                             res.sync, deps.ctx.Now());
  // Names the id, where create's message also shows the display name.
  std::string message = SprintfLine(kind.servers ? "Updated server %s." : "Updated credential %s.", cred.id);
  if (auto r = printMutation(deps, o.asJSON, kind.key, cred, message, status); !r) return r;
  return watchIfRequested(deps, *client, o.watch, kCredentialSubject, cred.id, o.asJSON);
}

std::unique_ptr<cli::Command> newCredentialUpdateCmd(const Deps& deps, const char* use, const char* shortHelp,
                                                     credentialKind kind) {
  auto c = std::make_unique<cli::Command>(use, shortHelp);
  // Exactly one positional argument, the id, is accepted.
  c->args = cli::ExactArgs(1);
  auto o = std::make_shared<credentialChangeOptions>();
  auto& f = c->Flags();
  addOrganizationIDFlag(*c, *o);
  f.String(&o->name, "name", "", "Display name");
  f.String(&o->description, "description", "", "Description");
  addConfigurationFlags(*c, *o);
  addWatchFlags(*c, o->watch);
  addJSONFlag(*c, *o);
  // The id is written into the shared options at run time, so flags and argument reach
  // runCredentialUpdate in one object.
  c->run = [&deps, o, kind](cli::Command&, const cli::Args& args) {
    o->id = args[0];
    return runCredentialUpdate(deps, kind, *o);
  };
  return c;
}

struct credentialDeleteOptions : orgScoped {
  std::string id;
  bool yes = false;
  watchOptions watch;
};

// Takes a bool instead of a credentialKind because deletion needs only the wording and the choice
// of JSON view.
Result<void> runCredentialDelete(const Deps& deps, bool servers, const credentialDeleteOptions& o) {
  // Called before clientFor, so the --yes requirement is dealt with before any client or request
  // exists.
  requireYesFlag(o.yes, servers ? "delete server" : "delete credential");
  auto [client, orgID] = clientFor(deps, o);
  const std::string& id = o.id;
  auto sync = must(client->DeleteCredential(orgID, id));
  // The delete answer carries no record, so the name is empty and the id comes from the argument.
  auto status =
      provisioning::StatusFromSync(kCredentialSubject, id, "", provisioning::kPhaseDeleting, sync, deps.ctx.Now());
  if (o.asJSON) {
    // Each view takes its values in its own member order: serverDeleteView starts with deleted,
    // credentialDeleteView with the id.
    auto r = servers ? printJSON(deps, serverDeleteView{true, status, id})
                     : printJSON(deps, credentialDeleteView{id, true, status});
    if (!r) return r;
  } else {
    // The text confirmation goes to deps.ctx.Err() rather than through print.
    output::OK(deps.ctx.Err(), servers ? "Deleted server %s." : "Deleted credential %s.", id);
  }
  return watchIfRequested(deps, *client, o.watch, kCredentialSubject, id, o.asJSON);
}

std::unique_ptr<cli::Command> newCredentialDeleteCmd(const Deps& deps, const char* use, const char* shortHelp,
                                                     bool servers) {
  auto c = std::make_unique<cli::Command>(use, shortHelp);
  c->args = cli::ExactArgs(1);
  auto o = std::make_shared<credentialDeleteOptions>();
  addOrganizationIDFlag(*c, *o);
  c->Flags().Bool(&o->yes, "yes", false, "Confirm deletion");
  addWatchFlags(*c, o->watch);
  addJSONFlag(*c, *o);
  c->run = [&deps, o, servers](cli::Command&, const cli::Args& args) {
    o->id = args[0];
    return runCredentialDelete(deps, servers, *o);
  };
  return c;
}

// list of both groups: the servers from their own listing, the other
// credentials from the organization's.
Result<void> runCredentialList(const Deps& deps, credentialKind kind, const orgScoped& o) {
  auto [client, orgID] = clientFor(deps, o);
  json::List<velapi::OrganizationCredential> list;
  // The server group asks the backend for its own listing. The other group fetches the whole
  // organization and filters its credentials here, on the client.
  if (kind.servers) {
    list = must(client->ListServers(orgID));
  } else {
    auto org = must(client->GetOrganization(orgID));
    // Stays absent (printed as null) when nothing is left.
    for (const auto& cred : org.credentials) {
      // Keeps only types that IsServerCredentialType rejects, the same test create uses. For
      // example, an organization holding two server credentials and one other lists just the one.
      if (!velapi::IsServerCredentialType(cred.type)) list.push_back(cred);
    }
  }
  // JSON prints the list as it is. Otherwise printCredentialLines writes one tab-separated line
  // per entry.
  if (o.asJSON) return printJSON(deps, list);
  printCredentialLines(deps, list);
  return {};
}

// Shared by both groups; kind alone picks where the list comes from.
std::unique_ptr<cli::Command> newCredentialListCmd(const Deps& deps, const char* help, credentialKind kind) {
  auto c = std::make_unique<cli::Command>("list", help);
  auto o = std::make_shared<orgScoped>();
  addOrganizationIDFlag(*c, *o);
  addJSONFlag(*c, *o);
  c->run = [&deps, o, kind](cli::Command&, const cli::Args&) { return runCredentialList(deps, kind, *o); };
  return c;
}

struct serverOptions : orgScoped {
  std::string id;
};

Result<void> runServersGet(const Deps& deps, const serverOptions& o) {
  auto [client, orgID] = clientFor(deps, o);
  auto server = must(client->GetServer(orgID, o.id));
  if (o.asJSON) return printJSON(deps, server);
  // The text form shows only name, id and type; --json prints the whole record.
  print(deps, SprintfLine("Server: %s (%s)\nType: %s\n", server.name, server.id, server.type));
  return {};
}

std::unique_ptr<cli::Command> newServersGetCmd(const Deps& deps) {
  auto c = std::make_unique<cli::Command>("get <server-id>", "Get server details");
  c->args = cli::ExactArgs(1);
  auto o = std::make_shared<serverOptions>();
  addOrganizationIDFlag(*c, *o);
  addJSONFlag(*c, *o);
  c->run = [&deps, o](cli::Command&, const cli::Args& args) {
    o->id = args[0];
    return runServersGet(deps, *o);
  };
  return c;
}

// Always JSON: the statistics have no text form.
Result<void> runServersMonitoring(const Deps& deps, const serverOptions& o) {
  auto [client, orgID] = clientFor(deps, o);
  return printJSON(deps, must(client->GetCredentialMonitoringStats(orgID, o.id)));
}

// No --json flag is registered because the output is JSON anyway. o.asJSON stays false and is
// never read.
std::unique_ptr<cli::Command> newServersMonitoringCmd(const Deps& deps) {
  auto c = std::make_unique<cli::Command>("monitoring <server-id>", "Get server monitoring stats");
  c->args = cli::ExactArgs(1);
  auto o = std::make_shared<serverOptions>();
  addOrganizationIDFlag(*c, *o);
  c->run = [&deps, o](cli::Command&, const cli::Args& args) {
    o->id = args[0];
    return runServersMonitoring(deps, *o);
  };
  return c;
}

struct setMonitoringOptions : serverOptions {
  // enabled carries the value and enabledGiven whether the flag appeared at all. The preRun hook
  // fills enabledGiven.
  bool enabled = false;
  bool enabledGiven = false;
  watchOptions watch;
};

Result<void> runServersSetMonitoring(const Deps& deps, const setMonitoringOptions& o) {
  // Checked before the client is resolved. For example, --enabled=false gives enabledGiven true
  // and enabled false, which disables monitoring, while omitting the flag ends here.
  if (!o.enabledGiven) output::Die(1, "--enabled is required (true or false)");
  auto [client, orgID] = clientFor(deps, o);
  auto res = must(client->SetCredentialMonitoring(orgID, o.id, o.enabled));
  const auto& cred = res.credential;
  auto status = provisioning::StatusFromSync(kCredentialSubject, cred.id, cred.name, provisioning::kPhaseUpdating,
                                             res.sync, deps.ctx.Now());
  std::string message =
      SprintfLine(o.enabled ? "Enabled monitoring for server %s." : "Disabled monitoring for server %s.", cred.id);
  // Printed under the server key, as the server group's create and update do.
  if (auto r = printMutation(deps, o.asJSON, "server", cred, message, status); !r) return r;
  return watchIfRequested(deps, *client, o.watch, kCredentialSubject, cred.id, o.asJSON);
}

std::unique_ptr<cli::Command> newServersSetMonitoringCmd(const Deps& deps) {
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
  c->run = [&deps, o](cli::Command&, const cli::Args& args) {
    o->id = args[0];
    return runServersSetMonitoring(deps, *o);
  };
  return c;
}

struct rotateRootOptions : serverOptions {
  // Compared exactly against managed and hetzner, so a value in a different case is rejected.
  std::string kind;
  watchOptions watch;
};

Result<void> runServersRotateRoot(const Deps& deps, const rotateRootOptions& o) {
  auto [client, orgID] = clientFor(deps, o);
  const std::string& id = o.id;
  // Declared up front so either rotate call can fill it before one shared must unwraps it.
  Result<velapi::CredentialMutationResult> rotated;
  if (o.kind == "hetzner") {
    rotated = client->RotateHetznerServerRootPassword(orgID, id);
  } else if (o.kind == "managed") {
    rotated = client->RotateManagedServerRootPassword(orgID, id);
  } else {
    // Any other --kind value is handed to output::Die instead of sending a request.
    output::Die(1, "--kind must be managed or hetzner");
  }
  auto res = must(std::move(rotated));
  const auto& cred = res.credential;
  auto status = provisioning::StatusFromSync(kCredentialSubject, cred.id, cred.name, provisioning::kPhaseUpdating,
                                             res.sync, deps.ctx.Now());
  // The message and the following watch use the id from the argument rather than cred.id.
  if (auto r = printMutation(deps, o.asJSON, "server", cred, SprintfLine("Rotated root password for server %s.", id),
                             status);
      !r) {
    return r;
  }
  return watchIfRequested(deps, *client, o.watch, kCredentialSubject, id, o.asJSON);
}

std::unique_ptr<cli::Command> newServersRotateRootCmd(const Deps& deps) {
  auto c = std::make_unique<cli::Command>("rotate-root <server-id>",
                                          "Rotate root password for managed or Hetzner cloud servers");
  c->args = cli::ExactArgs(1);
  auto o = std::make_shared<rotateRootOptions>();
  addOrganizationIDFlag(*c, *o);
  // With the default managed, omitting --kind goes through the managed rotate call.
  c->Flags().String(&o->kind, "kind", "managed", "managed or hetzner");
  addWatchFlags(*c, o->watch);
  addJSONFlag(*c, *o);
  c->run = [&deps, o](cli::Command&, const cli::Args& args) {
    o->id = args[0];
    return runServersRotateRoot(deps, *o);
  };
  return c;
}

// Reuses serverOptions because it needs only the id, organization and JSON choice. The id here is
// a credential id.
Result<void> runCredentialsSentryProjects(const Deps& deps, const serverOptions& o) {
  auto [client, orgID] = clientFor(deps, o);
  auto projects = must(client->ListSentryProjects(orgID, o.id));
  if (o.asJSON) return printJSON(deps, projects);
  // One tab-separated line per project: slug, name and platform.
  for (const auto& p : projects) print(deps, SprintfLine("%s\t%s\t%s\n", p.slug, p.name, p.platform));
  return {};
}

std::unique_ptr<cli::Command> newCredentialsSentryProjectsCmd(const Deps& deps) {
  auto c = std::make_unique<cli::Command>("sentry-projects <credential-id>",
                                          "List Sentry projects for a Sentry credential (for sentryUseExistingProject)");
  c->args = cli::ExactArgs(1);
  auto o = std::make_shared<serverOptions>();
  addOrganizationIDFlag(*c, *o);
  addJSONFlag(*c, *o);
  c->run = [&deps, o](cli::Command&, const cli::Args& args) {
    o->id = args[0];
    return runCredentialsSentryProjects(deps, *o);
  };
  return c;
}

}  // namespace

// Subcommands are built inside the AddOnDemand callback, which captures deps by reference, so deps
// must outlive the returned command.
std::unique_ptr<cli::Command> newPlatformServersCmd(const Deps& deps) {
  auto c = std::make_unique<cli::Command>("servers", "Manage organization servers (SSH, Hetzner, managed, Hostinger)");
  c->AddOnDemand([&deps](cli::Command& sub) {
    // List, create and update share their factories with the credentials group and are told apart
    // by kServerKind. Delete gets the bool true.
    sub.Add(newCredentialListCmd(deps, "List servers in an organization", kServerKind));
    sub.Add(newServersGetCmd(deps));
    sub.Add(newCredentialCreateCmd(deps, "Create a server credential", kServerKind));
    sub.Add(newCredentialUpdateCmd(deps, "update <server-id>", "Update a server", kServerKind));
    sub.Add(newCredentialDeleteCmd(deps, "delete <server-id>", "Delete a server", true));
    // Monitoring, set-monitoring and rotate-root, like get, exist only in this group.
    sub.Add(newServersMonitoringCmd(deps));
    sub.Add(newServersSetMonitoringCmd(deps));
    sub.Add(newServersRotateRootCmd(deps));
  });
  return c;
}

std::unique_ptr<cli::Command> newPlatformCredentialsCmd(const Deps& deps) {
  auto c = std::make_unique<cli::Command>(
      "credentials", "Manage non-server organization credentials (SMTP, store accounts, cloud API tokens)");
  c->AddOnDemand([&deps](cli::Command& sub) {
    // kCredentialKind turns the shared factories to the non-server side, and delete gets false.
    sub.Add(newCredentialListCmd(deps, "List non-server credentials", kCredentialKind));
    sub.Add(newCredentialCreateCmd(deps, "Create a non-server credential", kCredentialKind));
    sub.Add(newCredentialUpdateCmd(deps, "update <credential-id>", "Update a credential", kCredentialKind));
    sub.Add(newCredentialDeleteCmd(deps, "delete <credential-id>", "Delete a credential", false));
    sub.Add(newCredentialsSentryProjectsCmd(deps));
  });
  return c;
}

}  // namespace vel::cmd
