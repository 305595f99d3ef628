// The clone of a platform project: repositories cloned or fast-forwarded in
// the backend's order, the first failure ending the run.
#include <filesystem>

#include "core/filepath.h"
#include "core/format.h"
#include "core/fspath.h"
#include "core/fsutil.h"
#include "core/strings.h"
#include "encoding/encoding.h"
#include "executil/executil.h"
#include "git/git.h"
#include "auth/credentials.h"
#include "json/record_impl.h"
#include "projectclone/internal.h"
#include "projectclone/projectclone.h"
#include "velapi/client.h"
#include "velapi/records_account.h"
#include "velapi/records_projects.h"

namespace vel::projectclone {

VEL_JSON_CODEC(RepositoryResult)
VEL_JSON_CODEC(Result)

namespace {

namespace fs = std::filesystem;

// What every repository of one clone shares.
struct CloneRun {
  // Built from the runner and the secrets list that authEnvironment fills.
  internal::GitRun git;
  std::vector<std::string> authEnv;  // the token's header, for the network runs only
  std::string projectFolder;
  std::string host;
  std::string groupPath;
  // Held by reference: the Progress must outlive the CloneRun, which holds in CloneProject because
  // both are locals of the same call.
  const Progress& progress;
};

// The token goes to git only in the environment of the one run, as a header
// for GitLab's address: never in the remote address, the arguments or a
// configuration file.
std::vector<std::string> authEnvironment(const std::string& host, const std::string& token,
                                         std::vector<std::string>& secrets) {
  // The header carries Basic credentials, the Base64 of "oauth2:" plus the token; the raw token
  // and this encoding both replace the contents of secrets.
  const std::string basic = encoding::Base64Std("oauth2:" + token);
  secrets = {token, basic};
  // GIT_CONFIG_COUNT, KEY and VALUE give git one configuration entry through the environment,
  // applying the header only to https requests to this host.
  return {"GIT_CONFIG_COUNT=1", "GIT_CONFIG_KEY_0=http.https://" + host + "/.extraHeader",
          "GIT_CONFIG_VALUE_0=Authorization: Basic " + basic};
}

// The folder of a relative path under the project folder, refused when it
// would lie anywhere else.
::vel::Result<std::string> localFolder(const std::string& projectFolder, const std::string& rel) {
  const auto style = core::HostPathStyle();
  // The joined path is compared with the cleaned project folder plus one separator: for folder
  // "/w/p" the prefix is "/w/p/", so "/w/p/repo" passes while "/w/px" and "/w/p" fail.
  std::string local = core::JoinPaths(style, {projectFolder, rel});
  const std::string base = core::CleanPath(style, projectFolder);
  std::string prefix = base;
  // A base already ending in a separator, such as a root folder, gets no second one.
  if (!prefix.empty() && !core::IsPathSeparator(style, prefix.back())) prefix.push_back(core::PathSeparator(style));
  // Equality with the prefix means rel named the project folder itself, which is refused too.
  if (!local.starts_with(prefix) || local.size() == prefix.size()) {
    return Fail(Sprintf("%s: folder lies outside the project folder", rel));
  }
  return local;
}

::vel::Result<RepositoryResult> cloneOrUpdateRepository(const CloneRun& run, executil::Runner& runner,
                                                        const velapi::ProjectCloneRepository& entry) {
  auto rel = LocalRepositoryRelativePath(entry);
  if (!rel) return std::unexpected(rel.error());
  auto local = localFolder(run.projectFolder, *rel);
  if (!local) return std::unexpected(local.error());
  const std::string gitlabPath = entry.GitlabRepositoryPath(run.groupPath);
  const std::string url = CloneURL(run.host, gitlabPath);
  RepositoryResult result{entry.name, *rel, "", ""};

  // When IsRepositoryRoot reports false the folder is cloned into, its parent created first with
  // mode 0755.
  if (!internal::IsRepositoryRoot(runner, *local)) {
    if (auto made = core::MkdirAll(core::ParentPath(core::HostPathStyle(), *local), 0755); !made) {
      return Fail(Errorf("%s: create parent directory: %w", *rel, made.error()));
    }
    run.progress(Sprintf("Klonen: %s -> %s", gitlabPath, *rel));
    // The clone runs in the project folder with rel as target and checks out main; "--" keeps url
    // and rel from being read as options.
    if (auto r = run.git(run.projectFolder, {"clone", "-b", "main", "--", url, *rel}, run.authEnv); !r) {
      return Fail(Errorf("%s: clone: %w", *rel, r.error()));
    }
    result.Action = kCloned;
    return result;
  }

  // An existing repository with local changes is skipped rather than updated, so no pull can clash
  // with them.
  auto changed = git::HasLocalChanges(runner, *local);
  if (!changed) return Fail(Errorf("%s: check local changes: %w", *rel, changed.error()));
  if (*changed) {
    run.progress(Sprintf("\u00dcbersprungen (lokale \u00c4nderungen): %s", *rel));
    result.Action = kSkipped;
    result.Reason = kReasonLocalChanges;
    return result;
  }
  run.progress(Sprintf("Aktualisiere: %s", *rel));
  struct Step {
    const char* what;
    std::vector<std::string> args;
    bool network;
  };
  // The remote is reset to the current URL before fetching; only fetch and pull reach the server
  // and so get the token's header.
  const Step steps[] = {
      {"set remote", {"remote", "set-url", "--", "origin", url}, false},
      {"fetch", {"fetch", "origin"}, true},
      {"checkout", {"checkout", "main"}, false},
      {"pull", {"pull", "--ff-only", "origin", "main"}, true},
  };
  // Steps run in order and the first failure ends this repository with the step's name; pull
  // --ff-only fails instead of merging when main has diverged.
  for (const Step& s : steps) {
    if (auto r = run.git(*local, s.args, s.network ? run.authEnv : std::vector<std::string>{}); !r) {
      return Fail(Errorf("%s: %s: %w", *rel, s.what, r.error()));
    }
  }
  result.Action = kUpdated;
  return result;
}

}  // namespace

// Packs the separate arguments into a CloneRequest and forwards to the main overload.
std::pair<Result, std::optional<Error>> CloneProject(const velapi::Client& client, const velapi::Project* project,
                                                     std::string_view workspaceRoot, bool flatLayout,
                                                     std::string_view gitToken, bool skipSetup, Progress progress,
                                                     const Machine& machine) {
  return CloneProject(client,
                      CloneRequest{project, std::string(workspaceRoot), flatLayout, std::string(gitToken), skipSetup,
                                   std::move(progress)},
                      machine);
}

std::pair<Result, std::optional<Error>> CloneProject(const velapi::Client& client, const CloneRequest& request,
                                                     const Machine& machine) {
  Result result;
  // Every failure returns the result gathered so far, project path and finished repositories,
  // together with the error.
  auto fail = [&result](Error e) { return std::pair<Result, std::optional<Error>>{result, std::move(e)}; };
  const velapi::Project* project = request.project;
  // A missing callback becomes a no-op, so later calls need no checks.
  Progress progress = request.progress ? request.progress : [](const std::string&) {};
  if (project == nullptr) return fail(Error("project is required"));
  // An access level that is empty after trimming means the user is not assigned.
  if (core::TrimSpace(project->accessLevel).empty()) {
    return fail(Errorf("you are not assigned to project %q", project->name));
  }

  std::string root = core::TrimSpace(request.workspaceRoot);
  if (root.empty()) {
    auto fallback = DefaultWorkspaceRoot();
    if (!fallback) return fail(fallback.error());
    root = *fallback;
  }
  // Links are made with absolute targets, so the root must not depend on
  // the folder the tool was started in.
  std::error_code ec;
  // If absolute fails, root stays as given.
  if (fs::path abs = fs::absolute(core::FsPath(root), ec); !ec) root = core::PathText(abs);
  std::string orgSlug = core::TrimSpace(project->organizationSlug);
  // The credentials' organization is only a fallback for a project without one.
  if (orgSlug.empty() && client.Credentials()) orgSlug = core::TrimSpace(client.Credentials()->organizationSlug);
  auto folder = WorkspacePath(root, orgSlug, project->slug, request.flatLayout);
  if (!folder) return fail(folder.error());
  result.ProjectPath = *folder;

  auto payload = client.GetProjectCloneRepositories(project->id);
  if (!payload) return fail(Errorf("fetch clone repositories: %w", payload.error()));
  if (payload->repositories.empty()) return fail(Errorf("no repositories configured for project %q", project->name));

  auto gitlab = client.GetGitlabPublicConfig();
  if (!gitlab) return fail(Errorf("fetch gitlab config: %w", gitlab.error()));
  auto host = GitlabHost(gitlab->webOrigin);
  if (!host) return fail(host.error());
  auto token = ResolveGitAccessToken(client, gitlab->webOrigin, request.gitToken, machine);
  if (!token) return fail(token.error());
  const std::string groupPath = ResolveGitlabGroupPath(payload->gitlabGroupPath, orgSlug, project->slug);

  if (auto made = core::MkdirAll(*folder, 0755); !made) {
    return fail(Errorf("create project directory: %w", made.error()));
  }

  // Without a runner from the machine, the system runner is used.
  executil::Runner& runner = machine.runner != nullptr ? *machine.runner : executil::SystemRunner();
  std::vector<std::string> secrets;
  std::vector<std::string> authEnv = authEnvironment(*host, *token, secrets);
  CloneRun run{internal::GitRun{runner, secrets}, std::move(authEnv), *folder, *host, groupPath, progress};
  for (const auto& entry : payload->repositories) {
    // Unnamed entries are skipped; the first failing repository ends the whole run, keeping the
    // ones done before it in the result.
    if (entry.name.empty()) continue;
    auto repo = cloneOrUpdateRepository(run, runner, entry);
    if (!repo) return fail(repo.error());
    result.Repositories.push_back(std::move(*repo));
  }

  if (!request.skipSetup) {
    // Setup warnings are kept in the result even when setup then fails.
    auto [warnings, err] = SetupProject(*folder, result.Repositories, progress, machine);
    for (auto& w : warnings) result.SetupWarnings.push_back(std::move(w));
    if (err) return fail(std::move(*err));
  }
  return {result, std::nullopt};
}

}  // namespace vel::projectclone
