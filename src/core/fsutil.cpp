/*
 * Computes the user's configuration, cache, home and temporary folders from a DirEnv snapshot of
 * environment variables, using the Windows or XDG rules according to a flag, not according to the
 * build. DirEnvOf fills the snapshot, either from a lookup function or from a Context, and the
 * *DirFor functions read only that struct. StaleTemps and RemoveStaleTemps find the leftovers of
 * atomic writes by their name prefix. FollowLinks resolves the links of the last element through
 * RealFiles.
 */
#include "core/fsutil.h"

#include "core/context.h"
#include "core/fileview.h"
#include "core/filepath.h"
#include "core/format.h"
#include "platform/platform.h"

namespace vel::core {
namespace {

// On Windows, a path is absolute when it has a drive letter followed by a separator ("C:\dir",
// "C:/dir") or a leading "\\"; "C:dir" and "\dir" are not absolute. On Unix, a path is absolute
// when it has a leading '/'.
bool IsAbs(const std::string& p, bool windows) {
  if (windows) {
    return (p.size() >= 3 && p[1] == ':' && (p[2] == '\\' || p[2] == '/')) || p.starts_with("\\\\");
  }
  return !p.empty() && p[0] == '/';
}

// A separator is added only when a does not already end in one, and an empty a gives b alone; for
// example, ("/home/u", ".config") gives "/home/u/.config".
std::string Join(const std::string& a, std::string_view b, bool windows) {
  char sep = windows ? '\\' : '/';
  if (a.empty()) return std::string(b);
  if (a.back() == '/' || (windows && a.back() == '\\')) return a + std::string(b);
  return a + sep + std::string(b);
}

}  // namespace

DirEnv DirEnvOf(const EnvLookup& lookupEnv, bool windows) {
  auto get = [&](std::string_view name) { return lookupEnv(name).value_or(""); };
  DirEnv e;
  e.windows = windows;
  e.home = get("HOME");
  e.xdgConfigHome = get("XDG_CONFIG_HOME");
  e.xdgCacheHome = get("XDG_CACHE_HOME");
  e.appData = get("APPDATA");
  e.localAppData = get("LOCALAPPDATA");
  e.userProfile = get("USERPROFILE");
  // Windows looks at TMP, then TEMP (then the profile folder, in TempDirFor).
  e.tmpdir = get(windows ? "TMP" : "TMPDIR");
  if (windows && e.tmpdir.empty()) e.tmpdir = get("TEMP");
  return e;
}

DirEnv DirEnvOf(const Context& ctx) { return DirEnvOf(ctx.lookupEnv, platform::IsWindows()); }

Result<std::string> UserConfigDirFor(const DirEnv& env) {
  if (env.windows) {
    if (env.appData.empty()) return Fail("%AppData% is not defined");
    return env.appData;
  }
  if (!env.xdgConfigHome.empty()) {
    // A relative XDG_CONFIG_HOME is an error, not a reason to fall back to HOME; an empty one
    // counts as unset.
    if (!IsAbs(env.xdgConfigHome, false)) return Fail("path in $XDG_CONFIG_HOME is relative");
    return env.xdgConfigHome;
  }
  if (env.home.empty()) return Fail("neither $XDG_CONFIG_HOME nor $HOME are defined");
  return Join(env.home, ".config", false);
}

Result<std::string> UserCacheDirFor(const DirEnv& env) {
  if (env.windows) {
    if (env.localAppData.empty()) return Fail("%LocalAppData% is not defined");
    return env.localAppData;
  }
  if (!env.xdgCacheHome.empty()) {
    if (!IsAbs(env.xdgCacheHome, false)) return Fail("path in $XDG_CACHE_HOME is relative");
    return env.xdgCacheHome;
  }
  if (env.home.empty()) return Fail("neither $XDG_CACHE_HOME nor $HOME are defined");
  return Join(env.home, ".cache", false);
}

Result<std::string> UserHomeDirFor(const DirEnv& env) {
  std::string home = env.windows ? env.userProfile : env.home;
  if (home.empty()) return Fail(env.windows ? "%userprofile% is not defined" : "$HOME is not defined");
  return home;
}

std::string TempDirFor(const DirEnv& env) {
  if (!env.tmpdir.empty()) return env.tmpdir;
  if (env.windows && !env.userProfile.empty()) return env.userProfile;
  return env.windows ? "C:\\Windows\\Temp" : "/tmp";
}

std::string JoinPath(std::string_view a, std::string_view b) { return JoinPaths(HostPathStyle(), {a, b}); }
std::string BaseName(std::string_view path) { return PathBase(HostPathStyle(), path); }
std::string DirName(std::string_view path) { return ParentPath(HostPathStyle(), path); }


std::vector<std::string> StaleTemps(const std::string& path) {
  // For the file "a/b.json", the temporaries are named ".b.json.tmp-..." and sit in "a". Names are
  // matched by this prefix, and folders are skipped.
  const std::string prefix = "." + BaseName(path) + kAtomicTempInfix;
  std::vector<std::string> names;
  auto entries = RealFiles().ReadDir(DirName(path));
  // A folder that cannot be read yields no names rather than an error.
  if (!entries) return names;
  for (const auto& e : *entries) {
    if (!e.isDir && e.name.starts_with(prefix)) names.push_back(e.name);
  }
  return names;
}

void RemoveStaleTemps(const std::string& path) {
  const std::string dir = DirName(path);
  // The result of each removal is ignored, so one file that fails to go does not stop the rest.
  for (const std::string& name : StaleTemps(path)) (void)RemoveFile(JoinPath(dir, name));
}

const char* FileKindName(FileKind kind) {
  switch (kind) {
    case FileKind::Missing:
      return "nothing";
    case FileKind::Regular:
      return "regular file";
    case FileKind::Folder:
      return "folder";
    case FileKind::Device:
      return "device";
    case FileKind::Pipe:
      return "named pipe";
    case FileKind::Other:
      break;
  }
  return "special file";
}

Result<std::string> FollowLinks(const std::string& path) {
  std::string p = path;
  // The system's own limit on links in one lookup.
  for (int hops = 0; hops < 40; ++hops) {
    auto target = RealFiles().ReadLink(p);
    // ReadLink fails for anything that is not a link, including a missing path. So the result is
    // the first path that is not a link, or the target of a dangling link.
    if (!target) return p;
    // A relative target is resolved against the folder of the link itself, not the working folder;
    // for example, a link "d/l" to "x" leads to "d/x".
    p = IsAbs(*target, platform::IsWindows()) ? *target : JoinPath(DirName(p), *target);
  }
  return Fail(Sprintf("open %s: too many levels of symbolic links", path));
}

}  // namespace vel::core
