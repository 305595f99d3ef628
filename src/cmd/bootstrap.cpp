// bootstrap: the repository's tool versions (and Docker when its backend needs it), nothing started.
#include "bootstrap/bootstrap.h"
#include "cmd/commands.h"
#include "cmd/workstation.h"
#include "repo/repo.h"

namespace vel::cmd {
namespace {

// Detects the repository from the working folder, starts Docker first, and only when the backend
// config says it needs Docker. The .tool-versions step runs last, and both steps end through
// endOnWorkstationError.
Result<void> runBootstrap(const Deps& deps) {
  repo::Context repo = repo::MustDetectFromCWD(deps.runner, deps.ctx);
  executil::Host h = workstationHost(deps);
  bootstrap::Workstation ws(h);
  // A repository without a backend section skips the Docker step entirely.
  if (repo.Config.backend && repo.Config.backend->needsDocker) {
    if (auto r = endOnWorkstationError(bootstrap::EnsureDockerRunning(ws)); !r) return r;
  }
  return endOnWorkstationError(bootstrap::EnsureToolVersions(ws, repo.Root));
}

}  // namespace

std::unique_ptr<cli::Command> newBootstrapCmd(const Deps& deps) {
  auto c = std::make_unique<cli::Command>("bootstrap", "Ensure tool versions from .tool-versions without starting the app");
  c->args = cli::ArbitraryArgs();
  c->run = [&deps](cli::Command&, const cli::Args&) { return runBootstrap(deps); };
  return c;
}

}  // namespace vel::cmd
