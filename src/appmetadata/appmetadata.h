// The store listing check: App Store and Play Store texts and images in the
// Fastlane metadata layout, once for the repository (static) or per
// white-label variant below .velmora/variants. Findings are German; the
// check itself never fails.
#pragma once

#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/fileview.h"

namespace vel::appmetadata {

// The file whose presence means the pipeline makes the screenshots later.
inline constexpr std::string_view kScreenshotTrigger = ".ostrel-create-new-screenshots";

struct Issue {
  std::string Path;     // relative to the root, with the system's separator
  std::string Message;  // German
};

using LookupEnv = std::function<std::optional<std::string>(std::string_view)>;
// The invocation's working folder (the context's).
using WorkDir = std::function<Result<std::string>()>;

struct PlatformNeeds {
  bool iOS = false;
  bool android = false;
  bool None() const { return !iOS && !android; }
};

// The first of CI_PROJECT_DIR and PROJECT_ROOT that is not blank, trimmed;
// else folder (the working folder when empty); cleaned.
Result<std::string> ResolveRoot(std::string_view folder, const LookupEnv& env, const WorkDir& workDir);

// .velmora/variants can be read and holds at least one folder.
bool IsWhitelabel(const core::FileView& files, const std::string& root);
// pubspec.yaml, .native-ios or .native-android, an ios or android folder, or
// a package.json that names "expo".
bool IsAppRepo(const core::FileView& files, const std::string& root);
// IS_IOS_APP / IS_ANDROID_APP when either is set (even empty), else run-local.json.
PlatformNeeds ResolvePlatformNeeds(const std::string& root, const LookupEnv& env);
bool ScreenshotsDeferred(const core::FileView& files, const std::string& root);

// filter: comma-separated variant ids; empty falls back to WHITELABEL_PRETEST_VARIANTS.
std::vector<Issue> Check(const core::FileView& files, const std::string& root, std::string_view filter,
                         const LookupEnv& env);

// "  - <path>: <message>" per finding, then the expected layout once when a
// finding concerns it.
void ReportIssues(std::ostream& err, const std::vector<Issue>& issues);
bool HasStoreMetadataLayoutIssues(const std::vector<Issue>& issues);
// The guidance printed after layout findings; begins and ends with line breaks.
const std::string& LayoutHelp();

}  // namespace vel::appmetadata
