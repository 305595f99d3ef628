// vel git: the shared pre-commit hook of the platform's repositories.
#include <memory>

#include "cmd/commands.h"
#include "git/git.h"
#include "output/output.h"
#include "repo/repo.h"

namespace vel::cmd {
namespace {

struct hooksInstallOptions {};

Result<void> runHooksInstall(const Deps& deps, const hooksInstallOptions&) {
  repo::Context ctx = repo::MustDetectFromCWD(deps.runner);
  if (auto done = git::ConfigureRepoHooksPath(deps.runner, ctx.Root); !done) return done;
  output::OK("Pre-commit hook installed for %s", ctx.Root);
  return {};
}

std::unique_ptr<cli::Command> newHooksCmd(const Deps& deps) {
  auto c = std::make_unique<cli::Command>("hooks", "Manage git hooks for Velmora repositories");
  auto install =
      std::make_unique<cli::Command>("install", "Install the pre-commit hook that runs vel git pre-commit check");
  install->run = [deps](cli::Command&, const cli::Args&) -> Result<void> {
    return runHooksInstall(deps, hooksInstallOptions{});
  };
  c->Add(std::move(install));
  return c;
}

}  // namespace

std::unique_ptr<cli::Command> newGitCmd(const Deps& deps) {
  auto c = std::make_unique<cli::Command>("git", "Git helpers for Velmora repositories");
  c->Add(newHooksCmd(deps));
  return c;
}

}  // namespace vel::cmd
