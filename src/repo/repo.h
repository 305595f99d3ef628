// The repository the developer stands in: its git top-level folder, its
// run-local configuration and the project's workspace manifest.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "config/runlocal.h"
#include "core/error.h"
#include "json/record.h"

namespace vel::executil {
class Runner;
}

namespace vel::repo {

struct ManifestTechStack {
  std::string id;
};
VEL_JSON_FIELDS(ManifestTechStack, VEL_FIELD("id", id, Always))

struct ManifestRepository {
  std::string id;
  std::string displayName;
  std::string relativePath;
  std::string category;
  ManifestTechStack techStack;
};
VEL_JSON_FIELDS(ManifestRepository, VEL_FIELD("id", id, Always), VEL_FIELD("displayName", displayName, Always),
                VEL_FIELD("relativePath", relativePath, Always), VEL_FIELD("category", category, Always),
                VEL_FIELD("techStack", techStack, Always))

struct ManifestCategory {
  std::string id;
  std::string label;
  json::List<ManifestRepository> repositories;
};
VEL_JSON_FIELDS(ManifestCategory, VEL_FIELD("id", id, Always), VEL_FIELD("label", label, Always),
                VEL_FIELD("repositories", repositories, Always))

struct ManifestProject {
  std::string ID;
  std::string Name;
};
VEL_JSON_FIELDS(ManifestProject, VEL_FIELD("id", ID, Always), VEL_FIELD("name", Name, Always))

struct ManifestLayout {
  std::string LocalConfigurationPath;
  std::string ManifestPath;
};
VEL_JSON_FIELDS(ManifestLayout, VEL_FIELD("localConfigurationPath", LocalConfigurationPath, Always),
                VEL_FIELD("manifestPath", ManifestPath, Always))

// The repository-side record of workspace.json (the sign-in has its own).
struct WorkspaceManifest {
  int Version = 0;
  ManifestProject Project;
  ManifestLayout WorkspaceLayout;
  json::List<ManifestCategory> Categories;
};
VEL_JSON_FIELDS(WorkspaceManifest, VEL_FIELD("version", Version, Always), VEL_FIELD("project", Project, Always),
                VEL_FIELD("workspaceLayout", WorkspaceLayout, Always), VEL_FIELD("categories", Categories, Always))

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
Result<Context> DetectFromCWD(executil::Runner& runner);
// For handlers that cannot go on without the repository: prints the error
// and ends with status 2.
Context MustDetectFromCWD(executil::Runner& runner);

// <root>/.velmora/workspace.json, else <parent>/local-configuration/.velmora/workspace.json.
Result<WorkspaceManifest> FindWorkspaceManifest(std::string_view root);
// The first repository whose relativePath, or else id, equals dir's last element.
std::optional<ManifestRepository> FindRepoInManifest(const std::optional<WorkspaceManifest>& manifest,
                                                     std::string_view dir);
// The built-in configuration of a folder named exactly gitops-configuration.
std::optional<config::RunLocal> gitopsRunLocalStub(std::string_view root);

}  // namespace vel::repo
