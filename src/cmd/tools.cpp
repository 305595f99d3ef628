// tools ensure-sops.
#include "cmd/commands.h"
#include "cmd/workstation.h"
#include "executil/executil.h"
#include "output/output.h"
#include "tools/tools.h"

namespace vel::cmd {
namespace {

// Builds the tools group with its single sub-command, ensure-sops, which checks for or installs
// the sops binary through a workstation host. --check only reports availability, --yes installs
// without asking, and otherwise EnsureSops runs. An interrupt ends the command with its own
// status, and any other failure ends it through must.
struct ensureSopsOptions {
  bool yes = false;
  bool check = false;
};

Result<void> runEnsureSops(const Deps& deps, const ensureSopsOptions& o) {
  executil::Host h = workstationHost(deps);
  // --check is tested first, so when both flags are given only the check runs.
  if (o.check) {
    if (!tools::ResolveSopsPath(h)) output::Die(1, "sops is not installed");
    output::OK(deps.ctx.Err(), "sops is available");
    return {};
  }
  auto r = o.yes ? tools::InstallSopsIfMissing(h) : tools::EnsureSops(h);
  // Stopped by Ctrl-C or a terminate request: the status a shell expects.
  if (!r) {
    if (int status = executil::InterruptStatus(r.error()); status != 0) output::Die(status, "%v", r.error());
  }
  // Reached with an error only when it is not an interrupt, and must then ends the command.
  must(r);
  return {};
}

}  // namespace

std::unique_ptr<cli::Command> newToolsCmd(const Deps& deps) {
  auto group = std::make_unique<cli::Command>("tools", "Install optional developer tools used by vel");
  auto c = std::make_unique<cli::Command>("ensure-sops", "Ensure the sops binary is available for GitOps secrets");
  c->args = cli::ArbitraryArgs();
  auto o = std::make_shared<ensureSopsOptions>();
  c->Flags().Bool(&o->yes, "yes", false, "Install without confirmation prompt");
  c->Flags().Bool(&o->check, "check", false, "Only check availability (exit 1 if missing)");
  c->run = [&deps, o](cli::Command&, const cli::Args&) { return runEnsureSops(deps, *o); };
  group->Add(std::move(c));
  return group;
}

}  // namespace vel::cmd
