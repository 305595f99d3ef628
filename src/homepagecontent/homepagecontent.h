// Checks of a homepage repository's content configuration: `.pages.yml` at
// the top level (media sources, components and content entries for the
// site's content editor) and the asset metadata file it may name. Findings
// are German and come in a fixed order; the checks themselves never fail.
#pragma once

#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

namespace vel::homepagecontent {

inline constexpr std::string_view kConfigFile = ".pages.yml";
// The heading that callers print as an error line before the findings.
inline constexpr std::string_view kFailureHeading = "Homepage-Content-Validierung fehlgeschlagen:";

struct Issue {
  std::string Path;     // the file the finding concerns
  std::string Message;  // German
};

// `.pages.yml` exists in root (a folder of that name counts).
bool HasConfig(std::string_view root);

// The findings of `.pages.yml` and its asset metadata; callers test HasConfig first.
std::vector<Issue> Validate(std::string_view root);

// Some staged path ("/"-separated, relative to the top level) touches the
// configuration: ".pages.yml", ".velmora/asset-metadata.json", "data/**" or "content/**".
bool ShouldValidateStaged(const std::vector<std::string>& staged);

// "  - <path>: <message>" per finding.
void ReportIssues(std::ostream& err, const std::vector<Issue>& issues);

}  // namespace vel::homepagecontent
