/*
 * OutFile writes output into a new file that is later moved over its target. Create makes a named
 * file at a given path, and CreateTemp makes a temporary one in a folder. Where O_TMPFILE and
 * /proc allow it, the temporary file stays unnamed until SyncAndClose links it to a name. Calls
 * run Create or CreateTemp, then Write and SetMode, then SyncAndClose, then MoveTo. The fd_,
 * path_, named_ and unnamed_ fields carry the state between calls. While named_ is set, the
 * destructor deletes the file at path_.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

#include "core/format.h"
#include "core/fsutil.h"
#include "core/outfile.h"

namespace vel::core {
namespace {

// Every failure in this file reads "<op> <path>: <errno text>"; the caller passes errno in as err.
Error OpError(std::string_view op, const std::string& path, int err) {
  return Error(Sprintf("%s %s: %s", std::string(op), path, ErrnoText(err)));
}

}  // namespace

// named_ is set from creation or linking until MoveTo succeeds, so a file never moved into place
// is removed; an unnamed O_TMPFILE file disappears with its descriptor.
OutFile::~OutFile() {
  fd_.Reset();
  if (named_) ::unlink(path_.c_str());
}

Result<void> OutFile::Create(const std::string& path, bool exclusive) {
  // Without exclusive, an old file is removed first and a missing one (ENOENT) is fine. O_EXCL
  // then still fails if the name reappears, O_NOFOLLOW refuses a final symlink, and 0600 leaves
  // the file to the user.
  if (!exclusive && ::unlink(path.c_str()) != 0 && errno != ENOENT) return Fail(OpError("remove", Shown(path), errno));
  Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!fd) {
    Error e = OpError("open", Shown(path), errno);
    // EEXIST is tagged kExists so callers can tell a taken name from other open failures.
    if (errno == EEXIST) e.WithCode(kExists);
    return Fail(e);
  }
  fd_ = std::move(fd);
  path_ = path;
  named_ = true;
  return {};
}

Result<void> OutFile::CreateTemp(const std::string& dir, std::string_view prefix) {
#if defined(O_TMPFILE)
  // Naming the file later goes through /proc; without it the file is named now.
  if (::access("/proc/self/fd", X_OK) == 0) {
    // The file has no name yet; path_ only records the name GiveName will try first.
    Fd fd(::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
    if (fd) {
      fd_ = std::move(fd);
      path_ = JoinPath(dir, std::string(prefix) + TempNameSuffix());
      unnamed_ = true;
      return {};
    }
    // Not every file system has unnamed files: fall back to a named one.
  }
#endif
  return CreateNamedTemp(dir, prefix);
}

// The unnamed file is made visible by linking /proc/self/fd/N to path_. On EEXIST, a new random
// suffix replaces the last kTempSuffixLen bytes of the base name and the link is retried, up to
// 100 tries. Any other error stops at once.
Result<void> OutFile::GiveName() {
  const std::string self = "/proc/self/fd/" + std::to_string(fd_.Get());
  const std::string dir = DirName(path_);
  const std::string base = BaseName(path_);
  const std::string prefix = base.substr(0, base.size() - kTempSuffixLen);
  for (int attempt = 0; attempt < 100; ++attempt) {
    if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, path_.c_str(), AT_SYMLINK_FOLLOW) == 0) {
      unnamed_ = false;
      named_ = true;
      return {};
    }
    if (errno != EEXIST) return Fail(OpError("link", Shown(path_), errno));
    path_ = JoinPath(dir, prefix + TempNameSuffix());
  }
  return Fail(OpError("link", Shown(path_), EEXIST));
}

// A short write moves the view past the bytes taken and loops, and EINTR retries, so either all
// bytes are written or an error is returned.
Result<void> OutFile::Write(std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd_.Get(), data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Fail(OpError("write", Shown(path_), errno));
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

Result<void> OutFile::SetMode(unsigned mode) {
  if (::fchmod(fd_.Get(), static_cast<mode_t>(mode)) != 0) return Fail(OpError("chmod", Shown(path_), errno));
  return {};
}

Result<void> OutFile::SyncAndClose() {
  // fsync runs before the file is linked or closed, so the data is on disk before the file gets
  // its final name.
  if (::fsync(fd_.Get()) != 0) {
    int err = errno;
    fd_.Reset();
    return Fail(OpError("sync", Shown(path_), err));
  }
  // Named only now, right before it is moved into place.
  if (unnamed_) {
    if (auto r = GiveName(); !r) {
      // The descriptor is dropped, but named_ is unchanged, so the destructor still removes a file
      // that already has a name.
      fd_.Reset();
      return r;
    }
  }
  // A close error is reported, not ignored, because the data may not have reached the file.
  if (int err = fd_.Close(); err != 0) return Fail(OpError("close", Shown(path_), err));
  return {};
}

Result<void> OutFile::MoveTo(const std::string& target) {
  if (::rename(path_.c_str(), target.c_str()) != 0) {
    const std::string reason = ErrnoText(errno);
    if (!shown_.empty()) return Fail(Error(Sprintf("replace %s: %s", shown_, reason)));
    return Fail(Error(Sprintf("rename %s %s: %s", path_, target, reason)));
  }
  // After rename, path_ no longer names a file, but the target does; clearing named_ stops the
  // destructor from deleting anything there.
  named_ = false;
  return {};
}

}  // namespace vel::core
