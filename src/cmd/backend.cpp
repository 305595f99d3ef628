// vel backend: the layout check of a NestJS backend, also in continuous integration, and whitelabel apply.
#include <memory>

#include "backendcheck/backendcheck.h"
#include "cmd/commands.h"
#include "core/context.h"
#include "output/output.h"

namespace vel::cmd {
namespace {

// The working folder is asked for only when neither variable names the
// project: a pipeline's step may run in a folder that is gone by then.
Result<void> runBackendCheck(const Deps& deps) {
  auto root = backendcheck::ResolveRoot("", deps.ctx.lookupEnv, deps.ctx.workDir);
  if (!root) output::Die(2, "%v", root.error());
  output::Info(deps.ctx.Err(), "Backend check in %s", *root);
  auto issues = backendcheck::Check(*root);
  if (!issues.empty()) {
    output::Error(deps.ctx.Err(), "%s", backendcheck::kFailureHeading);
    backendcheck::ReportIssues(deps.ctx.Err(), issues);
    core::Exit(1);
  }
  output::OK(deps.ctx.Err(), "Backend-Layout ist gültig.");
  return {};
}

std::unique_ptr<cli::Command> newBackendCheckCmd(const Deps& deps) {
  auto c = std::make_unique<cli::Command>("check", "Validate NestJS backend project layout (package.json, src/main.ts)");
  c->run = [&deps](cli::Command&, const cli::Args&) -> Result<void> {
    return runBackendCheck(deps);
  };
  return c;
}

}  // namespace

std::unique_ptr<cli::Command> newBackendCmd(const Deps& deps) {
  auto c = std::make_unique<cli::Command>("backend", "Backend project helpers");
  c->AddOnDemand([&deps](cli::Command& sub) {
    sub.Add(newBackendCheckCmd(deps));
    sub.Add(newWhitelabelGroupCmd(deps, "backend"));
  });
  return c;
}

}  // namespace vel::cmd
