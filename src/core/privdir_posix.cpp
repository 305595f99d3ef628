// Private folders on POSIX: mode 0700, owned by the effective user, in a
// parent where no one else can rename them. The checks run on an open handle
// of the folder (opened without following a link), so what is checked is what
// gets closed.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "core/filepath.h"
#include "core/format.h"
#include "core/fspath.h"
#include "core/handle.h"
#include "core/privdir.h"

namespace vel::core {
namespace {

// The parent as it is reached (the temporary folder may be a link to one);
// one that cannot be looked at is left to the step that makes the folder,
// which reports it.
Result<void> checkParent(const std::string& parent) {
  struct stat st {};
  if (::stat(parent.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return {};
  if (auto problem = SharedParentProblem(static_cast<unsigned>(st.st_mode)); !problem.empty()) {
    return Fail(Sprintf("refusing %s: %s", parent, problem));
  }
  return {};
}

}  // namespace

Result<std::string> MakePrivateDir(const std::string& parent, std::string_view prefix) {
  if (auto r = checkParent(parent); !r) return Fail(r.error());
  std::string pattern = JoinPaths(PathStyle::Unix, {parent, std::string(prefix) + "XXXXXX"});
  if (::mkdtemp(pattern.data()) == nullptr) {
    int err = errno;
    return Fail(Sprintf("mkdirtemp %s: %s", pattern, ErrnoText(err)));
  }
  return pattern;
}

Result<void> EnsurePrivateDir(const std::string& path) {
  auto refuse = [&](std::string_view reason) { return Fail(Sprintf("refusing %s: %s", path, reason)); };
  if (auto r = checkParent(ParentPath(PathStyle::Unix, path)); !r) return r;
  if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
    int err = errno;
    return Fail(Sprintf("mkdir %s: %s", path, ErrnoText(err)));
  }
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    int err = errno;
    return Fail(Sprintf("lstat %s: %s", path, ErrnoText(err)));
  }
  if (S_ISLNK(st.st_mode)) return refuse("it is a symbolic link");
  if (!S_ISDIR(st.st_mode)) return refuse("it is not a folder");
  Fd fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) {
    int err = errno;
    return refuse(ErrnoText(err));
  }
  if (::fstat(fd.Get(), &st) != 0) {
    int err = errno;
    return Fail(Sprintf("fstat %s: %s", path, ErrnoText(err)));
  }
  if (!S_ISDIR(st.st_mode)) return refuse("it is not a folder");
  if (st.st_uid != ::geteuid()) return refuse(Sprintf("it belongs to another user (uid %d)", st.st_uid));
  if ((st.st_mode & 022) != 0) {
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
    return refuse(Sprintf("other users can write to it (mode %s)", mode));
  }
  // A new folder lost bits to the umask; an older one may be open to reading.
  if ((st.st_mode & 07777) != 0700 && ::fchmod(fd.Get(), 0700) != 0) {
    int err = errno;
    return Fail(Sprintf("chmod %s: %s", path, ErrnoText(err)));
  }
  return {};
}

std::string PerUserName(std::string_view name) { return Sprintf("%s-%d", name, ::geteuid()); }

void RemoveTree(const std::string& path) {
  std::error_code ec;
  std::filesystem::remove_all(FsPath(path), ec);
}

}  // namespace vel::core
