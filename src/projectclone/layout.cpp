// Where a project and its repositories lie on the machine, and where they
// lie on GitLab.
#include <algorithm>

#include "core/filepath.h"
#include "core/format.h"
#include "core/fsutil.h"
#include "core/strings.h"
#include "platform/platform.h"
#include "projectclone/projectclone.h"
#include "velapi/records_projects.h"

namespace vel::projectclone {

// Without lookupEnv the environment is empty. An unset variable also yields "", so the two cannot
// be told apart.
std::string Machine::Getenv(std::string_view name) const {
  if (!lookupEnv) return "";
  return lookupEnv(name).value_or("");
}

core::DirEnv Machine::Dirs() const {
  // Without lookupEnv only the system flag is set; every other field keeps its default.
  if (!lookupEnv) return core::DirEnv{.windows = platform::IsWindows()};
  return core::DirEnvOf(lookupEnv, platform::IsWindows());
}

::vel::Result<std::string> DefaultWorkspaceRoot(const Machine& machine) {
  // A value of only whitespace counts as unset. Otherwise the path is built under the home folder
  // from Dirs: /home/u gives /home/u/Documents/velmora in the host's path style. A home-folder
  // error is passed on.
  std::string fromEnv = core::TrimSpace(machine.Getenv("VEL_WORKSPACE_ROOT"));
  if (!fromEnv.empty()) return fromEnv;
  auto home = core::UserHomeDirFor(machine.Dirs());
  if (!home) return std::unexpected(home.error());
  return core::JoinPaths(core::HostPathStyle(), {*home, "Documents", "velmora"});
}

std::string safePathSegment(std::string_view s) {
  // " a/b\c " gives "a-b-c". "." and ".." pass through unchanged; checkedSegment refuses those.
  std::string out = core::TrimSpace(s);
  std::replace(out.begin(), out.end(), '\\', '-');
  std::replace(out.begin(), out.end(), '/', '-');
  return out;
}

// Names come from the backend: none may climb out of its folder, name
// another drive or smuggle control characters into a path.
::vel::Result<std::string> checkedSegment(std::string_view raw, std::string_view what) {
  std::string seg = safePathSegment(raw);
  // Separators are already "-", so "../x" arrives as "..-x". Only a bare "." or ".." still names
  // the folder itself or its parent.
  bool bad = seg.empty() || seg == "." || seg == "..";
  // An ASCII letter followed by ':', as in "C:x", would name a drive on Windows.
  if (seg.size() >= 2 && seg[1] == ':' &&
      ((seg[0] >= 'a' && seg[0] <= 'z') || (seg[0] >= 'A' && seg[0] <= 'Z'))) {
    bad = true;
  }
  // Bytes are read as unsigned, so UTF-8 bytes (0x80 and up) pass; only C0 controls and DEL are
  // refused.
  for (unsigned char c : seg) {
    if (c < 0x20 || c == 0x7f) bad = true;
  }
  if (bad) return Fail(Sprintf("%s %q is not a usable folder name", what, raw));
  return seg;
}

::vel::Result<std::string> WorkspacePath(std::string_view root, std::string_view orgSlug,
                                         std::string_view projectSlug, bool flatLayout) {
  // The project slug is always checked first; the root is only trimmed. With the flat layout the
  // organization slug is never looked at. Root "/w", org "acme" and project "site" give
  // /w/acme/site.
  auto project = checkedSegment(projectSlug, "project slug");
  if (!project) return std::unexpected(project.error());
  const std::string r = core::TrimSpace(root);
  const auto style = core::HostPathStyle();
  if (flatLayout) return core::JoinPaths(style, {r, *project});
  std::string org;
  if (!core::TrimSpace(orgSlug).empty()) {
    auto checked = checkedSegment(orgSlug, "organization slug");
    if (!checked) return std::unexpected(checked.error());
    org = *checked;
  }
  return core::JoinPaths(style, {r, org, *project});
}

::vel::Result<std::string> GitlabHost(std::string_view webOrigin) {
  std::string s = core::TrimSpace(webOrigin);
  // Only one scheme prefix is removed, and the match is case-sensitive.
  for (std::string_view prefix : {"http://", "https://"}) {
    if (std::string_view(s).starts_with(prefix)) {
      s.erase(0, prefix.size());
      break;
    }
  }
  s = s.substr(0, s.find('/'));
  if (s.empty()) return Fail("gitlab web origin is missing");
  return s;
}

std::string ResolveGitlabGroupPath(std::string_view payloadGroupPath, std::string_view orgSlug,
                                   std::string_view projectSlug) {
  std::string group = core::TrimSpace(payloadGroupPath);
  if (!group.empty()) return group;
  std::string org = core::TrimSpace(orgSlug), project = core::TrimSpace(projectSlug);
  // Org "acme" and project "site" give "orgs-local/acme/site". With either one blank, "" is
  // returned.
  if (!org.empty() && !project.empty()) return "orgs-local/" + org + "/" + project;
  return "";
}

std::string CloneURL(std::string_view gitlabHost, std::string_view repositoryPath) {
  // Host and path are joined as given, with no trimming or escaping.
  return "https://" + std::string(gitlabHost) + "/" + std::string(repositoryPath) + ".git";
}

std::vector<std::string> gitlabPathSegments(std::string_view path) {
  std::string p = core::TrimSpace(path);
  std::replace(p.begin(), p.end(), '\\', '/');
  return core::SplitTrimmed(p, "/");
}

std::string localPackageScope(const velapi::ProjectCloneRepository& repo) {
  // The declared scope wins, compared in lower case together with its aliases. Only an unknown or
  // blank scope falls back to a prefix test on the path's first segment: "Open-Source-Libs/x"
  // gives "open-source". Anything else is "project".
  const std::string scope = core::ToLowerASCII(core::TrimSpace(repo.readAccessScope));
  if (scope == "public" || scope == "open-source") return "open-source";
  if (scope == "system" || scope == "internal-share") return "internal-share";
  if (scope == "project") return "project";
  if (scope == "organisation" || scope == "organization") return "organization";
  auto segments = gitlabPathSegments(repo.gitlabPath);
  if (!segments.empty()) {
    const std::string first = core::ToLowerASCII(segments.front());
    if (first.starts_with("open-source")) return "open-source";
    if (first.starts_with("internal-share")) return "internal-share";
  }
  return "project";
}

std::string localPackageCategory(const velapi::ProjectCloneRepository& repo) {
  const std::string stack = core::TrimSpace(repo.techStack);
  if (!stack.empty()) {
    // The tech stack must match exactly, case included. An unknown stack becomes its own category
    // through safePathSegment, so "rust" stays "rust".
    static const std::pair<const char*, const char*> kCategories[] = {
        {"dart-package", "dart-package"}, {"docker-image", "docker"},
        {"npm", "npm"},                   {"go", "go"},
        {"pypi", "pypi"},                 {"terraform-module", "terraform-modules"},
        {"terraform-provider", "terraform-provider"},
    };
    for (const auto& [from, to] : kCategories) {
      if (stack == from) return to;
    }
    return safePathSegment(stack);
  }
  auto segments = gitlabPathSegments(repo.gitlabPath);
  // Without a stack, the segment after "packages" names the category: "grp/packages/npm/x" gives
  // "npm". The loop bound ensures a following segment exists, so a trailing "packages" gives
  // "misc".
  for (std::size_t i = 0; i + 1 < segments.size(); ++i) {
    if (segments[i] == "packages") return safePathSegment(segments[i + 1]);
  }
  return "misc";
}

::vel::Result<std::string> LocalRepositoryRelativePath(const velapi::ProjectCloneRepository& repo) {
  auto name = checkedSegment(repo.name, "repository name");
  if (!name) return std::unexpected(name.error());
  // A path counts only with "/packages/" inside it; one that starts with "packages/" does not,
  // unless componentType is "package".
  const bool isPackage = repo.componentType == "package" || repo.gitlabPath.find("/packages/") != std::string::npos;
  if (!isPackage) return *name;
  // The category is checked again because a stack or path segment can sanitize to "" or "..". The
  // scope needs no check, since it is always one of four fixed words. Name "ui", stack "npm" and
  // scope "public" give packages/open-source/npm/ui.
  auto category = checkedSegment(localPackageCategory(repo), "package category");
  if (!category) return std::unexpected(category.error());
  return "packages/" + localPackageScope(repo) + "/" + *category + "/" + *name;
}

}  // namespace vel::projectclone
