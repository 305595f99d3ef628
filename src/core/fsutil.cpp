#include "core/fsutil.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/context.h"
#include "core/format.h"
#include "platform/platform.h"

namespace vel::core {
namespace {

Error ErrnoError(std::string_view op, const std::string& path, int err) {
  Error e(Sprintf("%s %s: %s", std::string(op), path, ErrnoText(err)));
  if (err == ENOENT) e.WithCode(kNotExist);
  return e;
}

bool IsAbs(const std::string& p, bool windows) {
  if (windows) {
    return (p.size() >= 3 && p[1] == ':' && (p[2] == '\\' || p[2] == '/')) || p.starts_with("\\\\");
  }
  return !p.empty() && p[0] == '/';
}

std::string Join(const std::string& a, std::string_view b, bool windows) {
  char sep = windows ? '\\' : '/';
  if (a.empty()) return std::string(b);
  if (a.back() == '/' || (windows && a.back() == '\\')) return a + std::string(b);
  return a + sep + std::string(b);
}

}  // namespace

DirEnv CurrentDirEnv() {
  const Context& c = Current();
  DirEnv e;
  e.windows = platform::IsWindows();
  e.home = c.Getenv("HOME");
  e.xdgConfigHome = c.Getenv("XDG_CONFIG_HOME");
  e.xdgCacheHome = c.Getenv("XDG_CACHE_HOME");
  e.appData = c.Getenv("APPDATA");
  e.localAppData = c.Getenv("LOCALAPPDATA");
  e.userProfile = c.Getenv("USERPROFILE");
  e.tmpdir = c.Getenv(platform::IsWindows() ? "TMP" : "TMPDIR");
  return e;
}

Result<std::string> UserConfigDirFor(const DirEnv& env) {
  if (env.windows) {
    if (env.appData.empty()) return Fail("%AppData% is not defined");
    return env.appData;
  }
  if (!env.xdgConfigHome.empty()) {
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

Result<std::string> UserConfigDir() { return UserConfigDirFor(CurrentDirEnv()); }
Result<std::string> UserCacheDir() { return UserCacheDirFor(CurrentDirEnv()); }

Result<std::string> UserHomeDir() {
  DirEnv env = CurrentDirEnv();
  std::string home = env.windows ? env.userProfile : env.home;
  if (home.empty()) return Fail(env.windows ? "%userprofile% is not defined" : "$HOME is not defined");
  return home;
}

std::string TempDir() {
  DirEnv env = CurrentDirEnv();
  if (!env.tmpdir.empty()) return env.tmpdir;
  return env.windows ? "C:\\Windows\\Temp" : "/tmp";
}

Result<void> MkdirAll(const std::string& path, mode_t mode) {
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return Fail(Sprintf("mkdir %s: not a directory", path));
  }
  std::string parent = DirName(path);
  if (!parent.empty() && parent != path && parent != "." && parent != "/") {
    auto r = MkdirAll(parent, mode);
    if (!r) return r;
  }
  if (::mkdir(path.c_str(), mode) != 0 && errno != EEXIST) return Fail(ErrnoError("mkdir", path, errno));
  // The umask narrows the create mode; the folder must have exactly this mode.
  ::chmod(path.c_str(), mode);
  return {};
}

Result<std::string> ReadFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Fail(ErrnoError("open", path, errno));
  std::string data;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      return Fail(ErrnoError("read", path, err));
    }
    if (n == 0) break;
    data.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return data;
}

Result<void> WriteFileAtomic(const std::string& path, std::string_view data, mode_t mode) {
  std::string dir = DirName(path);
  std::string tmpl = JoinPath(dir.empty() ? "." : dir, "." + BaseName(path) + ".tmp-XXXXXX");
  int fd = ::mkstemp(tmpl.data());
  if (fd < 0) return Fail(ErrnoError("open", tmpl, errno));
  auto fail = [&](std::string_view op, int err) -> Result<void> {
    ::close(fd);
    ::unlink(tmpl.c_str());
    return Fail(ErrnoError(op, path, err));
  };
  if (::fchmod(fd, mode) != 0) return fail("chmod", errno);
  std::size_t off = 0;
  while (off < data.size()) {
    ssize_t n = ::write(fd, data.data() + off, data.size() - off);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail("write", errno);
    }
    off += static_cast<std::size_t>(n);
  }
  if (::fsync(fd) != 0) return fail("sync", errno);
  if (::close(fd) != 0) {
    int err = errno;
    ::unlink(tmpl.c_str());
    return Fail(ErrnoError("close", path, err));
  }
  if (::rename(tmpl.c_str(), path.c_str()) != 0) {
    int err = errno;
    ::unlink(tmpl.c_str());
    return Fail(ErrnoError("rename", path, err));
  }
  return {};
}

Result<void> RemoveFile(const std::string& path) {
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return Fail(ErrnoError("remove", path, errno));
  return {};
}

std::string JoinPath(std::string_view a, std::string_view b) { return Join(std::string(a), b, false); }

std::string BaseName(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  auto pos = path.rfind('/');
  return std::string(pos == std::string_view::npos ? path : path.substr(pos + 1));
}

std::string DirName(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  auto pos = path.rfind('/');
  if (pos == std::string_view::npos) return ".";
  if (pos == 0) return "/";
  return std::string(path.substr(0, pos));
}

}  // namespace vel::core
