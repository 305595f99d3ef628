/*
 * Detect finds the git top-level folder by running git rev-parse in the given folder and loads the
 * run-local configuration from it. When that fails and the folder is named gitops-configuration, a
 * built-in configuration is used instead. The workspace manifest is then attached when one is
 * readable and parses. DetectFromCWD and MustDetectFromCWD apply Detect to the invocation's
 * working folder, and the codecs at the top give the manifest records their JSON decoding.
 */
#include "repo/repo.h"

#include <vector>

#include "core/context.h"
#include "core/format.h"
#include "core/fsutil.h"
#include "executil/executil.h"
#include "json/record_impl.h"
#include "output/output.h"

namespace vel::repo {

// JSON codecs for the manifest records declared in repo.h, used by json::Unmarshal below.
VEL_JSON_CODEC(ManifestTechStack)
VEL_JSON_CODEC(ManifestRepository)
VEL_JSON_CODEC(ManifestCategory)
VEL_JSON_CODEC(ManifestProject)
VEL_JSON_CODEC(ManifestLayout)
VEL_JSON_CODEC(WorkspaceManifest)

std::string trimLine(std::string_view s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.remove_suffix(1);
  // Only trailing line feeds and carriage returns are removed; other whitespace and leading
  // characters stay.
  return std::string(s);
}

Result<std::string> GitRoot(executil::Runner& runner, std::string_view dir) {
  auto out = runner.Capture(dir, "git", {"rev-parse", "--show-toplevel"});
  // %w wraps git's error, keeping it as the cause.
  if (!out) return Fail(Errorf("not inside a git repository: %w", out.error()));
  std::string root = trimLine(*out);
  // Output of nothing but line ends counts as a failure.
  if (root.empty()) return Fail("git root is empty");
  return root;
}

Result<WorkspaceManifest> FindWorkspaceManifest(std::string_view root) {
  // The second candidate lies next to root, in the parent folder's local-configuration.
  const std::string candidates[] = {
      core::JoinPath(root, ".velmora/workspace.json"),
      core::JoinPath(core::DirName(root), "local-configuration/.velmora/workspace.json"),
  };
  for (const auto& path : candidates) {
    auto data = core::ReadFile(path);
    // An unreadable or missing file moves on to the next candidate.
    if (!data) continue;
    // The first readable one decides, even when it does not parse.
    auto manifest = json::Unmarshal<WorkspaceManifest>(*data);
    if (!manifest) return Fail(Errorf("parse workspace manifest: %w", manifest.error()));
    return manifest;
  }
  return Fail("workspace manifest not found");
}

std::optional<ManifestRepository> FindRepoInManifest(const std::optional<WorkspaceManifest>& manifest,
                                                     std::string_view dir) {
  if (!manifest) return std::nullopt;
  const std::string base = core::BaseName(dir);
  for (const auto& category : manifest->Categories) {
    for (const auto& r : category.repositories) {
      // Categories and repositories are searched in manifest order and the first match wins; each
      // repository's relativePath is compared before its id.
      if (r.relativePath == base || r.id == base) return r;
    }
  }
  return std::nullopt;
}

std::optional<config::RunLocal> gitopsRunLocalStub(std::string_view root) {
  // Only an exact base name matches.
  if (core::BaseName(root) != "gitops-configuration") return std::nullopt;
  config::RunLocal rl;
  rl.version = 1;
  rl.projectId = "gitops-configuration";
  // A manifest project id replaces the default when it is present and not empty; manifest errors
  // are ignored here.
  if (auto m = FindWorkspaceManifest(root); m && !m->Project.ID.empty()) rl.projectId = m->Project.ID;
  rl.repoId = "gitops-configuration";
  rl.displayName = "GitOps Configuration";
  rl.category = "gitops";
  rl.techStack = "gitops";
  return rl;
}

Result<Context> Detect(executil::Runner& runner, std::string_view dir) {
  auto root = GitRoot(runner, dir);
  if (!root) return std::unexpected(root.error());
  auto config = config::LoadRunLocal(*root);
  if (!config) {
    auto stub = gitopsRunLocalStub(*root);
    // Outside a gitops-configuration folder the original load error is returned.
    if (!stub) return std::unexpected(config.error());
    config = std::move(*stub);
  }
  Context ctx{*root, std::move(*config), std::nullopt};
  // A manifest error is dropped and Manifest stays empty.
  if (auto manifest = FindWorkspaceManifest(ctx.Root)) ctx.Manifest = std::move(*manifest);
  return ctx;
}

Result<Context> DetectFromCWD(executil::Runner& runner, const core::Context& invocation) {
  auto cwd = invocation.Getwd();
  if (!cwd) return std::unexpected(cwd.error());
  return Detect(runner, *cwd);
}

Context MustDetectFromCWD(executil::Runner& runner, const core::Context& invocation) {
  auto ctx = DetectFromCWD(runner, invocation);
  // Die ends the process with status 2, so a failed detection never reaches the return.
  if (!ctx) output::Die(2, "%v", ctx.error());
  return std::move(*ctx);
}

}  // namespace vel::repo
