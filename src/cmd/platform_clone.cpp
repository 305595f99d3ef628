// platform projects clone: every repository of a project into the local workspace.
#include <memory>
#include <string>

#include "cmd/platform_helpers.h"
#include "cmd/print_json.h"
#include "output/output.h"
#include "projectclone/projectclone.h"
#include "velapi/records_projects.h"

namespace vel::cmd {

struct projectsCloneOptions {
  std::string project;
  std::string workspaceRoot;
  bool flatLayout = false;
  std::string gitToken;
  bool skipSetup = false;
  bool asJSON = false;
};

Result<void> runProjectsClone(const Deps& deps, const projectsCloneOptions& o) {
  auto client = requirePlatformClient(deps);
  auto project = must(client->ResolveProject(o.project));
  // The request points at the local project, so project must outlive the clone call. The progress
  // callback starts as nullptr and is set only for text output.
  projectclone::CloneRequest request{&project, o.workspaceRoot, o.flatLayout, o.gitToken, o.skipSetup, nullptr};
  // Progress lines go to standard output only without --json, so in JSON mode the document is the
  // only thing printed there.
  if (!o.asJSON) request.progress = [&deps](const std::string& line) { printProgress(deps, line); };
  projectclone::Machine machine;
  // The clone is given the command's runner and the context's environment lookup, not the
  // process's own.
  machine.runner = &deps.runner;
  machine.lookupEnv = deps.ctx.lookupEnv;
  // CloneProject returns its result and an optional error side by side; an error ends the command
  // through dieOn before anything is printed.
  auto [result, err] = projectclone::CloneProject(*client, request, machine);
  if (err) dieOn(*err);
  if (o.asJSON) return printJSON(deps, result);
  // Setup warnings go to standard error before the OK line, and only in text mode.
  for (const auto& w : result.SetupWarnings) output::Warn(deps.ctx.Err(), "%s", w);
  output::OK(deps.ctx.Err(), "Project cloned to %s.", result.ProjectPath);
  return {};
}

std::unique_ptr<cli::Command> newPlatformProjectsCloneCmd(const Deps& deps) {
  auto c = std::make_unique<cli::Command>("clone <project-ref>", "Clone or update all repositories for a project locally");
  c->longHelp =
      "Clone or update all Git repositories for a project into the local workspace.\n\n"
      "Project reference can be a project ID, a slug in the current organization, or org/project.";
  c->args = cli::ExactArgs(1);
  auto o = std::make_shared<projectsCloneOptions>();
  c->Flags().String(&o->workspaceRoot, "workspace-root", "",
                    "Workspace base directory (default: ~/Documents/velmora or VEL_WORKSPACE_ROOT)");
  c->Flags().Bool(&o->flatLayout, "flat-layout", false,
                  "Use {workspace-root}/{project-slug} instead of {workspace-root}/{org-slug}/{project-slug}");
  c->Flags().String(&o->gitToken, "git-token", "",
                    "GitLab personal access token (default: platform credential store or API ensure-native-app)");
  c->Flags().Bool(&o->skipSetup, "skip-setup", false,
                  "Only clone/update repositories; skip hooks and local-configuration links");
  c->Flags().Bool(&o->asJSON, "json", false, "Print JSON");
  // The project reference is taken from the single positional argument when the command runs.
  c->run = [&deps, o](cli::Command&, const cli::Args& args) -> Result<void> {
    o->project = args[0];
    return runProjectsClone(deps, *o);
  };
  return c;
}

}  // namespace vel::cmd
