/*
 * Works out a backend repository's root folder and checks that the files of kRequiredFiles exist
 * under it. ResolveRoot prefers the CI and project environment variables, then the given folder,
 * then the working folder. Check joins each required file to that root and returns one Issue per
 * missing file, in table order. ReportIssues prints them.
 */
#include "backendcheck/backendcheck.h"

#include <filesystem>
#include <ostream>

#include "core/format.h"
#include "core/fspath.h"

namespace vel::backendcheck {
namespace {

constexpr std::string_view kRequiredFiles[] = {"package.json", "src/main.ts"};

}  // namespace

Result<std::string> ResolveRoot(std::string_view folder, const LookupEnv& lookupEnv, const WorkDir& workDir,
                                core::PathStyle style) {
  // CI_PROJECT_DIR wins over PROJECT_ROOT; a variable that is unset and one set to the empty
  // string both fall through, because of value_or("").
  for (std::string_view name : {"CI_PROJECT_DIR", "PROJECT_ROOT"}) {
    std::string value = lookupEnv(name).value_or("");
    if (!value.empty()) return core::CleanPath(style, value);
  }
  std::string dir(folder);
  if (dir.empty()) {
    auto cwd = workDir();
    // A failure to read the working folder is passed on unchanged.
    if (!cwd) return Fail(cwd.error());
    dir = std::move(*cwd);
  }
  return core::CleanPath(style, dir);
}

std::vector<Issue> Check(std::string_view root) {
  std::vector<Issue> issues;
  for (std::string_view file : kRequiredFiles) {
    std::filesystem::path p = core::FsPath(root) / core::FsPath(file);
    p.make_preferred();
    std::error_code ec;
    // The non-throwing overload is used, so a filesystem error does not throw; such an error also
    // counts as a missing file.
    if (!std::filesystem::exists(p, ec) || ec) issues.push_back(Issue{std::string(file), "Datei fehlt"});
  }
  return issues;
}

void ReportIssues(std::ostream& err, const std::vector<Issue>& issues) {
  for (const Issue& issue : issues) err << VisibleText(Sprintf("  - %s: %s\n", issue.Path, issue.Message));
  err.flush();
}

}  // namespace vel::backendcheck
