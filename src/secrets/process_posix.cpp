// The owners of what a stopped run leaves on POSIX: processes and folders.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <csignal>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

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

namespace {

std::string firstLine(const std::string& file) {
  std::ifstream in(core::FsPath(file));
  std::string line;
  std::getline(in, line);
  return line;
}

// Field 22 of /proc/<pid>/stat: the start in clock ticks since the boot.
std::string startTicks(long long pid) {
  const std::string line = firstLine("/proc/" + std::to_string(pid) + "/stat");
  auto close = line.rfind(')');
  if (close == std::string::npos) return "";
  std::vector<std::string> fields;
  std::size_t at = close + 2;
  while (at < line.size()) {
    std::size_t end = line.find(' ', at);
    if (end == std::string::npos) end = line.size();
    fields.push_back(line.substr(at, end - at));
    at = end + 1;
  }
  return fields.size() > 19 ? fields[19] : "";
}

std::string selfNamespace() {
  char buf[128];
  ssize_t n = ::readlink("/proc/self/ns/pid", buf, sizeof buf);
  return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : "";
}

}  // namespace

ProcessIdentity SelfIdentity() {
  ProcessIdentity id;
  id.pid = CurrentPid();
  id.start = startTicks(id.pid);
  id.boot = firstLine("/proc/sys/kernel/random/boot_id");
  id.ns = selfNamespace();
  return id;
}

std::optional<ProcessIdentity> IdentityOf(long long pid) {
  if (ProcessGone(pid)) return std::nullopt;
  ProcessIdentity id = SelfIdentity();
  id.pid = pid;
  id.start = startTicks(pid);
  return id;
}

OwnerState StateOf(const ProcessIdentity& owner) {
  const ProcessIdentity self = SelfIdentity();
  // The journal outlived a restart of the system: its writer is gone.
  if (!owner.boot.empty() && !self.boot.empty() && owner.boot != self.boot) return OwnerState::Ended;
  // A container sharing the cache: the id names another process here, or none.
  if (owner.ns != self.ns) return OwnerState::Unknown;
  auto now = IdentityOf(owner.pid);
  if (!now) return OwnerState::Ended;
  // Another process took over the id.
  if (!owner.start.empty() && !now->start.empty() && now->start != owner.start) return OwnerState::Ended;
  return OwnerState::Running;
}

bool RunsSince(long long pid, long long writtenAt) {
  if (ProcessGone(pid)) return false;
  const std::string ticks = startTicks(pid);
  long long bootTime = 0;
  std::ifstream stat(core::FsPath("/proc/stat"));
  for (std::string line; std::getline(stat, line);) {
    if (line.starts_with("btime ")) bootTime = std::atoll(line.c_str() + 6);
  }
  const long hz = ::sysconf(_SC_CLK_TCK);
  if (ticks.empty() || bootTime == 0 || hz <= 0) return true;  // cannot tell: taken as the writer
  const long long started = bootTime + std::atoll(ticks.c_str()) / hz;
  return started <= writtenAt + 1;
}

bool IsLinkEntry(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

std::string FileIdentity(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return "";
  std::string id = std::to_string(static_cast<unsigned long long>(st.st_dev)) + ":" +
                   std::to_string(static_cast<unsigned long long>(st.st_ino));
#if defined(__linux__) && defined(STATX_BTIME)
  // An inode number is given out again once its file is gone; its birth time is not.
  struct statx sx {};
  if (::statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BTIME, &sx) == 0 && (sx.stx_mask & STATX_BTIME) != 0) {
    id += ":" + std::to_string(sx.stx_btime.tv_sec) + "." + std::to_string(sx.stx_btime.tv_nsec);
  }
#endif
  return id;
}

std::string RemoveCommand(const std::string& path) {
  std::string quoted = "'";
  for (char c : path) {
    if (c == '\'') {
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  return "rm -- " + quoted + "'";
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
