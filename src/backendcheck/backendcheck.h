// The layout a NestJS backend repository must have (package.json and
// src/main.ts), checked locally and in continuous integration.
#pragma once

#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/filepath.h"

namespace vel::backendcheck {

// The heading that callers print as an error line before the findings.
inline constexpr std::string_view kFailureHeading = "Backend-Check fehlgeschlagen:";

struct Issue {
  std::string Path;     // the file the finding concerns
  std::string Message;  // German
};

using LookupEnv = std::function<std::optional<std::string>(std::string_view)>;
// The invocation's working folder (the context's).
using WorkDir = std::function<Result<std::string>()>;

// The first non-empty of CI_PROJECT_DIR and PROJECT_ROOT, cleaned (not
// trimmed); otherwise folder, or the working folder when folder is empty, cleaned.
Result<std::string> ResolveRoot(std::string_view folder, const LookupEnv& lookupEnv, const WorkDir& workDir,
                                core::PathStyle style = core::HostPathStyle());

// "Datei fehlt" for package.json, then for src/main.ts, when missing.
std::vector<Issue> Check(std::string_view root);

// "  - <path>: <message>" per finding.
void ReportIssues(std::ostream& err, const std::vector<Issue>& issues);

}  // namespace vel::backendcheck
