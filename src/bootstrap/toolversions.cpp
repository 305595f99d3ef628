/*
 * Brings the tools listed in a repository's .tool-versions file to the versions it asks for,
 * checks that Chrome is present, and loads Expo env files into the environment. EnsureToolVersions
 * parses the file and passes the entries on. On Windows they go to a path that drives nvm, fvm and
 * hvm through the Workstation; elsewhere they go to a path that uses asdf, or else compares each
 * tool's reported version. A failed install stops the run, while a failed "use" step only warns
 * and suppresses the ready message. Both paths refresh PATH through the Workstation after
 * switching versions, so later lookups find the activated tools.
 */
#include <functional>

#include "bootstrap/bootstrap.h"
#include "bootstrap/internal.h"
#include "bootstrap/winpath.h"
#include "core/fileview.h"
#include "core/format.h"
#include "core/fsutil.h"
#include "core/strings.h"
#include "executil/host.h"
#include "output/output.h"

namespace vel::bootstrap {
namespace {

// The longest line, in bytes, that forEachSettingLine accepts before failing the read.
constexpr std::size_t kMaxLine = 64 * 1024;

// Each line of the text without its line end and trimmed; empty lines and
// comments are not passed on. A line over 64 KiB fails the read.
Result<void> forEachSettingLine(const std::string& path, std::string_view text,
                                const std::function<Result<void>(const std::string&)>& take) {
  for (auto& raw : core::Split(text, "\n")) {
    // The length check runs on the raw line before trimming, so leading spaces count toward the
    // limit.
    if (raw.size() > kMaxLine) return Fail(Sprintf("read %s: line longer than 64 KiB", path));
    std::string line = core::TrimSpace(raw);
    if (line.empty() || line.starts_with("#")) continue;
    // The first error returned by take stops the walk and is passed back unchanged.
    if (auto r = take(line); !r) return r;
  }
  return {};
}

// True when either a file or a folder is at the path.
bool Exists(const executil::Host& h, const std::string& path) {
  return h.Files().IsFile(path) || h.Files().IsDir(path);
}

// An ASCII case-insensitive suffix test, so "NVM.CMD" ends with ".cmd".
bool EndsWithFold(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && core::EqualFoldASCII(s.substr(s.size() - suffix.size()), suffix);
}

// Runs a version manager with a version from the repository's file. cmd.exe
// reads the arguments of a .bat or .cmd program again, so there the version
// must hold nothing it would interpret.
Result<void> runVersionTool(Workstation& ws, std::string_view name, const std::vector<std::string>& args,
                            std::string_view version) {
  auto path = ws.ResolveExecutable(name);
  if (!path) return Fail(path.error());
  // The check applies to the resolved path, so a name that resolves to an .exe accepts any version
  // text.
  if ((EndsWithFold(*path, ".bat") || EndsWithFold(*path, ".cmd")) && !safeBatchVersion(version)) {
    return Fail(Sprintf("version %q for %s holds characters that cmd.exe would interpret; only letters, digits "
                        "and . _ + - are allowed",
                        std::string(version), std::string(name)));
  }
  // Passes the resolved full path; runWindowsTool resolves it again and runs it with stdin on the
  // null stream.
  return ws.runWindowsTool(*path, args);
}

// Puts the first existing nvm version folder ("v20.11.0" is tried before "20.11.0") at the front
// of PATH. node and npm from that version then resolve even when nvm use did not switch the link.
// Nothing happens when there is no nvm home or no such folder.
void activateWindowsNodeVersion(Workstation& ws, std::string_view version) {
  executil::Host& h = ws.Host();
  std::string home = windowsNvmHome(h);
  if (home.empty()) return;
  for (const auto& name : nvmVersionDirectoryNames(version)) {
    std::string dir = h.Join({home, name});
    if (!h.Files().IsDir(dir)) continue;
    ws.rememberWindowsPathFront(dir);
    ws.refreshWindowsPath();
    return;
  }
}

// clean turns false when a step failed and the bootstrap went on.
Result<void> ensureWindowsNodeTooling(Workstation& ws, const std::string& version, bool& clean) {
  executil::Host& h = ws.Host();
  ensureWindowsNvmConfigured(h);
  // A failed install stops the bootstrap. A failed use only warns, because the version folder is
  // put on PATH below anyway.
  if (auto r = runVersionTool(ws, "nvm", {"install", version}, version); !r) return r;
  if (auto r = runVersionTool(ws, "nvm", {"use", version}, version); !r) {
    output::Warn(ws.Host().Console(), "nvm use %s failed (%v); using version directory directly", version, r.error());
    clean = false;
  }
  activateWindowsNodeVersion(ws, version);
  ws.refreshWindowsPath();
  // npm must resolve after activation, or the later npm steps could not run.
  if (auto npm = ws.ResolveExecutable("npm"); !npm) {
    return Fail(Errorf("npm not found after activating nodejs %s: %w", version, npm.error()));
  }
  return {};
}

// Entries are handled in file order, and the first failed install stops the run. Unknown plugins
// are warned about and skipped without clearing clean, so "Tool versions ready" still prints
// unless a use step failed.
Result<void> ensureToolVersionsWindows(Workstation& ws, const std::vector<ToolVersion>& entries) {
  ws.refreshWindowsPath();
  bool clean = true;
  for (const auto& e : entries) {
    if (e.Plugin == "nodejs") {
      if (auto r = ensureWindowsNodeTooling(ws, e.Version, clean); !r) return r;
    } else if (e.Plugin == "flutter") {
      // fvm receives the version without its channel suffix: "3.19.0-stable" becomes "3.19.0".
      std::string v = normalizeFvmFlutterVersion(e.Version);
      if (auto r = runVersionTool(ws, "fvm", {"install", v}, v); !r) return r;
      if (auto r = runVersionTool(ws, "fvm", {"use", v, "--force"}, v); !r) {
        output::Warn(ws.Host().Console(), "fvm use %s failed (%v)", v, r.error());
        clean = false;
      }
    } else if (e.Plugin == "hugo") {
      // The screen sees the version as written; the "/extended" added to it is ours.
      std::string v = hvmVersionArg(e.Version);
      // The check uses e.Version rather than v, because the "/extended" that hvmVersionArg adds
      // holds a "/" that safeBatchVersion rejects.
      if (auto r = runVersionTool(ws, "hvm", {"use", v}, e.Version); !r) {
        output::Warn(ws.Host().Console(), "hvm use %s failed (%v)", v, r.error());
        clean = false;
      }
    } else {
      output::Warn(ws.Host().Console(), "No Windows bootstrap configured for plugin %q", e.Plugin);
    }
  }
  if (clean) output::Info(ws.Host().Console(), "Tool versions ready");
  return {};
}

// Linux and macOS: asdf installs every entry; its shims folder goes first on
// PATH. Without asdf, only the entries whose tool on PATH is not at the
// version asked for need the user.
Result<void> ensureToolVersionsAsdf(Workstation& ws, const std::vector<ToolVersion>& entries) {
  executil::Host& h = ws.Host();
  auto asdf = ws.ResolveExecutable("asdf");
  // versionOnPath returns false for plugins it has no probe for, so such entries are always
  // reported here.
  if (!asdf) {
    bool ready = true;
    for (const auto& e : entries) {
      if (versionOnPath(ws, e)) continue;
      output::Warn(ws.Host().Console(), "asdf was not found; install %s %s yourself", e.Plugin, e.Version);
      ready = false;
    }
    if (ready) output::Info(ws.Host().Console(), "Tool versions ready");
    return {};
  }
  for (const auto& e : entries) {
    // Each install failure stops the run, with the plugin and version added to the error.
    if (auto r = ws.runWindowsTool(*asdf, {"install", e.Plugin, e.Version}); !r) {
      return Fail(Errorf("asdf install %s %s: %w", e.Plugin, e.Version, r.error()));
    }
  }
  std::string data = core::TrimSpace(h.Env().Getenv("ASDF_DATA_DIR"));
  std::string home = core::TrimSpace(h.Env().Getenv("HOME"));
  // The data folder is ASDF_DATA_DIR, else HOME/.asdf; with neither set it stays empty and no
  // shims are added.
  if (data.empty() && !home.empty()) data = h.Join({home, ".asdf"});
  // The shims folder goes in front only if it exists, so tools resolved afterwards are asdf's
  // shims.
  if (!data.empty() && h.Files().IsDir(h.Join({data, "shims"}))) {
    ws.rememberWindowsPathFront(h.Join({data, "shims"}));
    ws.refreshWindowsPath();
  }
  output::Info(ws.Host().Console(), "Tool versions ready");
  return {};
}

// Uses the host's own rules: on Windows a drive or UNC form, elsewhere a leading "/".
bool IsAbsFor(const executil::Host& h, std::string_view p) {
  if (h.IsWindows()) return isAbsoluteWindowsPath(p);
  return !p.empty() && p[0] == '/';
}

}  // namespace

Result<std::vector<ToolVersion>> parseToolVersions(const executil::Host& h, const std::string& path) {
  auto text = h.Files().ReadFile(path);
  if (!text) return Fail(text.error());
  std::vector<ToolVersion> out;
  auto r = forEachSettingLine(path, *text, [&](const std::string& line) -> Result<void> {
    auto f = core::Fields(line);
    if (f.size() >= 2) out.push_back({f[0], f[1]});
    return {};
  });
  if (!r) return Fail(r.error());
  return out;
}

// Removes at most one channel suffix after trimming, matching case-sensitively. "3.19.0-beta"
// gives "3.19.0", and "3.19.0" is unchanged.
std::string normalizeFvmFlutterVersion(std::string_view version) {
  std::string v = core::TrimSpace(version);
  for (std::string_view suffix : {"-stable", "-beta", "-dev"}) {
    if (v.ends_with(suffix)) return v.substr(0, v.size() - suffix.size());
  }
  return v;
}

// Adds a "v" when it is missing, and always adds "/extended". "0.121.0" and "v0.121.0" both give
// "v0.121.0/extended".
std::string hvmVersionArg(std::string_view version) {
  std::string v(version);
  if (!v.starts_with("v")) v = "v" + v;
  return v + "/extended";
}

// Accepts only ASCII letters, digits and . _ + -, and rejects the empty string. Example: "20.11.0"
// passes and "20&x" fails.
bool safeBatchVersion(std::string_view version) {
  if (version.empty()) return false;
  for (char c : version) {
    bool ok = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '.' || c == '_' ||
              c == '+' || c == '-';
    if (!ok) return false;
  }
  return true;
}

// Returns the leading digit-and-dot run of the first word that has one, after dropping one
// optional "v" and any trailing dots. Example: "hugo v0.121.0-abc+extended linux/amd64" gives
// "0.121.0". A run that starts with ".", as in ".5", is skipped.
std::string versionInOutput(std::string_view text) {
  for (const auto& word : core::Fields(std::string(text))) {
    std::string_view w = word;
    if (w.starts_with('v')) w.remove_prefix(1);
    std::size_t n = 0;
    while (n < w.size() && ((w[n] >= '0' && w[n] <= '9') || w[n] == '.')) ++n;
    std::string_view number = w.substr(0, n);
    while (number.ends_with('.')) number.remove_suffix(1);
    if (!number.empty() && number.front() != '.') return std::string(number);
  }
  return {};
}

// Compares the version asked for with what the tool reports. A leading "v" is dropped on both
// sides, and flutter versions lose their channel suffix. Example: nodejs "v20.11.0" wants
// "20.11.0", node prints "v20.11.0", which parses as "20.11.0", so they match. A plugin outside
// the table, a missing program or a failed run all give false.
bool versionOnPath(Workstation& ws, const ToolVersion& entry) {
  struct Asked {
    std::string_view plugin, program, argument;
  };
  static constexpr Asked kAsked[] = {
      {"nodejs", "node", "--version"},
      {"flutter", "flutter", "--version"},
      {"hugo", "hugo", "version"},
      {"python", "python3", "--version"},
  };
  std::string wanted(entry.Version);
  if (wanted.starts_with('v')) wanted.erase(0, 1);
  if (entry.Plugin == "flutter") wanted = normalizeFvmFlutterVersion(wanted);
  if (wanted.empty()) return false;
  for (const auto& a : kAsked) {
    if (a.plugin != entry.Plugin) continue;
    auto path = ws.ResolveExecutable(a.program);
    if (!path) return false;
    // Only the first version-looking word of the captured output counts.
    auto out = ws.Host().Capture("", *path, {std::string(a.argument)});
    return out && versionInOutput(*out) == wanted;
  }
  return false;
}

Result<void> EnsureToolVersions(Workstation& ws, std::string_view root) {
  executil::Host& h = ws.Host();
  const std::string path = h.Join({root, ".tool-versions"});
  // A missing .tool-versions only warns. A file that yields no entries returns quietly, without
  // the info line.
  if (!Exists(h, path)) {
    output::Warn(ws.Host().Console(), "No .tool-versions found, skipping tool bootstrap");
    return {};
  }
  auto entries = parseToolVersions(h, path);
  if (!entries) return Fail(entries.error());
  if (entries->empty()) return {};
  output::Info(ws.Host().Console(), "Ensuring tool versions from .tool-versions...");
  if (h.IsWindows()) return ensureToolVersionsWindows(ws, *entries);
  return ensureToolVersionsAsdf(ws, *entries);
}

// Windows checks chrome.exe under the program folders and local app data, then does a "chrome"
// lookup. macOS checks the app bundle under /Applications and ~/Applications, then falls through
// to the same name search used on Linux.
bool ChromeInstalled(const executil::Host& h) {
  if (h.IsWindows()) {
    for (const char* var : {"ProgramFiles", "ProgramFiles(x86)", "LOCALAPPDATA"}) {
      // An empty variable would make a path relative to the current folder.
      std::string base = h.Env().Getenv(var);
      if (base.empty()) continue;
      if (h.Files().IsFile(h.Join({base, "Google", "Chrome", "Application", "chrome.exe"}))) return true;
    }
    return h.Find("chrome").has_value();
  }
  if (h.IsMacOS()) {
    const std::string app = "Applications/Google Chrome.app/Contents/MacOS/Google Chrome";
    // The "/" is added here because app is also joined under HOME below.
    if (h.Files().IsFile("/" + app)) return true;
    std::string home = h.Env().Getenv("HOME");
    if (!home.empty() && h.Files().IsFile(h.Join({home, app}))) return true;
  }
  for (const char* name : {"google-chrome", "google-chrome-stable", "chromium", "chromium-browser"}) {
    if (h.Find(name)) return true;
  }
  return false;
}

// When no browser is found, an error and a hint are printed and the call fails.
Result<void> EnsureChrome(const executil::Host& h) {
  if (ChromeInstalled(h)) return {};
  output::Error(h.Console(), "Google Chrome is not installed.");
  output::Info(h.Console(), "Open the Velmora app and install Google Chrome from the developer tools list.");
  return Fail("google chrome is not installed");
}

Result<void> ApplyExpoEnvFiles(executil::Host& h, std::string_view root, const std::vector<std::string>& files) {
  for (const auto& file : files) {
    std::string path = IsAbsFor(h, file) ? file : h.Join({root, file});
    auto text = h.Files().ReadFile(path);
    if (!text && text.error().Is(core::kNotExist)) continue;
    if (!text) return Fail(text.error());  // worded "open <path>: <reason>" already
    auto r = forEachSettingLine(path, *text, [&](const std::string& line) -> Result<void> {
      auto eq = line.find('=');
      if (eq == std::string::npos) return {};
      std::string key = core::TrimSpace(line.substr(0, eq));
      std::string value = core::TrimSpace(line.substr(eq + 1));
      if (key.empty()) return {};
      if (!key.starts_with("EXPO_PUBLIC_")) key = "EXPO_PUBLIC_" + key;
      // A NUL byte cannot be carried in a C environment string, so it fails the file instead of
      // being cut short.
      if (key.find('\0') != std::string::npos || value.find('\0') != std::string::npos) {
        return Fail(Sprintf("set %s: invalid argument", key));
      }
      h.Env().Setenv(key, value);
      return {};
    });
    if (!r) return r;
  }
  return {};
}

}  // namespace vel::bootstrap
