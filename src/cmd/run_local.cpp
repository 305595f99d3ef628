// vel run-local (alias run): starts the repository the developer stands in.
#include "cmd/commands.h"
#include "cmd/workstation.h"
#include "config/runlocal.h"
#include "output/output.h"
#include "repo/repo.h"
#include "runlocal/runlocal.h"

namespace vel::cmd {
namespace {

// Builds the run-local command. It detects the repository from the working folder, parses the
// positional target and device arguments against its run configuration, and hands the request,
// with --variation and --env added, to a runlocal machine on the workstation host. Help text is
// made per repository: the help function and the run path both call configureRunLocalHelp. That
// function sets the long usage and hides --variation unless whitelabel per-variant mode is on.
struct runLocalOptions {
  std::vector<std::string> args;
  std::string variation;
  std::string env;
};

bool perVariantRepository(const config::RunLocal& c) { return c.whitelabel.enabled && c.whitelabel.perVariant; }

// The long help of the repository; --variation only shows where it may be used.
void configureRunLocalHelp(cli::Command& c, const repo::Context& repository) {
  const config::RunLocal& cfg = repository.Config;
  c.longHelp = runlocal::RunLocalUsage(cfg.category, perVariantRepository(cfg), cfg.techStack);
  if (cli::Flag* f = c.Flags().Lookup("variation")) f->hidden = !perVariantRepository(cfg);
}

Result<void> runRunLocal(const Deps& deps, cli::Command& c, const runLocalOptions& o) {
  auto detected = repo::DetectFromCWD(deps.runner, deps.ctx);
  // A repository that cannot be detected ends the command with status 2, while an argument error
  // further down ends it with 1.
  if (!detected) output::Die(2, "%v", detected.error());
  repo::Context repository = std::move(*detected);
  configureRunLocalHelp(c, repository);
  const config::RunLocal& cfg = repository.Config;
  // An apps repository with no arguments shows help and succeeds, unless its stack is native
  // mobile, which goes on with empty arguments.
  if (o.args.empty() && cfg.category == "apps" && !runlocal::IsNativeMobileStack(cfg.techStack)) {
    c.Help();
    return {};
  }
  executil::Host host = workstationHost(deps);
  auto request = runlocal::ParseRunLocalArgs(host, cfg, o.args);
  if (!request) output::Die(1, "%v", request.error());
  // The flag values overwrite these request fields after parsing, so they take effect whatever the
  // parse put there.
  request->Variation = o.variation;
  request->Env = o.env;
  runlocal::Machine machine(host);
  // endOnWorkstationError receives the run's result, so a failure of the run ends the command
  // through it.
  return endOnWorkstationError(runlocal::Run(machine, repository, *request));
}

}  // namespace

std::unique_ptr<cli::Command> newRunLocalCmd(const Deps& deps) {
  auto c = std::make_unique<cli::Command>("run-local [target] [device]",
                                          "Start the local development server for the current repository");
  c->aliases = {"run"};
  c->args = cli::ArbitraryArgs();
  auto o = std::make_shared<runLocalOptions>();
  c->Flags().String(&o->variation, "variation", "", "Whitelabel variation id", 'v');
  c->Flags().String(&o->env, "env", "local", "Environment stage for env/*.env files (default local)");
  c->helpFunc = [&deps](cli::Command& cmd, const cli::Args& args) {
    // If detection fails here, the generic help is shown without repository-specific usage and
    // with --variation left as it was.
    if (auto repository = repo::DetectFromCWD(deps.runner, deps.ctx)) configureRunLocalHelp(cmd, *repository);
    cmd.Root()->HelpFunction()(cmd, args);
  };
  c->run = [&deps, o](cli::Command& cmd, const cli::Args& args) -> Result<void> {
    o->args = args;
    return runRunLocal(deps, cmd, *o);
  };
  return c;
}

}  // namespace vel::cmd
