// vel workspace: the project's workspace manifest as the repository in the
// current folder finds it.
#include "cmd/commands.h"
#include "core/format.h"
#include "repo/repo.h"

namespace vel::cmd {

// Neither subcommand takes flags; these empty records are all that their run functions receive.
struct workspaceListOptions {};
struct workspaceInfoOptions {};

Result<void> runWorkspaceList(const Deps& deps, const workspaceListOptions&) {
  const repo::Context repo = repo::MustDetectFromCWD(deps.runner, deps.ctx);
  // Without a manifest, list ends the command with status 1 instead of printing nothing; info
  // below simply leaves out its workspace line.
  if (!repo.Manifest) output::Die(1, "workspace.json not found");
  std::string out;
  // Everything is gathered into one string and printed once: a header line per category, then one
  // indented line per repository, such as "[apps] Apps" followed by "  - Web (web) → apps/web
  // [react]".
  for (const auto& category : repo.Manifest->Categories) {
    out += SprintfLine("[%s] %s\n", category.id, category.label);
    for (const auto& r : category.repositories) {
      out += SprintfLine("  - %s (%s) \u2192 %s [%s]\n", r.displayName, r.id, r.relativePath, r.techStack.id);
    }
  }
  print(deps, out);
  return {};
}

Result<void> runWorkspaceInfo(const Deps& deps, const workspaceInfoOptions&) {
  const repo::Context repo = repo::MustDetectFromCWD(deps.runner, deps.ctx);
  std::string out = SprintfLine("Repo root: %s\n", repo.Root);
  out += SprintfLine("Project: %s (%s)\n", repo.Config.projectId, repo.Config.displayName);
  out += SprintfLine("Tech stack: %s\n", repo.Config.techStack);
  if (repo.Manifest) {
    // The Workspace line appears only when the manifest has an entry for this repository's root;
    // otherwise info prints the three configuration lines alone.
    if (auto entry = repo::FindRepoInManifest(repo.Manifest, repo.Root)) {
      out += SprintfLine("Workspace: %s / %s\n", repo.Manifest->Project.Name, entry->displayName);
    }
  }
  print(deps, out);
  return {};
}

std::unique_ptr<cli::Command> newWorkspaceCmd(const Deps& deps) {
  auto group = std::make_unique<cli::Command>("workspace", "Workspace manifest helpers");
  auto list = std::make_unique<cli::Command>("list", "List repositories from workspace.json");
  // Both lambdas capture deps by reference, so the Deps must outlive the returned command tree.
  list->run = [&deps](cli::Command&, const cli::Args&) -> Result<void> {
    return runWorkspaceList(deps, workspaceListOptions{});
  };
  auto info = std::make_unique<cli::Command>("info", "Show current repository in workspace context");
  info->run = [&deps](cli::Command&, const cli::Args&) -> Result<void> {
    return runWorkspaceInfo(deps, workspaceInfoOptions{});
  };
  group->AddAll(std::move(list), std::move(info));
  return group;
}

}  // namespace vel::cmd
