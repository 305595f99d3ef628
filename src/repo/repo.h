// The repository the developer stands in: its git top-level folder, its
// run-local configuration and the project's workspace manifest.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "config/runlocal.h"
#include "core/error.h"
#include "json/record.h"

namespace vel::core {
struct Context;
}

namespace vel::executil {
class Runner;
}

namespace vel::repo {

#define VEL_REPO_MANIFEST_TECH_STACK_MEMBERS(X) \
  X(std::string, id, Always)
struct ManifestTechStack {
  VEL_JSON_MEMBERS(VEL_REPO_MANIFEST_TECH_STACK_MEMBERS)
};
VEL_JSON_RECORD(ManifestTechStack, VEL_REPO_MANIFEST_TECH_STACK_MEMBERS)

#define VEL_REPO_MANIFEST_REPOSITORY_MEMBERS(X) \
  X(std::string, id, Always)                    \
  X(std::string, displayName, Always)           \
  X(std::string, relativePath, Always)          \
  X(std::string, category, Always)              \
  X(ManifestTechStack, techStack, Always)
struct ManifestRepository {
  VEL_JSON_MEMBERS(VEL_REPO_MANIFEST_REPOSITORY_MEMBERS)
};
VEL_JSON_RECORD(ManifestRepository, VEL_REPO_MANIFEST_REPOSITORY_MEMBERS)

#define VEL_REPO_MANIFEST_CATEGORY_MEMBERS(X)             \
  X(std::string, id, Always)                              \
  X(std::string, label, Always)                           \
  X(json::List<ManifestRepository>, repositories, Always)
struct ManifestCategory {
  VEL_JSON_MEMBERS(VEL_REPO_MANIFEST_CATEGORY_MEMBERS)
};
VEL_JSON_RECORD(ManifestCategory, VEL_REPO_MANIFEST_CATEGORY_MEMBERS)

#define VEL_REPO_MANIFEST_PROJECT_MEMBERS(X) \
  X(std::string, ID, Always, "id")           \
  X(std::string, Name, Always, "name")
struct ManifestProject {
  VEL_JSON_MEMBERS(VEL_REPO_MANIFEST_PROJECT_MEMBERS)
};
VEL_JSON_RECORD(ManifestProject, VEL_REPO_MANIFEST_PROJECT_MEMBERS)

#define VEL_REPO_MANIFEST_LAYOUT_MEMBERS(X)                                \
  X(std::string, LocalConfigurationPath, Always, "localConfigurationPath") \
  X(std::string, ManifestPath, Always, "manifestPath")
struct ManifestLayout {
  VEL_JSON_MEMBERS(VEL_REPO_MANIFEST_LAYOUT_MEMBERS)
};
VEL_JSON_RECORD(ManifestLayout, VEL_REPO_MANIFEST_LAYOUT_MEMBERS)

// The repository-side record of workspace.json (the sign-in has its own).
#define VEL_REPO_WORKSPACE_MANIFEST_MEMBERS(X)                      \
  X(int, Version, Always, "version")                                \
  X(ManifestProject, Project, Always, "project")                    \
  X(ManifestLayout, WorkspaceLayout, Always, "workspaceLayout")     \
  X(json::List<ManifestCategory>, Categories, Always, "categories")
struct WorkspaceManifest {
  VEL_JSON_MEMBERS(VEL_REPO_WORKSPACE_MANIFEST_MEMBERS)
};
VEL_JSON_RECORD(WorkspaceManifest, VEL_REPO_WORKSPACE_MANIFEST_MEMBERS)

// A detected repository, made fresh by every detection.
struct Context {
  std::string Root;  // as git prints it
  config::RunLocal Config;
  std::optional<WorkspaceManifest> Manifest;  // absent: none found, or it does not parse
};

// git's top-level folder for dir, as git prints it without the line end.
Result<std::string> GitRoot(executil::Runner& runner, std::string_view dir);
// s without its trailing line-feed and carriage-return characters.
std::string trimLine(std::string_view s);

Result<Context> Detect(executil::Runner& runner, std::string_view dir);
// Detect on the working folder of the invocation's context.
Result<Context> DetectFromCWD(executil::Runner& runner, const core::Context& invocation);
// For handlers that cannot go on without the repository: prints the error
// and ends with status 2.
Context MustDetectFromCWD(executil::Runner& runner, const core::Context& invocation);

// <root>/.velmora/workspace.json, else <parent>/local-configuration/.velmora/workspace.json.
Result<WorkspaceManifest> FindWorkspaceManifest(std::string_view root);
// The first repository whose relativePath, or else id, equals dir's last element.
std::optional<ManifestRepository> FindRepoInManifest(const std::optional<WorkspaceManifest>& manifest,
                                                     std::string_view dir);
// The built-in configuration of a folder named exactly gitops-configuration.
std::optional<config::RunLocal> gitopsRunLocalStub(std::string_view root);

}  // namespace vel::repo
