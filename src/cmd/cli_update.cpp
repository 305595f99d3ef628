// cli-update check and update-now.
#include "cliupdate/cliupdate.h"
#include "cmd/commands.h"
#include "core/context.h"
#include "executil/executil.h"
#include "output/output.h"

namespace vel::cmd {
namespace {

// Version and build of the running binary, fixed when the command group is built and copied into
// both run lambdas.
struct cliUpdateOptions {
  std::string version;
  std::string build;
};

// Reads VEL_CLI_VERSION_URL on every run. It reports a newer release as info and being current as
// OK, and both outcomes succeed.
Result<void> runCLIUpdateCheck(const Deps& deps, const cliUpdateOptions& o) {
  auto result = cliupdate::Check(o.version, o.build, deps.ctx.Getenv("VEL_CLI_VERSION_URL"), *deps.transport);
  if (!result) return Fail(result.error());
  const std::string current = cliupdate::CurrentVersion{o.version, o.build}.Label();
  if (result->newer) {
    output::Info(deps.ctx.Err(), "Update available: %s (current %s)", result->manifest.Label(), current);
  } else {
    output::OK(deps.ctx.Err(), "vel CLI is up to date (%s).", current);
  }
  return {};
}

Result<void> runCLIUpdateNow(const Deps& deps, const cliUpdateOptions& o) {
  auto r = cliupdate::UpdateNow(o.version, o.build, deps.ctx.Getenv("VEL_CLI_VERSION_URL"), deps.ctx, *deps.transport,
                                deps.errIsTerminal);
  // Stopped by Ctrl-C or a terminate request: the status a shell expects, no usage text.
  if (!r) {
    // When InterruptStatus gives a nonzero status, the process ends with that status. Any other
    // error is returned unchanged.
    if (int status = executil::InterruptStatus(r.error()); status != 0) output::Die(status, "%v", r.error());
  }
  return r;
}

}  // namespace

std::unique_ptr<cli::Command> newCLIUpdateCmd(const Deps& deps, const std::string& version,
                                              const std::string& build) {
  auto group = std::make_unique<cli::Command>("cli-update", "Check for and install vel CLI updates");
  // Copied by value into each lambda, so the version and build strings outlive this function.
  const cliUpdateOptions o{version, build};

  auto check = std::make_unique<cli::Command>("check", "Check whether a newer vel CLI release is available");
  check->run = [&deps, o](cli::Command&, const cli::Args&) { return runCLIUpdateCheck(deps, o); };

  auto updateNow = std::make_unique<cli::Command>("update-now", "Download and install the latest vel CLI release");
  updateNow->run = [&deps, o](cli::Command&, const cli::Args&) { return runCLIUpdateNow(deps, o); };

  group->Add(std::move(check));
  group->Add(std::move(updateNow));
  return group;
}

}  // namespace vel::cmd
