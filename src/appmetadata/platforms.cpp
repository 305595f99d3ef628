// Where the check runs and for which stores.

#include "appmetadata/appmetadata.h"
#include "appmetadata/internal.h"
#include "config/runlocal.h"
#include "core/filepath.h"
#include "core/format.h"
#include "core/fspath.h"
#include "core/fsutil.h"
#include "core/strings.h"

namespace vel::appmetadata {
namespace {

// Trimmed and lower-cased first, so " TRUE " and "Yes" count; any other value, including an empty
// one, is false.
bool envTruthyValue(std::string_view value) {
  const std::string v = core::ToLowerASCII(core::TrimSpace(value));
  return v == "true" || v == "1" || v == "yes";
}

// An unset variable reads as false, the same as a set one holding "0".
bool envFlag(const LookupEnv& env, std::string_view name) {
  auto value = env(name);
  return value && envTruthyValue(*value);
}

}  // namespace

// CI_PROJECT_DIR wins over PROJECT_ROOT, and either wins over folder; a value of only white space
// is passed over. The working directory is asked for only when folder is empty, and its failure is
// the only error returned.
Result<std::string> ResolveRoot(std::string_view folder, const LookupEnv& env, const WorkDir& workDir) {
  for (std::string_view name : {"CI_PROJECT_DIR", "PROJECT_ROOT"}) {
    std::string value = core::TrimSpace(env(name).value_or(""));
    if (!value.empty()) return core::CleanPath(core::HostPathStyle(), value);
  }
  std::string dir(folder);
  if (dir.empty()) {
    auto cwd = workDir();
    if (!cwd) return Fail(cwd.error());
    dir = std::move(*cwd);
  }
  return core::CleanPath(core::HostPathStyle(), dir);
}

bool IsWhitelabel(const core::FileView& files, const std::string& root) {
  // A missing or unlistable variants folder gives an empty list, so only one with at least one
  // sub-folder counts.
  return !subFolders(files, join({root, ".velmora", "variants"})).empty();
}

bool IsAppRepo(const core::FileView& files, const std::string& root) {
  for (const char* marker : {"pubspec.yaml", ".native-ios", ".native-android"}) {
    if (fileExists(files, join({root, marker}))) return true;
  }
  if (dirExists(files, join({root, "ios"})) || dirExists(files, join({root, "android"}))) return true;
  // A plain substring search: "expo" quoted anywhere in the text counts, for example as a
  // dependency name.
  auto manifest = files.ReadFile(join({root, "package.json"}));
  return manifest && manifest->find("\"expo\"") != std::string::npos;
}

PlatformNeeds ResolvePlatformNeeds(const std::string& root, const LookupEnv& env) {
  // A pipeline that sets either variable decides alone, even with an empty value.
  if (env("IS_IOS_APP") || env("IS_ANDROID_APP")) {
    // Each flag is read on its own: IS_IOS_APP=yes with IS_ANDROID_APP unset gives {true, false}.
    return PlatformNeeds{envFlag(env, "IS_IOS_APP"), envFlag(env, "IS_ANDROID_APP")};
  }
  auto config = config::LoadRunLocal(root);
  if (!config) return {};
  // techStack decides before the mobile section, and mobile before expo; unreadable config falls
  // back to a default PlatformNeeds.
  if (config->techStack == "native-ios") return PlatformNeeds{true, false};
  if (config->techStack == "native-android") return PlatformNeeds{false, true};
  if (config->mobile) return PlatformNeeds{config->mobile->hasIos, config->mobile->hasAndroid};
  if (config->expo) return PlatformNeeds{config->expo->hasIos, config->expo->hasAndroid};
  return {};
}

bool ScreenshotsDeferred(const core::FileView& files, const std::string& root) {
  // Only whether the trigger path exists matters, not what it holds.
  return fileExists(files, join({root, kScreenshotTrigger}));
}

}  // namespace vel::appmetadata
