// The local copy of a platform project: every repository of the project
// cloned or fast-forwarded under the workspace folder, then the project
// folder made ready to work in (shared pre-commit hook, links to the
// entries of local-configuration).
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.h"
#include "core/fsutil.h"
#include "json/record.h"

namespace vel::executil {
class Runner;
}
namespace vel::velapi {
class Client;
struct Project;
struct ProjectCloneRepository;
}  // namespace vel::velapi

namespace vel::projectclone {

class LinkOps;  // links.h

// What happened to one repository.
using RepositoryAction = std::string;
inline constexpr const char* kCloned = "cloned";
inline constexpr const char* kUpdated = "updated";
inline constexpr const char* kSkipped = "skipped";
inline constexpr const char* kReasonLocalChanges = "local changes";

#define VEL_PROJECTCLONE_REPOSITORY_RESULT_MEMBERS(X)                                       \
  X(std::string, Name, Always, "name")                                                      \
  X(std::string, Path, Always, "path") /* relative to the project folder, "/" separators */ \
  X(RepositoryAction, Action, Always, "action")                                             \
  X(std::string, Reason, SkipEmpty, "reason")
struct RepositoryResult {
  VEL_JSON_MEMBERS(VEL_PROJECTCLONE_REPOSITORY_RESULT_MEMBERS)
};
VEL_JSON_RECORD(RepositoryResult, VEL_PROJECTCLONE_REPOSITORY_RESULT_MEMBERS)

// Repositories: absent (null) while none was handled.
#define VEL_PROJECTCLONE_RESULT_MEMBERS(X)                              \
  X(std::string, ProjectPath, Always, "projectPath")                    \
  X(json::List<RepositoryResult>, Repositories, Always, "repositories") \
  X(json::List<std::string>, SetupWarnings, SkipEmpty, "setupWarnings")
struct Result {
  VEL_JSON_MEMBERS(VEL_PROJECTCLONE_RESULT_MEMBERS)
};
VEL_JSON_RECORD(Result, VEL_PROJECTCLONE_RESULT_MEMBERS)

// Receives each progress line (German), without a line end.
using Progress = std::function<void(const std::string&)>;

// Points one repository at the shared pre-commit hook.
using HooksPathFunc = std::function<::vel::Result<void>(const std::string& repoFolder)>;

// What the clone and the setup reach besides the backend. Every member left
// empty means the real one.
struct Machine {
  executil::Runner* runner = nullptr;         // git
  HooksPathFunc configureHooksPath;           // the shared hook's installer
  std::function<::vel::Result<std::string>()> hostname;
  std::optional<bool> windows;                // which system's link rules apply
  const LinkOps* links = nullptr;             // the file system of the links
  // The environment (VEL_WORKSPACE_ROOT, VEL_GIT_TOKEN, the home folder's
  // variables); nullopt when unset. Not given: an empty environment (the
  // front ends give their context's).
  std::function<std::optional<std::string>(std::string_view)> lookupEnv;

  std::string Getenv(std::string_view name) const;
  // The user's folders by that environment.
  core::DirEnv Dirs() const;
};

// Which project CloneProject clones, where and how.
struct CloneRequest {
  const velapi::Project* project = nullptr;
  std::string workspaceRoot;  // blank: DefaultWorkspaceRoot
  bool flatLayout = false;    // root/project instead of root/org/project
  std::string gitToken;       // blank: ResolveGitAccessToken's other sources
  bool skipSetup = false;
  Progress progress;          // null: nothing is shown
};

// Clones the project's repositories that are missing under the project
// folder, fast-forwards the present ones without local changes and, unless
// skipSetup, runs SetupProject. The result is filled as far as the clone
// came, also when the error is set. A null progress prints nothing; git's
// output is never shown but in error texts, which never hold the token.
std::pair<Result, std::optional<Error>> CloneProject(const velapi::Client& client, const CloneRequest& request,
                                                     const Machine& machine = {});
// The request from its values.
std::pair<Result, std::optional<Error>> CloneProject(const velapi::Client& client, const velapi::Project* project,
                                                     std::string_view workspaceRoot, bool flatLayout,
                                                     std::string_view gitToken, bool skipSetup, Progress progress,
                                                     const Machine& machine = {});

// Makes the cloned project folder ready: hooks of every repository that was
// not skipped (failures become warnings), then the local-configuration links
// (whose failure is the error). Warnings gathered before an error come with it.
std::pair<std::vector<std::string>, std::optional<Error>> SetupProject(const std::string& projectFolder,
                                                                       const std::vector<RepositoryResult>& repos,
                                                                       Progress progress, const Machine& machine = {});

// ---- places ----

// VEL_WORKSPACE_ROOT of the machine's environment, else Documents/velmora in the home folder.
::vel::Result<std::string> DefaultWorkspaceRoot(const Machine& machine = {});
// root/org/project, or root/project with the flat layout; the slugs must be
// safe folder names (an empty organization slug is left out).
::vel::Result<std::string> WorkspacePath(std::string_view root, std::string_view orgSlug,
                                         std::string_view projectSlug, bool flatLayout);
// Host and port of GitLab's web origin; "gitlab web origin is missing" when empty.
::vel::Result<std::string> GitlabHost(std::string_view webOrigin);
// The payload's group path, else orgs-local/<org>/<project> when both are known.
std::string ResolveGitlabGroupPath(std::string_view payloadGroupPath, std::string_view orgSlug,
                                   std::string_view projectSlug);
// https://<host>/<path>.git, with no credentials in it.
std::string CloneURL(std::string_view gitlabHost, std::string_view repositoryPath);
// Trimmed, with "\" and "/" turned into "-".
std::string safePathSegment(std::string_view s);
// The segment when it is a usable folder name: not empty, ".", "..", no drive
// prefix, no control character.
::vel::Result<std::string> checkedSegment(std::string_view raw, std::string_view what);
// The repository's folder relative to the project folder ("/" separators).
::vel::Result<std::string> LocalRepositoryRelativePath(const velapi::ProjectCloneRepository& repo);
std::string localPackageScope(const velapi::ProjectCloneRepository& repo);
std::string localPackageCategory(const velapi::ProjectCloneRepository& repo);
std::vector<std::string> gitlabPathSegments(std::string_view path);

// ---- the git access token ----

// workspace-git-credentials in .config/velmora of the home folder of dirs.
::vel::Result<std::string> PlatformGitCredentialsPath(const core::DirEnv& dirs);
// The password of that credential-store line for GitLab's host; empty when none.
::vel::Result<std::string> LoadLocalGitAccessToken(std::string_view webOrigin, const core::DirEnv& dirs);
// The explicit token, VEL_GIT_TOKEN, the local credential store, then the
// backend's native-app token for this machine.
::vel::Result<std::string> ResolveGitAccessToken(const velapi::Client& client, std::string_view webOrigin,
                                                 std::string_view explicitToken, const Machine& machine = {});

}  // namespace vel::projectclone
