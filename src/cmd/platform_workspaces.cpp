// platform workspaces: cloud workspaces and their setup status.
#include <cstdint>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "auth/credentials.h"
#include "auth/session.h"
#include "cmd/commands.h"
#include "cmd/platform_helpers.h"
#include "core/context.h"
#include "core/format.h"
#include "output/output.h"

namespace vel::cmd {
namespace {

const std::string kWorkspaceSubject(provisioning::kSubjectWorkspace);

struct workspaceDetailView {
  velapi::WorkspaceConnection connection;
  velapi::Workspace workspace;
};
VEL_JSON_FIELDS(workspaceDetailView, VEL_FIELD("connection", connection, Always),
                VEL_FIELD("workspace", workspace, Always))

struct workspaceDeleteView {
  bool deleted = true;
  provisioning::Status provisioning;
  std::string workspaceId;
};
VEL_JSON_FIELDS(workspaceDeleteView, VEL_FIELD("deleted", deleted, Always),
                VEL_FIELD("provisioning", provisioning, Always), VEL_FIELD("workspaceId", workspaceId, Always))

std::optional<std::string> nonEmpty(const std::string& s) {
  if (s.empty()) return std::nullopt;
  return s;
}

std::unique_ptr<cli::Command> newWorkspacesListCmd() {
  auto c = std::make_unique<cli::Command>("list", "List workspaces");
  auto asJSON = std::make_shared<bool>(false);
  c->Flags().Bool(asJSON.get(), "json", false, "Print JSON");
  c->run = [asJSON](cli::Command&, const cli::Args&) -> Result<void> {
    auto client = requirePlatformClient();
    auto list = client->ListWorkspaces();
    if (!list) output::Die(1, "%v", list.error());
    if (*asJSON) return printJSON(*list);
    std::ostream& out = core::Current().Out();
    for (const auto& w : *list) out << Sprintf("%s\t%s\t%s\t%s\n", w.id, w.name, w.flavor, w.scope);
    out.flush();
    return {};
  };
  return c;
}

std::unique_ptr<cli::Command> newWorkspacesGetCmd() {
  auto c = std::make_unique<cli::Command>("get <workspace-id>", "Get workspace details and connection info");
  c->args = cli::ExactArgs(1);
  auto asJSON = std::make_shared<bool>(false);
  c->Flags().Bool(asJSON.get(), "json", false, "Print JSON");
  c->run = [asJSON](cli::Command&, const cli::Args& args) -> Result<void> {
    auto client = requirePlatformClient();
    auto ws = client->GetWorkspace(args[0]);
    if (!ws) output::Die(1, "%v", ws.error());
    auto conn = client->GetWorkspaceConnection(args[0]);
    if (!conn) output::Die(1, "%v", conn.error());
    if (*asJSON) return printJSON(workspaceDetailView{*conn, *ws});
    std::ostream& out = core::Current().Out();
    out << Sprintf("Workspace: %s (%s)\n", ws->name, ws->id);
    out << Sprintf("Flavor: %s, Scope: %s, VM started: %t\n", ws->flavor, ws->scope, ws->vmStarted);
    out << Sprintf("Connection ready: %t, port: %d\n", conn->ready, conn->port);
    out.flush();
    return {};
  };
  return c;
}

struct workspaceCreateOptions {
  std::string flavor, scope, projectID, description, userID;
  std::vector<std::string> projectIDs;
  watchOptions watch;
  bool asJSON = false;
};

std::unique_ptr<cli::Command> newWorkspacesCreateCmd() {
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
  c->run = [o](cli::Command&, const cli::Args&) -> Result<void> {
    auto client = requirePlatformClient();
    std::string assignee = o->userID;
    if (assignee.empty()) {
      auto me = auth::GetMe(*client->Credentials());
      if (!me) output::Die(1, "%v", me.error());
      assignee = me->id;
    }
    // Flavor and the fit of scope and project ids are the backend's to judge.
    json::List<std::string> projectIDs;
    if (!o->projectIDs.empty()) projectIDs = json::List<std::string>(o->projectIDs);
    auto res = client->CreateWorkspace(nonEmpty(o->projectID), assignee, o->flavor, nonEmpty(o->scope),
                                       std::move(projectIDs), nonEmpty(o->description));
    if (!res) output::Die(1, "%v", res.error());
    const auto& ws = res->workspace;
    auto status =
        provisioning::StatusFromSync(kWorkspaceSubject, ws.id, ws.name, provisioning::kPhaseCreating, res->sync);
    if (auto r = printMutation(o->asJSON, "workspace", ws, Sprintf("Created workspace %s (%s).", ws.name, ws.id),
                               status);
        !r) {
      return r;
    }
    return watchIfRequested(*client, o->watch, kWorkspaceSubject, ws.id, o->asJSON);
  };
  return c;
}

struct workspaceUpdateOptions {
  std::string name, description;
  std::int64_t desktopPort = 0;
  bool vmStarted = false;
  bool setVMStarted = false;
  watchOptions watch;
  bool asJSON = false;
};

std::unique_ptr<cli::Command> newWorkspacesUpdateCmd() {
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
  c->run = [o](cli::Command&, const cli::Args& args) -> Result<void> {
    auto client = requirePlatformClient();
    // Only what the user set is sent; user id and access host name never.
    velapi::WorkspaceUpdateRequest request;
    request.name = nonEmpty(o->name);
    request.description = nonEmpty(o->description);
    if (o->desktopPort > 0) request.desktopPort = o->desktopPort;
    if (o->setVMStarted) request.vmStarted = o->vmStarted;
    auto res = client->UpdateWorkspace(args[0], request);
    if (!res) output::Die(1, "%v", res.error());
    auto& ws = res->workspace;
    // An answer without an id still names the workspace that was asked for.
    if (ws.id.empty()) ws.id = args[0];
    auto status =
        provisioning::StatusFromSync(kWorkspaceSubject, ws.id, ws.name, provisioning::kPhaseUpdating, res->sync);
    if (auto r = printMutation(o->asJSON, "workspace", ws, Sprintf("Updated workspace %s.", ws.id), status); !r) {
      return r;
    }
    return watchIfRequested(*client, o->watch, kWorkspaceSubject, ws.id, o->asJSON);
  };
  return c;
}

struct workspaceDeleteOptions {
  bool yes = false;
  watchOptions watch;
  bool asJSON = false;
};

std::unique_ptr<cli::Command> newWorkspacesDeleteCmd() {
  auto c = std::make_unique<cli::Command>("delete <workspace-id>", "Delete a workspace");
  c->args = cli::ExactArgs(1);
  auto o = std::make_shared<workspaceDeleteOptions>();
  auto& f = c->Flags();
  f.Bool(&o->yes, "yes", false, "Confirm deletion");
  addWatchFlags(*c, o->watch);
  f.Bool(&o->asJSON, "json", false, "Print JSON");
  c->run = [o](cli::Command&, const cli::Args& args) -> Result<void> {
    requireYesFlag(o->yes, "delete workspace");
    auto client = requirePlatformClient();
    const std::string& id = args[0];
    auto sync = client->DeleteWorkspace(id);
    if (!sync) output::Die(1, "%v", sync.error());
    auto status = provisioning::StatusFromSync(kWorkspaceSubject, id, "", provisioning::kPhaseDeleting, *sync);
    if (o->asJSON) {
      if (auto r = printJSON(workspaceDeleteView{true, status, id}); !r) return r;
    } else {
      output::OK("Deleted workspace %s.", id);
    }
    return watchIfRequested(*client, o->watch, kWorkspaceSubject, id, o->asJSON);
  };
  return c;
}

std::unique_ptr<cli::Command> newWorkspacesStatusCmd() {
  auto c = std::make_unique<cli::Command>("status <workspace-id>", "Show user-facing setup status for a workspace");
  c->args = cli::ExactArgs(1);
  auto asJSON = std::make_shared<bool>(false);
  c->Flags().Bool(asJSON.get(), "json", false, "Print JSON");
  c->run = [asJSON](cli::Command&, const cli::Args& args) -> Result<void> {
    auto client = requirePlatformClient();
    auto status = provisioning::ResolveStatus(provisioning::Cancel{}, *client, kWorkspaceSubject, args[0]);
    if (!status) output::Die(1, "%v", status.error());
    if (*asJSON) return printJSON(*status);
    std::ostream& out = core::Current().Out();
    out << Sprintf("%s\t%s\t%s\n", status->state, status->phase, status->message);
    out.flush();
    return {};
  };
  return c;
}

}  // namespace

std::unique_ptr<cli::Command> newPlatformWorkspacesCmd() {
  auto c = std::make_unique<cli::Command>("workspaces", "Manage cloud workspaces");
  c->Add(newWorkspacesListCmd());
  c->Add(newWorkspacesGetCmd());
  c->Add(newWorkspacesCreateCmd());
  c->Add(newWorkspacesUpdateCmd());
  c->Add(newWorkspacesDeleteCmd());
  c->Add(newWorkspacesStatusCmd());
  return c;
}

}  // namespace vel::cmd
