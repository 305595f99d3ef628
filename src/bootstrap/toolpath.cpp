/*
 * Finds and runs the developer tools a bootstrap needs. Workstation keeps the PATH it started with
 * (base_) and a list of folders remembered for the front (front_). refreshWindowsPath rebuilds
 * PATH from those front folders, the platform prefixes and that base, and the resolving and
 * running methods call it first so that each lookup sees the current list. ResolveExecutable tries
 * Windows' known install files before a PATH search. ExecTool runs the found program by its full
 * path with the console inherited, and the npm helpers build npm argument lists on top of
 * ExecTool.
 */
#include <algorithm>

#include "androidsdk/androidsdk.h"
#include "bootstrap/bootstrap.h"
#include "bootstrap/winpath.h"
#include "core/fileview.h"
#include "core/format.h"
#include "core/strings.h"
#include "executil/host.h"
#include "output/output.h"

namespace vel::bootstrap {
namespace {

// On Windows the PATH text may be in ';' form or in MSYS ':' form, so it goes through
// splitWindowsPathEnv; elsewhere it is a plain ':' split.
std::vector<std::string> SplitPathList(const executil::Host& h, std::string_view text) {
  if (h.IsWindows()) return splitWindowsPathEnv(text);
  return core::Split(text, ":");
}

}  // namespace

// An error of kind kFatal that carries the given exit status; ExecTool wraps a missing tool in
// one.
Error FatalError(std::string message, int status) {
  Error e(std::move(message), kFatal);
  e.WithStatus(status);
  return e;
}

Workstation::Workstation(executil::Host& host) : host_(&host) {}

// Runs on every platform despite its name. Calling it again does not grow PATH, because the list
// is rebuilt each time from the captured base_. When an SDK home is found it also sets
// ANDROID_HOME and ANDROID_SDK_ROOT.
void Workstation::refreshWindowsPath() {
  executil::Host& h = *host_;
  const core::PathStyle style = h.Style();
  std::vector<std::string> prefixes;
  if (h.IsWindows()) {
    // Exports NVM_HOME and NVM_SYMLINK into the environment, so nvm and the tools started later
    // see the same values.
    ensureWindowsNvmConfigured(h);
    prefixes = windowsPathPrefixes(h);
  } else {
    // Elsewhere the tools live on the user's own PATH; only the SDK's folders
    // are added, and only those that exist.
    for (auto& dir : androidsdk::PathPrefixes(h)) {
      if (h.Files().IsDir(dir)) prefixes.push_back(std::move(dir));
    }
  }
  const std::string sep(1, core::PathListSeparator(style));
  // The original PATH is captured, deduplicated, on the first call only. Later calls rebuild from
  // this copy instead of from the PATH they set themselves. Example: "/usr/bin:/usr/bin:/bin" is
  // kept as "/usr/bin:/bin".
  if (!base_) base_ = core::Join(uniquePathEntries(SplitPathList(h, h.Env().Getenv("PATH")), style), sep);
  std::vector<std::string> all = front_;
  all.insert(all.end(), prefixes.begin(), prefixes.end());
  for (auto& entry : SplitPathList(h, *base_)) all.push_back(std::move(entry));
  // The order decides precedence: a remembered front folder beats a prefix, and a prefix beats the
  // user's own PATH. uniquePathEntries keeps the first copy, so a base entry that is also a prefix
  // moves up to the prefix's position.
  h.Env().Setenv("PATH", core::Join(uniquePathEntries(all, style), sep));
  std::string sdk = androidsdk::Home(h);
  if (!sdk.empty()) {
    h.Env().Setenv("ANDROID_HOME", sdk);
    h.Env().Setenv("ANDROID_SDK_ROOT", sdk);
  }
}

// Puts dir at the head of front_, moving it there if it is already present. Example: front_ {A, B}
// with dir B gives {B, A}. Blank input is ignored. The change takes effect at the next
// refreshWindowsPath.
void Workstation::rememberWindowsPathFront(std::string_view dir) {
  std::string t = core::TrimSpace(dir);
  if (t.empty()) return;
  std::vector<std::string> list{core::CleanPath(host_->Style(), t)};
  list.insert(list.end(), front_.begin(), front_.end());
  front_ = uniquePathEntries(list, host_->Style());
}

// The first hit wins. The known install files are tried first, then a PATH lookup of the bare
// name, then the name with .cmd, .bat and .exe added, in that order.
Result<std::string> Workstation::resolveWindowsExecutable(std::string_view name) {
  for (const auto& candidate : windowsKnownExecutableCandidates(*host_, name)) {
    if (host_->Files().IsFile(candidate)) return candidate;
  }
  if (auto found = host_->LookPath(name)) return *found;
  for (const char* ext : {".cmd", ".bat", ".exe"}) {
    if (auto found = host_->LookPath(std::string(name) + ext)) return *found;
  }
  return Fail(Sprintf("not found: %s", std::string(name)));
}

// PATH is refreshed first, so the lookup sees folders added by rememberWindowsPathFront.
Result<std::string> Workstation::ResolveExecutable(std::string_view name) {
  refreshWindowsPath();
  if (host_->IsWindows()) return resolveWindowsExecutable(name);
  if (auto found = host_->LookPath(name)) return *found;
  return Fail(Sprintf("not found: %s", std::string(name)));
}

// Because it resolves, this also rewrites PATH as a side effect.
bool Workstation::CommandExists(std::string_view name) { return ResolveExecutable(name).has_value(); }

namespace {

// Waits for the program while its output goes straight to the console. A failure to start and a
// nonzero exit both come back as errors.
Result<void> RunAttached(executil::Host& h, std::string path, const std::vector<std::string>& args,
                         std::string_view dir, executil::Stream in) {
  executil::Command cmd;
  cmd.name = std::move(path);
  cmd.args = args;
  cmd.dir = std::string(dir);
  cmd.in = in;
  cmd.out = cmd.err = executil::Stream::Inherit;
  auto end = h.Run(cmd);
  if (!end) return Fail(end.error());
  if (!end->Ok()) return Fail(end->ExitError());
  return {};
}

}  // namespace

// A tool that cannot be resolved gives a fatal error that names it. A tool that runs and then
// fails gives the plain exit error.
Result<void> Workstation::ExecTool(std::string_view dir, std::string_view name, const std::vector<std::string>& args) {
  refreshWindowsPath();
  auto path = ResolveExecutable(name);
  if (!path) return Fail(FatalError(Sprintf("Required tool %q was not found.", std::string(name))));
  // The tool runs under its full path, so the lookup above is what runs.
  return RunAttached(*host_, *path, args, dir, executil::Stream::Inherit);
}

// Unlike ExecTool, this has no working folder and ties stdin to the null stream, and a missing
// tool returns the plain lookup error. Callers pass either a name or a full path already found by
// ResolveExecutable.
Result<void> Workstation::runWindowsTool(std::string_view name, const std::vector<std::string>& args) {
  auto path = ResolveExecutable(name);
  if (!path) return Fail(path.error());
  return RunAttached(*host_, *path, args, "", executil::Stream::Null);
}

// An install is needed when node_modules has no modification time, or when package.json or
// package-lock.json is newer than it. A missing manifest counts as not newer. Trailing slashes are
// trimmed, so "app/" yields "app/node_modules".
bool Workstation::NPMInstallNeeded(std::string_view dir) const {
  std::string root = core::TrimRight(dir, "/");
  auto at = [&](const char* name) { return root + "/" + name; };
  auto modules = host_->Files().ModTime(at("node_modules"));
  if (!modules) return true;
  for (const char* file : {"package.json", "package-lock.json"}) {
    auto t = host_->Files().ModTime(at(file));
    if (t && *t > *modules) return true;
  }
  return false;
}

// Builds "exec -- bin args...". The "--" keeps npm from reading the tool's own flags as npm
// options.
std::vector<std::string> npmExecArgs(std::string_view bin, const std::vector<std::string>& args) {
  std::vector<std::string> out{"exec", "--", std::string(bin)};
  out.insert(out.end(), args.begin(), args.end());
  return out;
}

Result<void> Workstation::NPMInstall(std::string_view dir) {
  if (!NPMInstallNeeded(dir)) {
    output::Info(host_->Console(), "Dependencies already up to date, skipping npm install");
    return {};
  }
  output::Info(host_->Console(), "Installing dependencies...");
  // --no-fund and --no-audit are passed as npm options.
  return ExecNPM(dir, {"install", "--no-fund", "--no-audit"});
}

Result<void> Workstation::ExecNPM(std::string_view dir, const std::vector<std::string>& args) {
  return ExecTool(dir, "npm", args);
}

Result<void> Workstation::ExecNPMRun(std::string_view dir, std::string_view script,
                                     const std::vector<std::string>& args) {
  // The "--" makes npm hand the following arguments to the script instead of treating them as npm
  // options.
  std::vector<std::string> all{"run", std::string(script), "--"};
  all.insert(all.end(), args.begin(), args.end());
  return ExecNPM(dir, all);
}

Result<void> Workstation::ExecNPMExec(std::string_view dir, std::string_view bin,
                                      const std::vector<std::string>& args) {
  return ExecNPM(dir, npmExecArgs(bin, args));
}

}  // namespace vel::bootstrap
