// The owners of what a stopped run leaves on POSIX: processes and folders.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <fstream>
#include <string>

#include "core/format.h"
#include "core/fspath.h"
#include "secrets/sops_internal.h"

namespace vel::secrets::internal {

long long CurrentPid() { return static_cast<long long>(::getpid()); }

bool ProcessGone(long long pid) {
  if (pid <= 0 || pid != static_cast<long long>(static_cast<pid_t>(pid))) return true;
  if (::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) return true;
#if defined(__linux__)
  // A process that has ended but was not yet reaped still answers kill.
  std::ifstream stat(core::FsPath("/proc/" + std::to_string(pid) + "/stat"));
  std::string line;
  if (std::getline(stat, line)) {
    auto close = line.rfind(')');
    if (close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z') return true;
  }
#endif
  return false;
}

Result<void> CheckOwnFolder(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return Fail(Sprintf("%s: %s", path, core::ErrnoText(errno)));
  if (S_ISLNK(st.st_mode)) return Fail(Sprintf("%s is a symbolic link", path));
  if (!S_ISDIR(st.st_mode)) return Fail(Sprintf("%s is not a folder", path));
  if (st.st_uid != ::geteuid()) return Fail(Sprintf("%s belongs to another user", path));
  if ((st.st_mode & 022) != 0) return Fail(Sprintf("%s can be written by other users", path));
  return {};
}

}  // namespace vel::secrets::internal
