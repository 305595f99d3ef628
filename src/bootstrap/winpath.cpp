/*
 * Works out Windows tool locations and PATH entries from a Host's environment and file view,
 * without calling Windows itself. Small helpers turn environment variables into base folders,
 * falling back to fixed defaults or to folders under USERPROFILE. The nvm helpers read nvm's
 * settings.txt to find its root and its active-version link. windowsPathPrefixes and
 * windowsKnownExecutableCandidates combine these into ordered lists and keep only absolute paths.
 * splitWindowsPathEnv splits and normalises PATH text, including MSYS forms such as /c/Users, and
 * uniquePathEntries removes duplicates. Each function recomputes from the environment on every
 * call.
 */
#include "bootstrap/winpath.h"

#include <unordered_set>

#include "androidsdk/androidsdk.h"
#include "core/fileview.h"
#include "core/strings.h"
#include "executil/host.h"

namespace vel::bootstrap {
namespace {

constexpr core::PathStyle kWindows = core::PathStyle::Windows;

// Joins with Windows separators whatever the host's own style, so results are the same on any
// system.
std::string J(std::initializer_list<std::string_view> elems) { return core::JoinPaths(kWindows, elems); }

// A folder under base, or empty when base is: a relative candidate would be
// looked up in the working folder, which may be a repository.
std::string Under(std::string_view base, std::initializer_list<std::string_view> rest) {
  // Example: base "C:\Users\dev" with {"AppData", "Local"} gives C:\Users\dev\AppData\Local.
  if (base.empty()) return {};
  std::string out(base);
  for (auto r : rest) out = J({out, r});
  return out;
}

std::string LowerTrim(std::string_view s) { return core::ToLowerASCII(core::TrimSpace(s)); }

// Returns the value for key from home\settings.txt, or empty when the file cannot be read or the
// key is absent. Keys must be given in lower case, since parseNvmSettings lower-cases them.
std::string SettingsValue(const executil::Host& h, const std::string& home, const std::string& key) {
  auto text = h.Files().ReadFile(J({home, "settings.txt"}));
  if (!text) return {};
  auto settings = parseNvmSettings(*text);
  auto it = settings.find(key);
  return it == settings.end() ? std::string() : it->second;
}

}  // namespace

// Drive-relative forms such as "C:foo" and rooted forms such as "\foo" do not count as absolute.
bool isAbsoluteWindowsPath(std::string_view p) {
  if (p.starts_with("\\\\")) return true;
  return p.size() >= 3 && p[1] == ':' && (p[2] == '\\' || p[2] == '/');
}

// Rejects "." and ".." both before and after cleaning, and rejects anything that is not absolute.
// Example: "nvm" or "..\x" returns empty instead of a folder under the working folder.
std::string sanitizeNvmPath(std::string_view text) {
  std::string t = core::TrimSpace(text);
  if (t.empty() || t == "." || t == "..") return {};
  std::string clean = core::CleanPath(kWindows, t);
  if (clean == "." || clean == "..") return {};
  return isAbsoluteWindowsPath(clean) ? clean : std::string();
}

// Lines with no colon, a leading colon, or an empty key or value are skipped, and a later
// duplicate key overwrites an earlier one. Only the first colon splits, so "root: C:\nvm" gives
// key "root" and value "C:\nvm".
std::map<std::string, std::string> parseNvmSettings(std::string_view text) {
  std::map<std::string, std::string> out;
  for (const std::string& raw : core::Split(text, "\n")) {
    std::string line = core::TrimSpace(raw);
    auto colon = line.find(':');
    if (colon == std::string::npos || colon == 0) continue;
    std::string key = LowerTrim(std::string_view(line).substr(0, colon));
    std::string value = core::TrimSpace(std::string_view(line).substr(colon + 1));
    if (key.empty() || value.empty()) continue;
    out[key] = value;
  }
  return out;
}

// On Windows, keys are lower-cased so that C:\Tools and c:\tools count as one entry; the first
// spelling seen is the one kept.
std::vector<std::string> uniquePathEntries(const std::vector<std::string>& list, core::PathStyle style) {
  std::vector<std::string> out;
  std::unordered_set<std::string> seen;
  for (const auto& entry : list) {
    std::string t = core::TrimSpace(entry);
    if (t.empty()) continue;
    std::string clean = core::CleanPath(style, t);
    std::string key = style == kWindows ? core::ToLowerASCII(clean) : clean;
    if (seen.insert(key).second) out.push_back(clean);
  }
  return out;
}

// A ';' anywhere means a Windows list. Otherwise the text counts as MSYS when it has "/c/" or
// "/d/" anywhere, or starts with /mingw, /usr/ or /bin. Example: "/c/Go/bin:/usr/bin" counts, and
// "C:\Go\bin" does not.
bool looksLikeUnixPathList(std::string_view text) {
  if (text.find(';') != std::string_view::npos) return false;
  std::string lower = core::ToLowerASCII(text);
  return lower.find("/c/") != std::string::npos || lower.find("/d/") != std::string::npos ||
         lower.starts_with("/mingw") || lower.starts_with("/usr/") || lower.starts_with("/bin");
}

// Needs the form "/x/" with an ASCII drive letter. The letter is upper-cased, slashes become
// backslashes, runs of separators collapse, and separators at both ends of the rest are dropped.
// Example: "/c//Users/dev/" gives "C:\Users\dev", and "/c/" gives "C:\". "/usr/bin" is rejected
// because its third character is not "/".
std::string convertUnixPathEntry(std::string_view entry) {
  std::string t = core::TrimSpace(entry);
  if (t.size() < 3 || t[0] != '/' || t[2] != '/') return {};
  char letter = t[1];
  bool ascii = (letter >= 'a' && letter <= 'z') || (letter >= 'A' && letter <= 'Z');
  if (!ascii) return {};
  if (letter >= 'a') letter = static_cast<char>(letter - 'a' + 'A');
  std::string rest;
  for (char c : std::string_view(t).substr(3)) {
    if (c == '/') c = '\\';
    if (c == '\\' && !rest.empty() && rest.back() == '\\') continue;
    rest.push_back(c);
  }
  rest = core::TrimLeft(core::TrimRight(rest, "\\"), "\\");
  return std::string(1, letter) + ":\\" + rest;
}

// Entries that are not drive paths, such as /usr/bin, are dropped rather than kept.
std::vector<std::string> convertUnixPathList(std::string_view text) {
  std::vector<std::string> out;
  for (const auto& piece : core::Split(text, ":")) {
    std::string converted = convertUnixPathEntry(piece);
    if (!converted.empty()) out.push_back(converted);
  }
  return out;
}

std::vector<std::string> splitWindowsPathEnv(std::string_view text) {
  std::string t = core::TrimSpace(text);
  if (t.empty()) return {};
  if (looksLikeUnixPathList(t)) return convertUnixPathList(t);
  std::vector<std::string> out;
  for (const auto& raw : core::Split(t, ";")) {
    std::string piece = core::TrimSpace(raw);
    if (piece.empty()) continue;
    std::string converted = convertUnixPathEntry(piece);
    // Even in ';' form, an entry in MSYS style is converted. Example: "/c/Go/bin;C:/x" gives
    // C:\Go\bin and the cleaned C:/x.
    out.push_back(converted.empty() ? core::CleanPath(kWindows, piece) : converted);
  }
  return out;
}

// An unset or empty variable gives the fixed C: default, so the result is never empty;
// windowsProgramFilesX86 works the same way.
std::string windowsProgramFiles(const executil::Host& h) {
  std::string v = h.Env().Getenv("ProgramFiles");
  return v.empty() ? "C:\\Program Files" : v;
}

std::string windowsProgramFilesX86(const executil::Host& h) {
  std::string v = h.Env().Getenv("ProgramFiles(x86)");
  return v.empty() ? "C:\\Program Files (x86)" : v;
}

// Falls back to USERPROFILE\AppData\Local. When USERPROFILE is also unset the result is empty,
// never a relative path; windowsAppData does the same for Roaming.
std::string windowsLocalAppData(const executil::Host& h) {
  std::string v = h.Env().Getenv("LOCALAPPDATA");
  if (!v.empty()) return v;
  return Under(h.Env().Getenv("USERPROFILE"), {"AppData", "Local"});
}

std::string windowsAppData(const executil::Host& h) {
  std::string v = h.Env().Getenv("APPDATA");
  if (!v.empty()) return v;
  return Under(h.Env().Getenv("USERPROFILE"), {"AppData", "Roaming"});
}

// Trimmed USERPROFILE, else trimmed HOME; the result can be empty.
std::string windowsUserProfile(const executil::Host& h) {
  std::string v = core::TrimSpace(h.Env().Getenv("USERPROFILE"));
  return v.empty() ? core::TrimSpace(h.Env().Getenv("HOME")) : v;
}

// ChocolateyInstall\bin, else ProgramData\chocolatey\bin, else a fixed default, so the result is
// never empty.
std::string windowsChocolateyBin(const executil::Host& h) {
  std::string choco = core::TrimSpace(h.Env().Getenv("ChocolateyInstall"));
  if (!choco.empty()) return J({choco, "bin"});
  std::string data = core::TrimSpace(h.Env().Getenv("ProgramData"));
  if (!data.empty()) return J({data, "chocolatey", "bin"});
  return "C:\\ProgramData\\chocolatey\\bin";
}

// NVM_HOME wins when it is absolute and exists. Otherwise the first existing nvm folder under
// APPDATA, LOCALAPPDATA or Program Files is used, replaced by its settings.txt root when that root
// is an existing absolute folder. The search stops at that first existing folder even when its
// root is unusable.
std::string windowsNvmHome(const executil::Host& h) {
  std::string fromEnv = sanitizeNvmPath(h.Env().Getenv("NVM_HOME"));
  if (!fromEnv.empty() && h.Files().IsDir(fromEnv)) return fromEnv;
  for (const std::string& dir : {Under(windowsAppData(h), {"nvm"}), Under(windowsLocalAppData(h), {"nvm"}),
                                 Under(windowsProgramFiles(h), {"nvm"})}) {
    if (dir.empty() || !h.Files().IsDir(dir)) continue;
    std::string root = sanitizeNvmPath(SettingsValue(h, dir, "root"));
    if (!root.empty() && h.Files().IsDir(root)) return root;
    return dir;
  }
  return {};
}

// Takes the "path" setting from the home's settings.txt first, then NVM_SYMLINK, then Program
// Files\nodejs. Either of the first two must be absolute to count.
std::string windowsNvmSymlink(const executil::Host& h) {
  std::string home = windowsNvmHome(h);
  if (!home.empty()) {
    std::string link = sanitizeNvmPath(SettingsValue(h, home, "path"));
    if (!link.empty()) return link;
  }
  std::string fromEnv = sanitizeNvmPath(h.Env().Getenv("NVM_SYMLINK"));
  if (!fromEnv.empty()) return fromEnv;
  return J({windowsProgramFiles(h), "nodejs"});
}

// Writes the computed values back into the environment, so nvm started later sees the same home
// and link. When no home is found, nothing changes.
void ensureWindowsNvmConfigured(executil::Host& h) {
  std::string home = windowsNvmHome(h);
  if (home.empty()) return;
  h.Env().Setenv("NVM_HOME", home);
  h.Env().Setenv("NVM_SYMLINK", windowsNvmSymlink(h));
}

std::vector<std::string> nvmInstalledVersionDirectories(const executil::Host& h) {
  std::string home = windowsNvmHome(h);
  if (home.empty()) return {};
  auto entries = h.Files().ReadDir(home);
  if (!entries) return {};
  std::vector<std::string> out;
  for (const auto& e : *entries) {
    std::string lower = core::ToLowerASCII(e.name);
    // Lists only subfolders whose name starts with "v" (in any case) and holds a dot, such as
    // v20.11.0; bare names such as 20.11.0 are not listed.
    if (e.isDir && lower.starts_with("v") && lower.find('.') != std::string::npos) out.push_back(J({home, e.name}));
  }
  return out;
}

std::vector<std::string> nvmVersionDirectoryNames(std::string_view version) {
  if (version.starts_with("v")) version.remove_prefix(1);
  std::string rest = core::TrimSpace(version);
  // Empty or blank input gives no names.
  if (rest.empty()) return {};
  return {"v" + rest, rest};
}

// Lists Dart bin folders from WinGet packages whose folder name contains "dart" in any case, each
// only if its dart-sdk\bin exists. The existing fvm default bin under the profile comes last.
std::vector<std::string> windowsDartSdkBinCandidates(const executil::Host& h) {
  std::vector<std::string> out;
  std::string local = windowsLocalAppData(h);
  if (!local.empty()) {
    std::string packages = J({local, "Microsoft", "WinGet", "Packages"});
    if (auto entries = h.Files().ReadDir(packages)) {
      for (const auto& e : *entries) {
        if (!e.isDir || core::ToLowerASCII(e.name).find("dart") == std::string::npos) continue;
        std::string bin = J({packages, e.name, "dart-sdk", "bin"});
        if (h.Files().IsDir(bin)) out.push_back(bin);
      }
    }
  }
  std::string profile = windowsUserProfile(h);
  if (!profile.empty()) {
    std::string fvm = J({profile, "fvm", "default", "bin"});
    if (h.Files().IsDir(fvm)) out.push_back(fvm);
  }
  return out;
}

// The order here is PATH precedence. The nvm link and home come first, then Program Files tools,
// then per-user folders, Chocolatey, Scoop and the Android SDK folders. Empty results from Under
// are dropped by uniquePathEntries.
std::vector<std::string> windowsPathPrefixes(const executil::Host& h) {
  const std::string pf = windowsProgramFiles(h);
  const std::string local = windowsLocalAppData(h);
  const std::string roaming = windowsAppData(h);
  const std::string profile = windowsUserProfile(h);
  std::vector<std::string> list;
  list.push_back(windowsNvmSymlink(h));
  list.push_back(windowsNvmHome(h));
  for (const char* sub : {"nodejs", "nvm"}) list.push_back(J({pf, sub}));
  list.push_back(J({windowsProgramFilesX86(h), "nodejs"}));
  list.push_back(J({pf, "Dart", "dart-sdk", "bin"}));
  list.push_back("C:\\tools\\dart-sdk\\bin");
  for (const char* sub : {"Git\\cmd", "Git\\bin", "Git\\usr\\bin", "CMake\\bin", "nuget", "Docker\\Docker\\resources\\bin"}) {
    list.push_back(J({pf, sub}));
  }
  for (auto& dir : windowsDartSdkBinCandidates(h)) list.push_back(std::move(dir));
  for (const char* sub : {"vel-cli", "hvm", "Microsoft\\WinGet\\Links", "Pub\\Cache\\bin", "nvm", "vel\\tools"}) {
    list.push_back(Under(local, {sub}));
  }
  for (const char* sub : {"npm", "nvm"}) list.push_back(Under(roaming, {sub}));
  for (const char* sub : {"fvm\\default\\bin", "scoop\\shims"}) list.push_back(Under(profile, {sub}));
  list.push_back(windowsChocolateyBin(h));
  list.push_back(Under(core::TrimSpace(h.Env().Getenv("SCOOP")), {"shims"}));
  for (auto& dir : androidsdk::PathPrefixes(h)) list.push_back(std::move(dir));

  // Only folders that exist go in front of the system's own: a missing one
  // such as C:\tools\dart-sdk\bin could be created by any user, with a git.exe in it.
  std::vector<std::string> out;
  for (auto& dir : uniquePathEntries(list, kWindows)) {
    // Each entry must be absolute as well as existing. Example: a relative SCOOP value such as "x"
    // gives "x\shims", which is dropped.
    if (isAbsoluteWindowsPath(dir) && h.Files().IsDir(dir)) out.push_back(std::move(dir));
  }
  return out;
}

// An unknown name gives an empty list. Empty bases give empty strings from Under, which the
// absolute filter below removes.
std::vector<std::string> windowsKnownExecutableCandidates(const executil::Host& h, std::string_view name) {
  std::vector<std::string> list;
  auto add = [&](std::string_view base, std::initializer_list<std::string_view> rest) {
    list.push_back(Under(base, rest));
  };
  const std::string pf = windowsProgramFiles(h);
  const std::string local = windowsLocalAppData(h);
  const std::string roaming = windowsAppData(h);
  const std::string profile = windowsUserProfile(h);
  // Read from the environment, where ensureWindowsNvmConfigured may have set it. An unusable value
  // becomes empty and adds no candidates.
  const std::string link = sanitizeNvmPath(h.Env().Getenv("NVM_SYMLINK"));
  if (name == "vel") {
    add(local, {"vel-cli", "vel.exe"});
  } else if (name == "fvm") {
    std::string choco = windowsChocolateyBin(h);
    for (const char* f : {"fvm.exe", "fvm.bat", "fvm.cmd"}) add(choco, {f});
    for (const char* f : {"fvm.bat", "fvm.cmd", "fvm", "fvm.exe"}) add(local, {"Pub", "Cache", "bin", f});
    for (const char* f : {"fvm.exe", "fvm"}) add(profile, {"scoop", "shims", f});
  } else if (name == "hvm") {
    add(local, {"hvm", "hvm.exe"});
  } else if (name == "npm") {
    add(link, {"npm.cmd"});
    add(pf, {"nodejs", "npm.cmd"});
    add(roaming, {"npm", "npm.cmd"});
    // Installed nvm versions come after the link and the fixed folders, in the order ReadDir
    // returns them.
    for (const auto& dir : nvmInstalledVersionDirectories(h)) add(dir, {"npm.cmd"});
  } else if (name == "nvm") {
    add(core::TrimSpace(h.Env().Getenv("NVM_HOME")), {"nvm.exe"});
    add(local, {"nvm", "nvm.exe"});
    add(roaming, {"nvm", "nvm.exe"});
    add(pf, {"nvm", "nvm.exe"});
  } else if (name == "dart") {
    add(pf, {"Dart", "dart-sdk", "bin", "dart.exe"});
    // A fixed path, added without Under.
    list.push_back("C:\\tools\\dart-sdk\\bin\\dart.exe");
    for (const auto& dir : windowsDartSdkBinCandidates(h)) add(dir, {"dart.exe"});
  } else if (name == "node") {
    add(link, {"node.exe"});
    add(pf, {"nodejs", "node.exe"});
    add(windowsProgramFilesX86(h), {"nodejs", "node.exe"});
    add(local, {"nvm", "nodejs", "node.exe"});
    for (const auto& dir : nvmInstalledVersionDirectories(h)) add(dir, {"node.exe"});
  } else if (name == "flutter") {
    for (const char* f : {"flutter.bat", "flutter.cmd", "flutter.exe"}) add(profile, {"fvm", "default", "bin", f});
  }
  // A relative candidate (an NVM_HOME of ".", say) would name a file of the working folder.
  std::vector<std::string> out;
  for (auto& c : list) {
    if (isAbsoluteWindowsPath(c)) out.push_back(std::move(c));
  }
  return out;
}

}  // namespace vel::bootstrap
