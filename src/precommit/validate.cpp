#include <algorithm>
#include <filesystem>
#include <ostream>
#include <system_error>
#include <thread>

#include "config/precommit.h"
#include "core/format.h"
#include "core/fspath.h"
#include "core/glob.h"
#include "core/strings.h"
#include "executil/executil.h"
#include "homepagecontent/homepagecontent.h"
#include "output/output.h"
#include "platform/platform.h"
#include "precommit/internal.h"
#include "repo/repo.h"

namespace vel::precommit {

Error ErrNotLoggedInForSopsRepair() { return Error("not logged in for sops repair", kNotLoggedIn); }

Result<std::string> gitCapture(executil::Runner& runner, const std::string& root, const std::vector<std::string>& args,
                               const std::vector<std::string>& extraEnv) {
  executil::Command cmd;
  cmd.name = "git";
  cmd.args = args;
  cmd.dir = root;
  cmd.extraEnv = extraEnv;
  auto end = runner.Run(cmd);
  if (!end) return std::unexpected(end.error());
  if (end->Ok()) return std::move(end->out);
  return Fail(Error(Sprintf("%s: %s", end->exitText, end->err), executil::kExitError).WithStatus(end->status));
}

namespace {

// The names of a -z listing as views into it, empty ones dropped.
std::vector<std::string_view> nameViews(std::string_view out) {
  std::vector<std::string_view> names;
  while (!out.empty()) {
    std::size_t end = out.find('\0');
    std::string_view name = out.substr(0, end);
    if (!name.empty()) names.push_back(name);
    if (end == std::string_view::npos) break;
    out.remove_prefix(end + 1);
  }
  return names;
}

std::string nameText(std::string_view name) {
  std::string n(name);
  // git writes "/" everywhere; only on Windows can a "\" not be part of a name.
  if constexpr (platform::IsWindows()) std::replace(n.begin(), n.end(), '\\', '/');
  return n;
}

}  // namespace

std::vector<std::string> splitNames(std::string_view out) {
  std::vector<std::string> names;
  for (std::string_view name : nameViews(out)) names.push_back(nameText(name));
  return names;
}

std::string onDisk(const std::string& root, const std::string& rel) {
  std::filesystem::path p = core::FsPath(root) / core::FsPath(rel);
  p.make_preferred();
  return core::PathText(p);
}

void printLine(std::ostream& err, const std::string& text) { output::WriteLine(err, "", text); }

namespace {

const char* const kSecretsYAMLGlobs[] = {
    "configurations/*/custom.yaml",
    "configurations/*/generated.yaml",
    "gitops-configuration/configurations/*/custom.yaml",
    "gitops-configuration/configurations/*/generated.yaml",
};
const char* const kGeneratedYAMLGlobs[] = {
    "configurations/*/generated.yaml",
    "gitops-configuration/configurations/*/generated.yaml",
};
constexpr const char* kDefaultGitOpsGlob = "gitops-configuration/configurations/*/generated.yaml";

template <std::size_t N>
bool matchesAny(const char* const (&globs)[N], const std::string& path) {
  return std::any_of(std::begin(globs), std::end(globs), [&](const char* g) { return core::MatchGlob(g, path); });
}

// One record of a raw listing: ":<old mode> <new mode> <old id> <new id> <status>",
// then the name, or the earlier and the later name of a rename or copy.
Result<std::vector<StagedChange>> parseRawDiff(std::string_view out) {
  std::vector<std::string_view> fields = nameViews(out);
  std::vector<StagedChange> changes;
  for (std::size_t i = 0; i < fields.size();) {
    std::string_view head = fields[i++];
    std::vector<std::string_view> parts = core::FieldViews(head);
    if (parts.size() != 5 || !head.starts_with(':') || parts[4].empty()) {
      return Fail(Errorf("unexpected output %q", std::string(head)));
    }
    StagedChange c;
    c.status = parts[4][0];
    c.mode = parts[1];
    const bool paired = c.status == 'R' || c.status == 'C';
    if (i + (paired ? 2 : 1) > fields.size()) return Fail(Errorf("unexpected output %q", std::string(head)));
    if (paired) c.from = nameText(fields[i++]);
    c.path = nameText(fields[i++]);
    changes.push_back(std::move(c));
  }
  return changes;
}

// Every change git stages, decided from the index: deletions and type changes
// too, renames paired whatever diff.renames says, each with its new mode.
// Listed with -z: names with non-ASCII or special characters come as they are, unquoted.
Result<std::vector<StagedChange>> stagedFiles(executil::Runner& runner, const std::string& root) {
  auto out = gitCapture(runner, root, {"diff", "--cached", "--raw", "-z", "-M"});
  if (!out) return Fail(Errorf("git diff --cached: %w", out.error()));
  auto changes = parseRawDiff(*out);
  if (!changes) return Fail(Errorf("git diff --cached: %w", changes.error()));
  return changes;
}

// The names the commit changes: both names of a rename, the new one of a copy.
std::vector<std::string> touchedPaths(const std::vector<StagedChange>& staged) {
  std::vector<std::string> paths;
  for (const auto& c : staged) {
    if (c.status == 'R') paths.push_back(c.from);
    paths.push_back(c.path);
  }
  return paths;
}

Result<std::vector<std::string>> trackedPackageJSONFiles(executil::Runner& runner, const std::string& root) {
  auto out = gitCapture(runner, root, {"ls-files", "-z"});
  if (!out) return Fail(Errorf("git ls-files: %w", out.error()));
  std::vector<std::string> files;
  for (std::string_view name : nameViews(*out)) {
    if (!name.ends_with("package.json")) continue;  // most names: no copy made
    std::string f = nameText(name);
    if (f == "package.json" || f.ends_with("/package.json")) files.push_back(std::move(f));
  }
  return files;
}

struct MissingLock {
  std::string packageJSON, lockFile;
};

Result<std::vector<MissingLock>> findPackageJSONWithoutLockFile(executil::Runner& runner, const std::string& root) {
  auto tracked = trackedPackageJSONFiles(runner, root);
  if (!tracked) return std::unexpected(tracked.error());
  std::vector<MissingLock> missing;
  for (const auto& pkg : *tracked) {
    std::size_t slash = pkg.rfind('/');
    std::string lock = slash == std::string::npos ? "package-lock.json" : pkg.substr(0, slash) + "/package-lock.json";
    // Only "does not exist" counts; a lock file that cannot be inspected is not reported.
    std::error_code ec;
    auto st = std::filesystem::status(core::FsPath(onDisk(root, lock)), ec);
    if (st.type() == std::filesystem::file_type::not_found) missing.push_back({pkg, lock});
  }
  return missing;
}

void reportMissingPackageLockFiles(std::ostream& err, const std::vector<MissingLock>& missing) {
  output::Error(err, "package-lock.json is required when package.json exists (needed for npm ci in CI):");
  for (const auto& m : missing) printLine(err, Sprintf("  - %s (missing %s)", m.packageJSON, m.lockFile));
  printLine(err, "Run npm install in the affected directory to generate package-lock.json.");
}

std::vector<std::string> protectedGlobs(const repo::Context& ctx) {
  std::vector<std::string> globs = ctx.Config.precommit.protectedGlobs;
  if (globs.empty()) globs = config::DefaultProtectedGlobs(ctx.Config.category, ctx.Config.techStack);
  if (homepagecontent::HasConfig(ctx.Root)) globs = config::WithoutVelmoraGlob(globs);
  globs.push_back(kDefaultGitOpsGlob);
  return globs;
}

std::vector<std::string> findProtectedFiles(const std::vector<std::string>& staged, const std::vector<std::string>& globs) {
  std::vector<std::string> hits;
  for (const auto& path : staged) {
    bool hit = std::any_of(globs.begin(), globs.end(), [&](const std::string& g) { return core::MatchGlob(g, path); });
    if (hit && std::find(hits.begin(), hits.end(), path) == hits.end()) hits.push_back(path);
  }
  return hits;
}

// A generated file that decrypts (or is plaintext) is the platform's own and may pass;
// only a file the index holds, so removing or renaming one away stays refused.
std::vector<std::string> excludeDecryptableGeneratedYAML(const Gate& gate, const std::string& root,
                                                         const std::vector<StagedChange>& staged,
                                                         std::vector<std::string> files) {
  auto heldAsFile = [&](const std::string& f) {
    return std::any_of(staged.begin(), staged.end(),
                       [&](const StagedChange& c) { return c.path == f && c.InIndex() && !c.IsLink(); });
  };
  std::erase_if(files, [&](const std::string& f) {
    return isGitopsGeneratedYAML(f) && heldAsFile(f) && gate.secrets.validateSopsDecrypt(onDisk(root, f)).has_value();
  });
  return files;
}

void reportBlockedFiles(std::ostream& err, const std::vector<std::string>& files) {
  output::Error(err, "The following files must not be edited:");
  for (const auto& f : files) printLine(err, "  - " + f);
}

}  // namespace

bool isGitopsSecretsYAML(const std::string& path) { return matchesAny(kSecretsYAMLGlobs, path); }
bool isGitopsGeneratedYAML(const std::string& path) { return matchesAny(kGeneratedYAMLGlobs, path); }

Result<int> Check(const Gate& gate, const repo::Context& ctx) {
  if (gate.secrets.recoverInterrupted) gate.secrets.recoverInterrupted();
  const std::string& root = ctx.Root;
  // The two listings only read: the tracked names are listed while git
  // compares the index, and their results are taken in the order above.
  Result<std::vector<MissingLock>> missing;
  Result<std::vector<StagedChange>> staged;
  {
    std::jthread tracked([&] { missing = findPackageJSONWithoutLockFile(gate.runner, root); });
    staged = stagedFiles(gate.runner, root);
  }
  if (!staged) return std::unexpected(staged.error());
  if (!missing) return std::unexpected(missing.error());
  if (!missing->empty()) {
    reportMissingPackageLockFiles(gate.err, *missing);
    return 1;
  }
  if (staged->empty()) {
    output::OK(gate.err, "No staged changes.");
    return 0;
  }

  auto restaged = prepareStagedGitopsSecretsYAML(gate, root, *staged);
  if (!restaged) {
    if (!restaged.error().Is(kNotLoggedIn) && !restaged.error().Is(kRefusedPrinted)) {
      output::Error(gate.err, "%s", restaged.error().Message());
    }
    return 1;
  }
  // Staging a file again can change what is staged; otherwise the list stands.
  if (*restaged) {
    staged = stagedFiles(gate.runner, root);
    if (!staged) return std::unexpected(staged.error());
  }

  const std::vector<std::string> paths = touchedPaths(*staged);
  auto blocked = excludeDecryptableGeneratedYAML(gate, root, *staged, findProtectedFiles(paths, protectedGlobs(ctx)));
  if (!blocked.empty()) {
    reportBlockedFiles(gate.err, blocked);
    return 1;
  }

  if (homepagecontent::HasConfig(root) && homepagecontent::ShouldValidateStaged(paths)) {
    auto issues = homepagecontent::Validate(root);
    if (!issues.empty()) {
      output::Error(gate.err, "%s", homepagecontent::kFailureHeading);
      homepagecontent::ReportIssues(gate.err, issues);
      return 1;
    }
  }
  output::OK(gate.err, "Pre-commit check passed (%d staged file(s)).", static_cast<int>(staged->size()));
  return 0;
}

}  // namespace vel::precommit
