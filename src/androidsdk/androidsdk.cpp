/*
 * Locates the Android SDK and a JDK through the host abstraction and writes JAVA_HOME,
 * ANDROID_HOME, ANDROID_SDK_ROOT and PATH into the host's environment. Home tries the two SDK
 * variables, then on Windows LOCALAPPDATA, then two folders under the user's home. JavaHome tries
 * JAVA_HOME, asdf, the macOS helper and lastly the java found on PATH; validJavaHome accepts a
 * folder only when bin/java (java.exe on Windows) is a file in it. ConfigureEnv does the JDK step
 * before the SDK step. ResolveAdb calls ConfigureEnv before looking up adb and falls back to the
 * SDK's platform-tools copy.
 */
#include "androidsdk/androidsdk.h"
#include "androidsdk/internal.h"

#include <unordered_set>

#include "core/fileview.h"
#include "core/strings.h"
#include "executil/host.h"

namespace vel::androidsdk {
namespace {

// HOME, else the user's home as the system defines it.
std::string HomeFolder(const executil::Host& h) {
  // HOME wins even on Windows. USERPROFILE is read there only when HOME is blank.
  std::string home = core::TrimSpace(h.Env().Getenv("HOME"));
  if (!home.empty()) return home;
  return h.Env().Getenv(h.IsWindows() ? "USERPROFILE" : "HOME");
}

// Key for comparing PATH entries: trimmed, and lowercased on Windows, where paths compare without
// regard to case.
std::string PathKey(const executil::Host& h, std::string_view entry) {
  std::string t = core::TrimSpace(entry);
  return h.IsWindows() ? core::ToLowerASCII(t) : t;
}

// dir + separator + old PATH, without an empty entry when PATH was empty (an
// empty entry means the working folder to a shell).
std::string Prepend(const executil::Host& h, const std::string& front, const std::string& path) {
  if (path.empty()) return front;
  return front + core::PathListSeparator(h.Style()) + path;
}

}  // namespace

std::string ExeName(const executil::Host& h, std::string_view name) {
  return h.IsWindows() ? std::string(name) + ".exe" : std::string(name);
}

std::string Home(const executil::Host& h) {
  // A variable counts only when it names an existing folder. A stale ANDROID_HOME falls through to
  // ANDROID_SDK_ROOT and then to the default locations.
  for (const char* var : {"ANDROID_HOME", "ANDROID_SDK_ROOT"}) {
    std::string v = core::TrimSpace(h.Env().Getenv(var));
    if (!v.empty() && h.Files().IsDir(v)) return v;
  }
  if (h.IsWindows()) {
    std::string local = core::TrimSpace(h.Env().Getenv("LOCALAPPDATA"));
    if (!local.empty()) {
      std::string sdk = h.Join({local, "Android", "Sdk"});
      if (h.Files().IsDir(sdk)) return sdk;
    }
  }
  // Without a home folder the candidates would be relative to the working folder.
  std::string home = HomeFolder(h);
  if (home.empty()) return {};
  // The macOS default (Library/Android/sdk) is tried before Android/Sdk.
  for (auto sdk : {h.Join({home, "Library", "Android", "sdk"}), h.Join({home, "Android", "Sdk"})}) {
    if (h.Files().IsDir(sdk)) return sdk;
  }
  return {};
}

std::vector<std::string> PathPrefixes(const executil::Host& h) {
  std::string sdk = Home(h);
  if (sdk.empty()) return {};
  return {h.Join({sdk, "emulator"}), h.Join({sdk, "platform-tools"}), h.Join({sdk, "cmdline-tools", "latest", "bin"}),
          h.Join({sdk, "cmdline-tools", "current", "bin"})};
}

bool validJavaHome(const executil::Host& h, const std::string& dir) {
  return !dir.empty() && h.Files().IsFile(h.Join({dir, "bin", ExeName(h, "java")}));
}

std::string javaHomeFromAsdf(executil::Host& h) {
  std::string data = core::TrimSpace(h.Env().Getenv("ASDF_DATA_DIR"));
  if (data.empty()) {
    std::string home = HomeFolder(h);
    if (home.empty()) return {};
    data = h.Join({home, ".asdf"});
  }
  // The data folder is settled first. Without ASDF_DATA_DIR and a home folder, nothing is tried,
  // not even `asdf where java`. If the command fails or names no valid JDK, the installs folder is
  // scanned instead.
  if (auto out = h.Capture("", "asdf", {"where", "java"})) {
    std::string dir = core::TrimSpace(*out);
    if (validJavaHome(h, dir)) return dir;
  }
  std::string installs = h.Join({data, "installs", "java"});
  auto entries = h.Files().ReadDir(installs);
  if (!entries) return {};
  std::string best;
  for (const auto& e : *entries) {
    if (!e.isDir) continue;
    std::string dir = h.Join({installs, e.name});
    // Of all valid JDK folders, the greatest full path in plain string order wins.
    // "…/java/temurin-21.0.2" beats "…/java/temurin-17.0.9", but "temurin-9" would also beat
    // "temurin-17".
    if (validJavaHome(h, dir) && dir > best) best = dir;
  }
  return best;
}

std::string javaHomeFromLibexec(executil::Host& h) {
  // Only macOS has the helper that names the selected JDK.
  static constexpr const char* kHelper = "/usr/libexec/java_home";
  if (!h.IsMacOS() || !h.Files().IsFile(kHelper)) return {};
  auto out = h.Capture("", kHelper, {});
  if (!out) return {};
  std::string dir = core::TrimSpace(*out);
  return validJavaHome(h, dir) ? dir : std::string();
}

std::string javaHomeFromPath(const executil::Host& h) {
  auto java = h.Find(ExeName(h, "java"));
  if (!java) return {};
  std::string path = *java;
  // Symlinks are resolved first: /usr/bin/java → /usr/lib/jvm/x/bin/java makes the home
  // /usr/lib/jvm/x, two levels above the binary. If resolving fails, the path as found is used.
  if (auto real = h.Files().EvalSymlinks(path); real && !real->empty()) path = *real;
  std::string dir = core::CleanPath(h.Style(), core::ParentPath(h.Style(), core::ParentPath(h.Style(), path)));
  return validJavaHome(h, dir) ? dir : std::string();
}

std::string JavaHome(executil::Host& h) {
  std::string env = core::TrimSpace(h.Env().Getenv("JAVA_HOME"));
  if (validJavaHome(h, env)) return env;
  // The sources are tried in order and the first non-empty result wins. The PATH search comes only
  // after both.
  for (auto source : {javaHomeFromAsdf, javaHomeFromLibexec}) {
    std::string dir = source(h);
    if (!dir.empty()) return dir;
  }
  return javaHomeFromPath(h);
}

void ensureJavaHomeEnv(executil::Host& h) {
  std::string jdk = JavaHome(h);
  if (jdk.empty()) return;
  h.Env().Setenv("JAVA_HOME", jdk);
  std::string bin = h.Join({jdk, "bin"});
  std::string path = h.Env().Getenv("PATH");
  // Separators are added around both sides so that only whole entries match. With PATH "/a/bin:/b"
  // and bin "/a", ":/a:" is not found in ":/a/bin:/b:", so "/a" is prepended.
  const std::string sep(1, core::PathListSeparator(h.Style()));
  // An exact comparison: a bin folder present in other letter case goes in again.
  if ((sep + path + sep).find(sep + bin + sep) == std::string::npos) h.Env().Setenv("PATH", Prepend(h, bin, path));
}

std::string ConfigureEnv(executil::Host& h) {
  ensureJavaHomeEnv(h);
  std::string sdk = Home(h);
  if (sdk.empty()) return {};
  h.Env().Setenv("ANDROID_HOME", sdk);
  h.Env().Setenv("ANDROID_SDK_ROOT", sdk);
  const char sep = core::PathListSeparator(h.Style());
  std::string path = h.Env().Getenv("PATH");
  // Existing entries become keys so that prefixes already on PATH are skipped. Inserting each
  // prefix's key also drops duplicates among the prefixes themselves.
  std::unordered_set<std::string> present;
  for (const auto& entry : core::Split(path, std::string(1, sep))) {
    std::string key = PathKey(h, entry);
    if (!key.empty()) present.insert(key);
  }
  std::vector<std::string> missing;
  for (const auto& prefix : PathPrefixes(h)) {
    std::string key = PathKey(h, prefix);
    if (!key.empty() && present.insert(key).second) missing.push_back(prefix);
  }
  // Missing prefixes go in front together, in PathPrefixes order, e.g.
  // "<sdk>/emulator:<sdk>/platform-tools" ahead of the old PATH.
  if (!missing.empty()) h.Env().Setenv("PATH", Prepend(h, core::Join(missing, std::string(1, sep)), path));
  return sdk;
}

Result<std::string> ResolveAdb(executil::Host& h) {
  std::string sdk = ConfigureEnv(h);
  // A hit on PATH wins even when an SDK was found, and it also works when there is no SDK.
  if (auto adb = h.LookPath("adb")) return *adb;
  if (sdk.empty()) return Fail("android SDK not found");
  std::string adb = h.Join({sdk, "platform-tools", ExeName(h, "adb")});
  if (h.Files().IsFile(adb)) return adb;
  return Fail("adb not found in Android SDK");
}

}  // namespace vel::androidsdk
