// The platform group and the developer computers.
#include <memory>
#include <ostream>
#include <string>

#include "cmd/commands.h"
#include "cmd/platform_helpers.h"
#include "core/context.h"
#include "core/format.h"
#include "output/output.h"

namespace vel::cmd {
namespace {

void print(const std::string& text) { core::Current().Out() << text << std::flush; }

std::unique_ptr<cli::Command> newComputersListCmd() {
  auto c = std::make_unique<cli::Command>("list", "List developer computers");
  auto asJSON = std::make_shared<bool>(false);
  c->Flags().Bool(asJSON.get(), "json", false, "Print JSON");
  c->run = [asJSON](cli::Command&, const cli::Args&) -> Result<void> {
    auto client = requirePlatformClient();
    auto computers = client->ListComputers();
    if (!computers) output::Die(1, "%v", computers.error());
    if (*asJSON) return printJSON(*computers);
    for (const auto& computer : *computers) {
      print(Sprintf("%s\t%s\t%s\n", computer.id, computer.displayName, computer.publicHostname));
    }
    return {};
  };
  return c;
}

std::unique_ptr<cli::Command> newComputersGetCmd() {
  auto c = std::make_unique<cli::Command>("get <computer-id>", "Get developer computer details");
  c->args = cli::ExactArgs(1);
  auto asJSON = std::make_shared<bool>(false);
  c->Flags().Bool(asJSON.get(), "json", false, "Print JSON");
  c->run = [asJSON](cli::Command&, const cli::Args& args) -> Result<void> {
    auto client = requirePlatformClient();
    auto computer = client->GetComputer(args[0]);
    if (!computer) output::Die(1, "%v", computer.error());
    if (*asJSON) return printJSON(*computer);
    print(Sprintf("Computer: %s (%s)\n", computer->displayName, computer->id));
    print(Sprintf("Hostname: %s\n", computer->publicHostname));
    return {};
  };
  return c;
}

struct computerUpdateOptions {
  std::string displayName;
  bool remoteDevEnabled = false;
  bool setRemoteDevEnabled = false;
  bool asJSON = false;
};

std::unique_ptr<cli::Command> newComputersUpdateCmd() {
  auto c = std::make_unique<cli::Command>("update <computer-id>", "Update a developer computer");
  c->args = cli::ExactArgs(1);
  auto o = std::make_shared<computerUpdateOptions>();
  auto& f = c->Flags();
  f.String(&o->displayName, "display-name", "", "Display name");
  f.Bool(&o->remoteDevEnabled, "remote-dev-enabled", false, "Enable remote development");
  f.Bool(&o->setRemoteDevEnabled, "set-remote-dev-enabled", false, "Apply --remote-dev-enabled");
  f.Bool(&o->asJSON, "json", false, "Print JSON");
  c->run = [o](cli::Command&, const cli::Args& args) -> Result<void> {
    auto client = requirePlatformClient();
    velapi::ComputerUpdateRequest request;
    if (!o->displayName.empty()) request.displayName = o->displayName;
    // A plain yes/no option cannot say "leave it alone", hence the second option.
    if (o->setRemoteDevEnabled) request.remoteDevEnabled = o->remoteDevEnabled;
    auto computer = client->UpdateComputer(args[0], request);
    if (!computer) output::Die(1, "%v", computer.error());
    if (o->asJSON) return printJSON(*computer);
    output::OK("Updated computer %s.", computer->id);
    return {};
  };
  return c;
}

std::unique_ptr<cli::Command> newComputersDeleteCmd() {
  auto c = std::make_unique<cli::Command>("delete <computer-id>", "Delete a developer computer");
  c->args = cli::ExactArgs(1);
  auto yes = std::make_shared<bool>(false);
  c->Flags().Bool(yes.get(), "yes", false, "Confirm deletion");
  c->run = [yes](cli::Command&, const cli::Args& args) -> Result<void> {
    requireYesFlag(*yes, "delete computer");
    auto client = requirePlatformClient();
    if (auto r = client->DeleteComputer(args[0]); !r) output::Die(1, "%v", r.error());
    output::OK("Deleted computer %s.", args[0]);
    return {};
  };
  return c;
}

}  // namespace

std::unique_ptr<cli::Command> newPlatformComputersCmd() {
  auto c = std::make_unique<cli::Command>("computers", "Manage developer computers");
  c->AddAll(newComputersListCmd(), newComputersGetCmd(), newComputersUpdateCmd(), newComputersDeleteCmd());
  return c;
}

std::unique_ptr<cli::Command> newPlatformCmd() {
  auto c = std::make_unique<cli::Command>("platform", "Manage Velmora resources");
  // One line per sub-group, in a fixed order; each group lives in its own file.
  c->Add(newPlatformWorkspacesCmd());
  c->Add(newPlatformProjectsCmd());
  c->Add(newPlatformOrganizationsCmd());
  c->Add(newPlatformServersCmd());
  c->Add(newPlatformCredentialsCmd());
  c->Add(newPlatformComputersCmd());
  c->Add(newPlatformWatchCmd());
  return c;
}

}  // namespace vel::cmd
