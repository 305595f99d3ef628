// What the run reads of the Android project: the Gradle folder, the app's
// identifiers and launcher activity, the launch component and the debug APK.
#include <re2/re2.h>

#include "core/fileview.h"
#include "core/format.h"
#include "core/strings.h"
#include "executil/host.h"
#include "nativeandroid/nativeandroid.h"

namespace vel::nativeandroid {
namespace {

// Matches applicationId followed by spaces or an equals sign and a quoted value, so both
// `applicationId "a.b"` and `applicationId = 'a.b'` give a.b. Quiet keeps RE2 from logging pattern
// errors.
const RE2& applicationIDPattern() {
  static const RE2 re(R"((?m)applicationId\s*[= ]+\s*["']([^"']+)["'])", RE2::Quiet);
  return re;
}
const RE2& namespacePattern() {
  static const RE2 re(R"((?m)namespace\s*[= ]+\s*['"]([^'"]+)['"])", RE2::Quiet);
  return re;
}

// PartialMatch finds the first match anywhere in the text and fills got from the first group.
std::optional<std::string> capture(const RE2& re, const std::string& text) {
  std::string got;
  if (!RE2::PartialMatch(text, re, &got)) return std::nullopt;
  return got;
}

// The Groovy build file is tried before the Kotlin one.
std::vector<std::string> buildFiles(const executil::Host& h, const std::string& gradleDir) {
  return {h.Join({gradleDir, "app", "build.gradle"}), h.Join({gradleDir, "app", "build.gradle.kts"})};
}

// Within each file applicationId is tried first, then namespace, before the next file is read. A
// build.gradle.kts holding only namespace = "a.b" therefore yields a.b as the application id.
Result<std::string> readAndroidApplicationID(const executil::Host& h, const std::string& gradleDir) {
  for (const auto& file : buildFiles(h, gradleDir)) {
    auto text = h.Files().ReadFile(file);
    if (!text) continue;
    if (auto id = capture(applicationIDPattern(), *text)) return *id;
    if (auto ns = capture(namespacePattern(), *text)) return *ns;
  }
  return Fail("could not read applicationId from app/build.gradle");
}

std::string readAndroidNamespace(const executil::Host& h, const std::string& gradleDir) {
  for (const auto& file : buildFiles(h, gradleDir)) {
    auto text = h.Files().ReadFile(file);
    if (!text) continue;
    if (auto ns = capture(namespacePattern(), *text)) return *ns;
  }
  return "";
}

Result<std::string> readAndroidLaunchActivity(const executil::Host& h, const std::string& gradleDir) {
  auto text = h.Files().ReadFile(h.Join({gradleDir, "app", "src", "main", "AndroidManifest.xml"}));
  if (!text) return Fail(Errorf("read AndroidManifest.xml: %w", text.error()));
  if (auto activity = launcherActivity(*text)) return *activity;
  return Fail("could not find launcher activity in AndroidManifest.xml");
}

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

}  // namespace

// Starts at each "<activity" and decides from the character after the name whether it is an
// activity or an activity-alias, so longer element names are skipped.
std::optional<std::string> launcherActivity(std::string_view manifest) {
  static const RE2 name(R"RE(android:name="([^"]+)")RE", RE2::Quiet);
  static const RE2 main(R"RE(<action\s[^>]*android:name="android\.intent\.action\.MAIN")RE", RE2::Quiet);
  static const RE2 launcher(R"RE(<category\s[^>]*android:name="android\.intent\.category\.LAUNCHER")RE",
                            RE2::Quiet);
  // Each element's own intent filters count, so an earlier activity is never
  // picked for a filter that belongs to a later one.
  for (std::size_t at = manifest.find("<activity"); at != std::string_view::npos;
       at = manifest.find("<activity", at + 1)) {
    // rest starts just past '<'. Index 8 is the character after "activity": a blank there means a
    // plain activity, while '-' sends the element to the alias check at index 14.
    std::string_view rest = manifest.substr(at + 1);
    std::string tag;
    if (rest.size() > 8 && isBlank(rest[8])) {
      tag = "activity";
    } else if (rest.starts_with("activity-alias") && rest.size() > 14 && isBlank(rest[14])) {
      tag = "activity-alias";
    } else {
      continue;
    }
    // The start tag runs to the first '>' after the element name; without one, no later element
    // can be complete either.
    const std::size_t open = manifest.find('>', at);
    if (open == std::string_view::npos) break;
    const std::string_view start = manifest.substr(at, open - at + 1);
    std::string activity;
    // A self-closing element has no body and so no intent filter; an element without android:name
    // cannot be launched by name.
    if (start.ends_with("/>") || !RE2::PartialMatch(start, name, &activity)) continue;
    // The body ends at the next closing tag of the same kind, or at the end of the manifest when
    // there is none.
    std::size_t close = manifest.find("</" + tag, open);
    if (close == std::string_view::npos) close = manifest.size();
    const std::string_view body = manifest.substr(open + 1, close - open - 1);
    for (std::size_t f = body.find("<intent-filter"); f != std::string_view::npos;
         f = body.find("<intent-filter", f + 1)) {
      std::size_t end = body.find("</intent-filter>", f);
      // An unclosed intent filter runs to the end of the body.
      if (end == std::string_view::npos) end = body.size();
      const std::string_view filter = body.substr(f, end - f);
      // MAIN and LAUNCHER must sit in the same filter; matches spread over two filters do not
      // count.
      if (RE2::PartialMatch(filter, main) && RE2::PartialMatch(filter, launcher)) return core::TrimSpace(activity);
    }
  }
  return std::nullopt;
}

std::string gradleWrapperPath(const executil::Host& h, const std::string& dir) {
  return h.Join({dir, h.Env().Getenv("OS") == "Windows_NT" ? "gradlew.bat" : "gradlew"});
}

Result<std::string> findAndroidGradleDir(const executil::Host& h, const std::string& root) {
  // The order is android, android/android, then root; the first folder holding the wrapper for
  // this host wins.
  for (const std::string& dir : {h.Join({root, "android"}), h.Join({root, "android", "android"}), root}) {
    if (h.Files().IsFile(gradleWrapperPath(h, dir))) return dir;
  }
  return Fail("no Gradle project found (expected android/gradlew)");
}

Result<androidProject> discoverAndroidProject(const executil::Host& h, const std::string& root) {
  auto dir = findAndroidGradleDir(h, root);
  if (!dir) return Fail(dir.error());
  auto id = readAndroidApplicationID(h, *dir);
  if (!id) return Fail(id.error());
  auto activity = readAndroidLaunchActivity(h, *dir);
  if (!activity) return Fail(activity.error());
  // The namespace is read separately because applicationID may itself have come from namespace,
  // and an empty namespace is allowed.
  return androidProject{*dir, ":app", *id, readAndroidNamespace(h, *dir), *activity};
}

// For example OS "14" and Model "Pixel_7" give "14|Pixel_7". Only one set still keeps the bar, as
// in "|Pixel_7", because trimming removes blanks only.
std::string mobileDeviceID(const mobile::RunRequest& request) {
  if (!request.DeviceID.empty()) return request.DeviceID;
  if (!request.OS.empty() || !request.Model.empty()) return core::TrimSpace(request.OS + "|" + request.Model);
  return "";
}

// An activity with '/' is already a component and is used as it is. Otherwise the base is the
// namespace, or the application id when there is none. With id com.app and namespace com.ex,
// ".Main" becomes com.app/com.ex.Main, "Main" becomes com.app/com.ex.Main, and "org.x.Main" stays
// com.app/org.x.Main.
std::string formatAndroidLaunchComponent(std::string_view applicationID, std::string_view ns,
                                         std::string_view activity) {
  if (activity.find('/') != std::string_view::npos) return std::string(activity);
  std::string cls = core::TrimSpace(activity);
  const std::string space = core::TrimSpace(ns);
  const std::string base = space.empty() ? std::string(applicationID) : space;
  if (cls.starts_with('.')) {
    cls = base + cls;
  } else if (cls.find('.') == std::string::npos) {
    cls = base + "." + cls;
  }
  return std::string(applicationID) + "/" + cls;
}

// The Gradle module path becomes a folder path: ":app" gives app, and ":feature:app" gives feature
// and app joined with the host's separator.
std::string androidDebugAPKPath(const executil::Host& h, const std::string& gradleDir, std::string_view module) {
  std::string rel(module);
  if (rel.starts_with(':')) rel.erase(0, 1);
  for (char& c : rel) {
    if (c == ':') c = core::PathSeparator(h.Style());
  }
  return h.Join({gradleDir, rel, "build", "outputs", "apk", "debug", "app-debug.apk"});
}

// The expected path wins. Otherwise the first .apk in its folder, in ReadDir's order, whose name
// lacks "unsigned" in any case is returned, and an unsigned one only when nothing else is there;
// an unreadable folder counts as empty.
Result<std::string> findAndroidDebugAPK(const executil::Host& h, const std::string& gradleDir,
                                        std::string_view module) {
  const std::string expected = androidDebugAPKPath(h, gradleDir, module);
  if (h.Files().IsFile(expected)) return expected;
  const std::string folder = core::ParentPath(h.Style(), expected);
  std::vector<std::string> apks;
  for (const auto& e : h.Files().ReadDir(folder).value_or(std::vector<core::DirEntry>{})) {
    if (!e.isDir && e.name.ends_with(".apk")) apks.push_back(h.Join({folder, e.name}));
  }
  if (apks.empty()) return Fail(Sprintf("debug APK not found at %s", expected));
  for (const auto& apk : apks) {
    if (core::ToLowerASCII(core::PathBase(h.Style(), apk)).find("unsigned") == std::string::npos) return apk;
  }
  return apks.front();
}

}  // namespace vel::nativeandroid
