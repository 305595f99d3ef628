// The file calls of the POSIX systems.
#include <cerrno>
#include <climits>
#include <limits>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "core/format.h"
#include "core/fsutil.h"
#include "core/handle.h"
#include "core/outfile.h"

namespace vel::core {
namespace {

// Builds an "op path: text" error. Only ENOENT gets the kNotExist code, so callers can tell a
// missing file from other failures.
Error ErrnoError(std::string_view op, const std::string& path, int err) {
  Error e(Sprintf("%s %s: %s", std::string(op), path, ErrnoText(err)));
  if (err == ENOENT) e.WithCode(kNotExist);
  return e;
}

}  // namespace

Result<void> MkdirAll(const std::string& path, FileMode mode) {
  struct stat st {};
  // A path that already exists is never changed: a folder succeeds at once, and anything else
  // fails without mkdir being tried.
  if (::stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return Fail(Sprintf("mkdir %s: not a directory", path));
  }
  std::string parent = DirName(path);
  // Recursion ends at an empty, ".", "/" or unchanged parent. For "a/b/c", "a" is made first, then
  // "a/b", then "a/b/c".
  if (!parent.empty() && parent != path && parent != "." && parent != "/") {
    auto r = MkdirAll(parent, mode);
    if (!r) return r;
  }
  // EEXIST is accepted because the folder may appear between the stat above and this call.
  if (::mkdir(path.c_str(), static_cast<mode_t>(mode)) != 0 && errno != EEXIST) return Fail(ErrnoError("mkdir", path, errno));
  // The umask narrows the create mode; the folder must have exactly this mode.
  ::chmod(path.c_str(), static_cast<mode_t>(mode));
  return {};
}

namespace {

// Reads fd to its end; more than `limit` bytes fail, also when the file
// grows while it is read.
Result<std::string> ReadAll(const Fd& fd, const std::string& path, std::size_t limit) {
  // The caller owns fd and keeps it open.
  std::string data;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd.Get(), buf, sizeof buf);
    if (n < 0) {
      // A read interrupted by a signal is simply tried again.
      if (errno == EINTR) continue;
      return Fail(ErrnoError("read", path, errno));
    }
    if (n == 0) break;
    // The check comes before the append, so nothing beyond the limit is kept. With limit 10 and
    // reads of 8 then 4 bytes, the second read fails at 12 > 10.
    if (data.size() + static_cast<std::size_t>(n) > limit) {
      return Fail(Sprintf("read %s: larger than %d bytes", path, limit));
    }
    data.append(buf, static_cast<std::size_t>(n));
  }
  return data;
}

}  // namespace

Result<std::string> ReadFile(const std::string& path) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return Fail(ErrnoError("open", path, errno));
  // The limit is the largest size_t, so only memory bounds the result.
  return ReadAll(fd, path, std::numeric_limits<std::size_t>::max());
}

Result<std::string> ReadRegularFile(const std::string& path, std::size_t limit) {
  // Non-blocking, so that opening a FIFO does not wait for a writer.
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (!fd) return Fail(ErrnoError("open", path, errno));
  struct stat st {};
  // fstat on the open descriptor checks the very object that was opened, not whatever the name
  // points to later.
  if (::fstat(fd.Get(), &st) != 0) return Fail(ErrnoError("read", path, errno));
  // Only regular files are read. O_NONBLOCK has no effect on reads of a regular file.
  if (!S_ISREG(st.st_mode)) return Fail(Sprintf("read %s: not a regular file", path));
  return ReadAll(fd, path, limit);
}

Result<void> WriteFileAtomic(const std::string& path, std::string_view data, FileMode mode) {
  std::string dir = DirName(path);
  // An unnamed file where the system has them: a kill while writing leaves nothing.
  OutFile temp;
  // ShowAs comes before CreateTemp so that every error names path rather than the temporary file.
  temp.ShowAs(path);
  // The temporary file sits in path's own folder, or "." when DirName is empty, so the final move
  // stays within one file system. Each failing step returns early, and OutFile removes what it
  // created.
  if (auto r = temp.CreateTemp(dir.empty() ? "." : dir, "." + BaseName(path) + kAtomicTempInfix); !r) return r;
  if (auto r = temp.SetMode(mode); !r) return r;
  if (auto r = temp.Write(data); !r) return r;
  if (auto r = temp.SyncAndClose(); !r) return r;
  return temp.MoveTo(path);
}

