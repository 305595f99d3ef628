// vel homepage: checks of a homepage repository's content configuration, and whitelabel apply.
#include <memory>

#include "cmd/commands.h"
#include "core/context.h"
#include "homepagecontent/homepagecontent.h"
#include "output/output.h"
#include "repo/repo.h"

namespace vel::cmd {
namespace {

struct homepageValidateOptions {
  std::string dir;  // the working folder
};

// Looks for the Git root above the given folder, then for the content configuration there. A
// missing root ends with status 2 and a missing configuration with status 1, both before any
// validation runs. Found issues go to standard error under a heading and end with status 1, so
// only a clean run reaches the OK line.
Result<void> runHomepageValidate(const Deps& deps, const homepageValidateOptions& o) {
  auto root = repo::GitRoot(deps.runner, o.dir);
  if (!root) output::Die(2, "%v", root.error());
  if (!homepagecontent::HasConfig(*root)) {
    output::Die(1, "keine Homepage-Content-Konfiguration unter %s gefunden", homepagecontent::kConfigFile);
  }
  auto issues = homepagecontent::Validate(*root);
  if (!issues.empty()) {
    output::Error(deps.ctx.Err(), "%s", homepagecontent::kFailureHeading);
    homepagecontent::ReportIssues(deps.ctx.Err(), issues);
    core::Exit(1);
  }
  output::OK(deps.ctx.Err(), "Homepage-Content-Konfiguration ist gültig.");
  return {};
}

std::unique_ptr<cli::Command> newHomepageValidateCmd(const Deps& deps) {
  auto c = std::make_unique<cli::Command>("validate", "Validate homepage content configuration files");
  // The options are built inside run, so the working folder is read only when the command actually
  // runs.
  c->run = [&deps](cli::Command&, const cli::Args&) -> Result<void> {
    return runHomepageValidate(deps, homepageValidateOptions{mustGetwd(deps)});
  };
  return c;
}

}  // namespace

std::unique_ptr<cli::Command> newHomepageCmd(const Deps& deps) {
  auto c = std::make_unique<cli::Command>("homepage", "Homepage content helpers");
  // The subcommands are built only when the group is expanded; the whitelabel group constructor is
  // passed the name homepage.
  c->AddOnDemand([&deps](cli::Command& sub) {
    sub.Add(newHomepageValidateCmd(deps));
    sub.Add(newWhitelabelGroupCmd(deps, "homepage"));
  });
  return c;
}

}  // namespace vel::cmd
