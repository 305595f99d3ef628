// The platform group and the developer computers.
#include <memory>
#include <string>

#include "cmd/commands.h"
#include "cmd/platform_helpers.h"
#include "cmd/print_json.h"
#include "core/format.h"
#include "output/output.h"
#include "velapi/records_computers.h"

namespace vel::cmd {
namespace {

struct computersListOptions {
  bool asJSON = false;
};

// --json prints the full answer of ListComputers. The text listing instead uses
// ListShownComputers, writing one tab-separated line per computer with its id, display name and
// public hostname.
Result<void> runComputersList(const Deps& deps, const computersListOptions& o) {
  auto client = requirePlatformClient(deps);
  if (o.asJSON) return printJSON(deps, must(client->ListComputers()));
  for (const auto& computer : must(client->ListShownComputers())) {
    print(deps, SprintfLine("%s\t%s\t%s\n", computer.id, computer.displayName, computer.publicHostname));
  }
  return {};
}

std::unique_ptr<cli::Command> newComputersListCmd(const Deps& deps) {
  auto c = std::make_unique<cli::Command>("list", "List developer computers");
  auto o = std::make_shared<computersListOptions>();
  c->Flags().Bool(&o->asJSON, "json", false, "Print JSON");
  c->run = [&deps, o](cli::Command&, const cli::Args&) { return runComputersList(deps, *o); };
  return c;
}

struct computersGetOptions {
  std::string id;
  bool asJSON = false;
};

// Fetches one computer by the positional id; a request error ends through must with status 1
// before anything is printed.
Result<void> runComputersGet(const Deps& deps, const computersGetOptions& o) {
  auto client = requirePlatformClient(deps);
  auto computer = must(client->GetComputer(o.id));
  if (o.asJSON) return printJSON(deps, computer);
  print(deps, SprintfLine("Computer: %s (%s)\n", computer.displayName, computer.id));
  print(deps, SprintfLine("Hostname: %s\n", computer.publicHostname));
  return {};
}

std::unique_ptr<cli::Command> newComputersGetCmd(const Deps& deps) {
  auto c = std::make_unique<cli::Command>("get <computer-id>", "Get developer computer details");
  c->args = cli::ExactArgs(1);
  auto o = std::make_shared<computersGetOptions>();
  c->Flags().Bool(&o->asJSON, "json", false, "Print JSON");
  // The single positional argument, guaranteed by ExactArgs(1), is copied into the shared options
  // each time the command runs.
  c->run = [&deps, o](cli::Command&, const cli::Args& args) {
    o->id = args[0];
    return runComputersGet(deps, *o);
  };
  return c;
}

struct computersUpdateOptions {
  std::string id;
  std::string displayName;
  // Sent only when setRemoteDevEnabled is true; on its own it has no effect.
  bool remoteDevEnabled = false;
  bool setRemoteDevEnabled = false;
  bool asJSON = false;
};

// Only the members the user gave are set on the request. For example, --display-name build-box
// alone sends just the name, and --set-remote-dev-enabled without --remote-dev-enabled sends
// false.
Result<void> runComputersUpdate(const Deps& deps, const computersUpdateOptions& o) {
  auto client = requirePlatformClient(deps);
  velapi::ComputerUpdateRequest request;
  if (!o.displayName.empty()) request.displayName = o.displayName;
  // A plain yes/no option cannot say "leave it alone", hence the second option.
  if (o.setRemoteDevEnabled) request.remoteDevEnabled = o.remoteDevEnabled;
  auto computer = must(client->UpdateComputer(o.id, request));
  // With --json the updated record the backend returned is printed instead of the OK line.
  if (o.asJSON) return printJSON(deps, computer);
  output::OK(deps.ctx.Err(), "Updated computer %s.", computer.id);
  return {};
}

std::unique_ptr<cli::Command> newComputersUpdateCmd(const Deps& deps) {
  auto c = std::make_unique<cli::Command>("update <computer-id>", "Update a developer computer");
  c->args = cli::ExactArgs(1);
  auto o = std::make_shared<computersUpdateOptions>();
  auto& f = c->Flags();
  f.String(&o->displayName, "display-name", "", "Display name");
  f.Bool(&o->remoteDevEnabled, "remote-dev-enabled", false, "Enable remote development");
  // Passing --remote-dev-enabled alone changes nothing; the request carries its value only
  // together with this flag.
  f.Bool(&o->setRemoteDevEnabled, "set-remote-dev-enabled", false, "Apply --remote-dev-enabled");
  f.Bool(&o->asJSON, "json", false, "Print JSON");
  c->run = [&deps, o](cli::Command&, const cli::Args& args) {
    o->id = args[0];
    return runComputersUpdate(deps, *o);
  };
  return c;
}

struct computersDeleteOptions {
  std::string id;
  bool yes = false;
};

// The --yes check comes before the client is built, so a refusal neither reads credentials nor
// contacts the backend.
Result<void> runComputersDelete(const Deps& deps, const computersDeleteOptions& o) {
  requireYesFlag(o.yes, "delete computer");
  auto client = requirePlatformClient(deps);
  must(client->DeleteComputer(o.id));
  // The OK line names the id from the command line, not anything taken from the backend's reply.
  output::OK(deps.ctx.Err(), "Deleted computer %s.", o.id);
  return {};
}

std::unique_ptr<cli::Command> newComputersDeleteCmd(const Deps& deps) {
  auto c = std::make_unique<cli::Command>("delete <computer-id>", "Delete a developer computer");
  c->args = cli::ExactArgs(1);
  auto o = std::make_shared<computersDeleteOptions>();
  c->Flags().Bool(&o->yes, "yes", false, "Confirm deletion");
  c->run = [&deps, o](cli::Command&, const cli::Args& args) {
    o->id = args[0];
    return runComputersDelete(deps, *o);
  };
  return c;
}

}  // namespace

// The four subcommands are created only when the group is expanded, in the order list, get,
// update, delete.
std::unique_ptr<cli::Command> newPlatformComputersCmd(const Deps& deps) {
  auto c = std::make_unique<cli::Command>("computers", "Manage developer computers");
  c->AddOnDemand([&deps](cli::Command& sub) {
    sub.AddAll(newComputersListCmd(deps), newComputersGetCmd(deps), newComputersUpdateCmd(deps),
              newComputersDeleteCmd(deps));
  });
  return c;
}

// The group has no run of its own; it only holds the sub-groups registered below, each built on
// demand.
std::unique_ptr<cli::Command> newPlatformCmd(const Deps& deps) {
  auto c = std::make_unique<cli::Command>("platform", "Manage Velmora resources");
  // One line per sub-group, in a fixed order; each group lives in its own file.
  c->AddOnDemand([&deps](cli::Command& sub) {
    sub.Add(newPlatformWorkspacesCmd(deps));
    sub.Add(newPlatformProjectsCmd(deps));
    sub.Add(newPlatformOrganizationsCmd(deps));
    sub.Add(newPlatformServersCmd(deps));
    sub.Add(newPlatformCredentialsCmd(deps));
    sub.Add(newPlatformComputersCmd(deps));
    sub.Add(newPlatformWatchCmd(deps));
  });
  return c;
}

}  // namespace vel::cmd