Result<FileKind> KindOf(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    // A missing path is a result, not an error. stat follows links, so a dangling link also
    // reports Missing.
    if (errno == ENOENT) return FileKind::Missing;
    return Fail(ErrnoError("stat", path, errno));
  }
  if (S_ISREG(st.st_mode)) return FileKind::Regular;
  if (S_ISDIR(st.st_mode)) return FileKind::Folder;
  if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) return FileKind::Device;
  if (S_ISFIFO(st.st_mode)) return FileKind::Pipe;
  return FileKind::Other;
}

Result<void> RenameFile(const std::string& from, const std::string& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) {
    // Unlike ErrnoError, this error carries no kNotExist code.
    return Fail(Error(Sprintf("rename %s %s: %s", from, to, ErrnoText(errno))));
  }
  return {};
}

Result<void> WriteFileWhole(const std::string& path, std::string_view data, FileMode mode, AtLink links) {
  struct stat st {};
  // With Follow, stat describes what a link leads to; otherwise lstat describes the link itself.
  const bool found = (links == AtLink::Follow ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st)) == 0;
  if (found && S_ISDIR(st.st_mode)) return Fail(ErrnoError("open", path, EISDIR));
  // An existing FIFO, device or socket is written in place, since replacing it by rename would
  // drop the special file.
  if (found && !S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode)) return WriteFile(path, data, mode);
  std::string target = path;
  if (links == AtLink::Follow) {
    // The atomic write replaces the final target, so the links leading to it stay.
    auto followed = FollowLinks(path);
    if (!followed) return Fail(followed.error());
    target = std::move(*followed);
  }
  // An existing regular file keeps its permission bits. For example, st_mode 0100644 & 0777 gives
  // 0644. A new file, or a link seen by lstat, takes mode.
  const bool keepMode = found && S_ISREG(st.st_mode);
  return WriteFileAtomic(target, data, keepMode ? static_cast<FileMode>(st.st_mode & 0777) : mode);
}

Result<void> RemoveFile(const std::string& path) {
  // A file that is already gone counts as removed, so removing it twice succeeds.
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return Fail(ErrnoError("remove", path, errno));
  return {};
}

Result<void> WriteFile(const std::string& path, std::string_view data, FileMode mode) {
  bool created = true;
  // O_EXCL tells whether this call created the file. On EEXIST the file is reopened truncated and
  // keeps its own mode.
  Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, static_cast<mode_t>(mode)));
  if (!fd && errno == EEXIST) {
    created = false;
    fd.Reset(::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC));
  }
  if (!fd) return Fail(ErrnoError("open", path, errno));
  // The umask narrows the create mode.
  if (created) (void)::fchmod(fd.Get(), static_cast<mode_t>(mode));
  std::size_t done = 0;
  while (done < data.size()) {
    // write may take fewer bytes than asked, so each call continues from done.
    ssize_t n = ::write(fd.Get(), data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(ErrnoError("write", path, errno));
    }
    done += static_cast<std::size_t>(n);
  }
  // A write error can surface only at close, so close's result is reported.
  if (int err = fd.Close(); err != 0) return Fail(ErrnoError("close", path, err));
  return {};
}

Result<std::string> Getwd() {
  // Starts at PATH_MAX and doubles on ERANGE, for example 4096 then 8192. Any other error fails.
  std::vector<char> buf(PATH_MAX);
  while (::getcwd(buf.data(), buf.size()) == nullptr) {
    if (errno != ERANGE) return Fail(std::string(kGetwdFailed) + ErrnoText(errno));
    buf.resize(buf.size() * 2);
  }
  return std::string(buf.data());
}

}  // namespace vel::core
