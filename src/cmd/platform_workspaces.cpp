// platform workspaces: cloud workspaces and their setup status.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "auth/credentials.h"
#include "auth/session.h"
#include "cmd/commands.h"
#include "cmd/platform_helpers.h"
#include "cmd/print_json.h"
#include "core/format.h"
#include "json/record_impl.h"
#include "output/output.h"
#include "velapi/records_projects.h"
#include "velapi/records_provisioning.h"
#include "velapi/records_workspaces.h"

namespace vel::cmd {
namespace {

// Subject used for every workspace status and watch in this file.
const std::string kWorkspaceSubject(provisioning::kSubjectWorkspace);

#define VEL_CMD_WORKSPACE_DETAIL_VIEW_MEMBERS(X)     \
  X(velapi::WorkspaceConnection, connection, Always) \
  X(velapi::Workspace, workspace, Always)
// Member order is connection then workspace, matching the brace initializer
// workspaceDetailView{conn, ws} in runWorkspacesGet.
struct workspaceDetailView {
  VEL_JSON_MEMBERS(VEL_CMD_WORKSPACE_DETAIL_VIEW_MEMBERS)
};
VEL_JSON_RECORD(workspaceDetailView, VEL_CMD_WORKSPACE_DETAIL_VIEW_MEMBERS)
VEL_JSON_CODEC(workspaceDetailView)

// The deletion answer the command builds itself (deleted always true).
#define VEL_CMD_WORKSPACE_DELETE_VIEW_MEMBERS(X) \
  X(bool, deleted, Always)                       \
  X(provisioning::Status, provisioning, Always)  \
  X(std::string, workspaceId, Always)
struct workspaceDeleteView {
  // Order is deleted, provisioning, workspaceId, matching workspaceDeleteView{true, status, id} in
  // runWorkspacesDelete.
  VEL_JSON_MEMBERS(VEL_CMD_WORKSPACE_DELETE_VIEW_MEMBERS)
};
VEL_JSON_RECORD(workspaceDeleteView, VEL_CMD_WORKSPACE_DELETE_VIEW_MEMBERS)
VEL_JSON_CODEC(workspaceDeleteView)

struct workspacesListOptions {
  bool asJSON = false;
};

Result<void> runWorkspacesList(const Deps& deps, const workspacesListOptions& o) {
  auto client = requirePlatformClient(deps);
  // JSON and text read different calls: JSON prints the ListWorkspaces answer whole, while text
  // walks ListShownWorkspaces.
  if (o.asJSON) return printJSON(deps, must(client->ListWorkspaces()));
  // Columns are id, name, flavor and scope, separated by tabs.
  for (const auto& w : must(client->ListShownWorkspaces())) print(deps, SprintfLine("%s\t%s\t%s\t%s\n", w.id, w.name, w.flavor, w.scope));
  return {};
}

std::unique_ptr<cli::Command> newWorkspacesListCmd(const Deps& deps) {
  auto c = std::make_unique<cli::Command>("list", "List workspaces");
  auto o = std::make_shared<workspacesListOptions>();
  c->Flags().Bool(&o->asJSON, "json", false, "Print JSON");
  c->run = [&deps, o](cli::Command&, const cli::Args&) { return runWorkspacesList(deps, *o); };
  return c;
}

struct workspaceOptions {
  std::string id;
  bool asJSON = false;
};

Result<void> runWorkspacesGet(const Deps& deps, const workspaceOptions& o) {
  auto client = requirePlatformClient(deps);
  // Both the workspace and its connection are fetched before anything is printed.
  auto ws = must(client->GetWorkspace(o.id));
  auto conn = must(client->GetWorkspaceConnection(o.id));
  if (o.asJSON) return printJSON(deps, workspaceDetailView{conn, ws});
  print(deps, SprintfLine("Workspace: %s (%s)\n", ws.name, ws.id));
  // %t formats the booleans vmStarted here and ready below.
  print(deps, SprintfLine("Flavor: %s, Scope: %s, VM started: %t\n", ws.flavor, ws.scope, ws.vmStarted));
  print(deps, SprintfLine("Connection ready: %t, port: %d\n", conn.ready, conn.port));
  return {};
}

std::unique_ptr<cli::Command> newWorkspacesGetCmd(const Deps& deps) {
  auto c = std::make_unique<cli::Command>("get <workspace-id>", "Get workspace details and connection info");
  c->args = cli::ExactArgs(1);
  auto o = std::make_shared<workspaceOptions>();
  c->Flags().Bool(&o->asJSON, "json", false, "Print JSON");
  c->run = [&deps, o](cli::Command&, const cli::Args& args) {
    o->id = args[0];
    return runWorkspacesGet(deps, *o);
  };
  return c;
}

struct workspaceCreateOptions {
  std::string flavor, scope, projectID, description, userID;
  std::vector<std::string> projectIDs;
  watchOptions watch;
  bool asJSON = false;
};

Result<void> runWorkspacesCreate(const Deps& deps, const workspaceCreateOptions& o) {
  auto client = requirePlatformClient(deps);
  std::string assignee = o.userID;
  // GetMe is called only without --user-id. For example, --user-id u1 sends u1 with no extra
  // request.
  if (assignee.empty()) assignee = must(auth::GetMe(*client->Credentials(), client->Session())).id;
  // Flavor and the fit of scope and project ids are the backend's to judge.
  json::List<std::string> projectIDs;
  // Without --project-ids the list stays default-constructed rather than being filled from an
  // empty vector.
  if (!o.projectIDs.empty()) projectIDs = json::List<std::string>(o.projectIDs);
  // projectID, scope and description pass through NonEmpty. flavor is always sent and defaults to
  // ubuntu through its flag.
  auto res = must(client->CreateWorkspace(NonEmpty(o.projectID), assignee, o.flavor, NonEmpty(o.scope),
                                          std::move(projectIDs), NonEmpty(o.description)));
  const auto& ws = res.workspace;
  // Uses the creating phase with the new workspace's id and name.
  auto status = provisioning::StatusFromSync(kWorkspaceSubject, ws.id, ws.name, provisioning::kPhaseCreating, res.sync,
                                             deps.ctx.Now());
  if (auto r = printMutation(deps, o.asJSON, "workspace", ws, SprintfLine("Created workspace %s (%s).", ws.name, ws.id),
                             status);
      !r) {
    return r;
  }
  return watchIfRequested(deps, *client, o.watch, kWorkspaceSubject, ws.id, o.asJSON);
}

std::unique_ptr<cli::Command> newWorkspacesCreateCmd(const Deps& deps) {
  auto c = std::make_unique<cli::Command>("create", "Create a workspace");
  auto o = std::make_shared<workspaceCreateOptions>();
  auto& f = c->Flags();
  f.String(&o->flavor, "flavor", "ubuntu", "Workspace flavor: ubuntu, windows, macos");
  f.String(&o->scope, "scope", "", "Workspace scope: project or user");
  f.String(&o->projectID, "project-id", "", "Project ID for project-scoped workspaces");
  f.StringArray(&o->projectIDs, "project-ids", {}, "Initial project IDs for user-scoped workspaces");
  f.String(&o->description, "description", "", "Workspace description");
  f.String(&o->userID, "user-id", "", "Assignee user ID (defaults to current user)");
  addWatchFlags(*c, o->watch);
  f.Bool(&o->asJSON, "json", false, "Print JSON");
  c->run = [&deps, o](cli::Command&, const cli::Args&) { return runWorkspacesCreate(deps, *o); };
  return c;
}

struct workspaceUpdateOptions {
  std::string id;
  std::string name, description;
  // Zero means not set; only values above zero are sent.
  std::int64_t desktopPort = 0;
  bool vmStarted = false;
  // vmStarted has no effect by itself; it is sent only when this is true.
  bool setVMStarted = false;
  watchOptions watch;
  bool asJSON = false;
};

Result<void> runWorkspacesUpdate(const Deps& deps, const workspaceUpdateOptions& o) {
  auto client = requirePlatformClient(deps);
  // Only what the user set is sent; user id and access host name never.
  velapi::WorkspaceUpdateRequest request;
  request.name = NonEmpty(o.name);
  request.description = NonEmpty(o.description);
  // For example, --desktop-port 0 or a negative value leaves the port out of the request.
  if (o.desktopPort > 0) request.desktopPort = o.desktopPort;
  // For example, --set-vm-started --vm-started=false sends false, while --vm-started alone sends
  // nothing.
  if (o.setVMStarted) request.vmStarted = o.vmStarted;
  auto res = must(client->UpdateWorkspace(o.id, request));
  // Non-const because the id may be filled in just below.
  auto& ws = res.workspace;
  // An answer without an id still names the workspace that was asked for.
  if (ws.id.empty()) ws.id = o.id;
  auto status = provisioning::StatusFromSync(kWorkspaceSubject, ws.id, ws.name, provisioning::kPhaseUpdating, res.sync,
                                             deps.ctx.Now());
  if (auto r = printMutation(deps, o.asJSON, "workspace", ws, SprintfLine("Updated workspace %s.", ws.id), status);
      !r) {
    return r;
  }
  return watchIfRequested(deps, *client, o.watch, kWorkspaceSubject, ws.id, o.asJSON);
}

std::unique_ptr<cli::Command> newWorkspacesUpdateCmd(const Deps& deps) {
  auto c = std::make_unique<cli::Command>("update <workspace-id>", "Update a workspace");
  c->args = cli::ExactArgs(1);
  auto o = std::make_shared<workspaceUpdateOptions>();
  auto& f = c->Flags();
  f.String(&o->name, "name", "", "Workspace name");
  f.String(&o->description, "description", "", "Workspace description");
  f.Int(&o->desktopPort, "desktop-port", 0, "RDP desktop port");
  f.Bool(&o->vmStarted, "vm-started", false, "VM power state");
  f.Bool(&o->setVMStarted, "set-vm-started", false, "Apply --vm-started");
  addWatchFlags(*c, o->watch);
  f.Bool(&o->asJSON, "json", false, "Print JSON");
  c->run = [&deps, o](cli::Command&, const cli::Args& args) {
    o->id = args[0];
    return runWorkspacesUpdate(deps, *o);
  };
  return c;
}

struct workspaceDeleteOptions {
  std::string id;
  bool yes = false;
  watchOptions watch;
  bool asJSON = false;
};

Result<void> runWorkspacesDelete(const Deps& deps, const workspaceDeleteOptions& o) {
  // Called before requirePlatformClient, so --yes is dealt with before any client exists.
  requireYesFlag(o.yes, "delete workspace");
  auto client = requirePlatformClient(deps);
  const std::string& id = o.id;
  auto sync = must(client->DeleteWorkspace(id));
  // The name is empty because the delete answer carries no workspace record.
  auto status =
      provisioning::StatusFromSync(kWorkspaceSubject, id, "", provisioning::kPhaseDeleting, sync, deps.ctx.Now());
  if (o.asJSON) {
    if (auto r = printJSON(deps, workspaceDeleteView{true, status, id}); !r) return r;
  } else {
    // The text confirmation goes to deps.ctx.Err() instead of through print.
    output::OK(deps.ctx.Err(), "Deleted workspace %s.", id);
  }
  return watchIfRequested(deps, *client, o.watch, kWorkspaceSubject, id, o.asJSON);
}

std::unique_ptr<cli::Command> newWorkspacesDeleteCmd(const Deps& deps) {
  auto c = std::make_unique<cli::Command>("delete <workspace-id>", "Delete a workspace");
  c->args = cli::ExactArgs(1);
  auto o = std::make_shared<workspaceDeleteOptions>();
  auto& f = c->Flags();
  f.Bool(&o->yes, "yes", false, "Confirm deletion");
  addWatchFlags(*c, o->watch);
  f.Bool(&o->asJSON, "json", false, "Print JSON");
  c->run = [&deps, o](cli::Command&, const cli::Args& args) {
    o->id = args[0];
    return runWorkspacesDelete(deps, *o);
  };
  return c;
}

Result<void> runWorkspacesStatus(const Deps& deps, const workspaceOptions& o) {
  auto client = requirePlatformClient(deps);
  // Reads the status once through ResolveStatus with a default-constructed Cancel, the workspace
  // subject and the given id.
  auto status = must(provisioning::ResolveStatus(provisioning::Cancel{}, *client, kWorkspaceSubject, o.id, deps.ctx));
  if (o.asJSON) return printJSON(deps, status);
  // The text form is state, phase and message, separated by tabs.
  print(deps, SprintfLine("%s\t%s\t%s\n", status.state, status.phase, status.message));
  return {};
}

std::unique_ptr<cli::Command> newWorkspacesStatusCmd(const Deps& deps) {
  auto c = std::make_unique<cli::Command>("status <workspace-id>", "Show user-facing setup status for a workspace");
  c->args = cli::ExactArgs(1);
  auto o = std::make_shared<workspaceOptions>();
  c->Flags().Bool(&o->asJSON, "json", false, "Print JSON");
  c->run = [&deps, o](cli::Command&, const cli::Args& args) {
    o->id = args[0];
    return runWorkspacesStatus(deps, *o);
  };
  return c;
}

}  // namespace

// Workspace commands take no --organization-id and call requirePlatformClient directly instead of
// clientFor. The callback captures deps by reference, so deps must outlive the returned command.
std::unique_ptr<cli::Command> newPlatformWorkspacesCmd(const Deps& deps) {
  auto c = std::make_unique<cli::Command>("workspaces", "Manage cloud workspaces");
  c->AddOnDemand([&deps](cli::Command& sub) {
    sub.Add(newWorkspacesListCmd(deps));
    sub.Add(newWorkspacesGetCmd(deps));
    sub.Add(newWorkspacesCreateCmd(deps));
    sub.Add(newWorkspacesUpdateCmd(deps));
    sub.Add(newWorkspacesDeleteCmd(deps));
    sub.Add(newWorkspacesStatusCmd(deps));
  });
  return c;
}

}  // namespace vel::cmd
