#include "cliupdate/cliupdate.h"
#include "cmd/commands.h"
#include "core/context.h"
#include "output/output.h"

namespace vel::cmd {

std::unique_ptr<cli::Command> newCLIUpdateCmd(const std::string& version, const std::string& build) {
  auto group = std::make_unique<cli::Command>("cli-update", "Check for and install vel CLI updates");

  auto check = std::make_unique<cli::Command>("check", "Check whether a newer vel CLI release is available");
  check->run = [version, build](cli::Command&, const cli::Args&) -> Result<void> {
    auto result = cliupdate::Check(version, build, core::Current().Getenv("VEL_CLI_VERSION_URL"));
    if (!result) return Fail(result.error());
    const std::string current = cliupdate::CurrentVersion{version, build}.Label();
    if (result->newer) {
      output::Info("Update available: %s (current %s)", result->manifest.Label(), current);
    } else {
      output::OK("vel CLI is up to date (%s).", current);
    }
    return {};
  };

  auto updateNow = std::make_unique<cli::Command>("update-now", "Download and install the latest vel CLI release");
  updateNow->run = [version, build](cli::Command&, const cli::Args&) -> Result<void> {
    return cliupdate::UpdateNow(version, build, core::Current().Getenv("VEL_CLI_VERSION_URL"));
  };

  group->Add(std::move(check));
  group->Add(std::move(updateNow));
  return group;
}

void startBackgroundUpdateCheck(const std::string& version, const std::string& build) {
  cliupdate::MaybeScheduleBackgroundCheck(version, build);
}

}  // namespace vel::cmd
