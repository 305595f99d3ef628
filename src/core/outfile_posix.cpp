#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "core/format.h"
#include "core/outfile.h"

namespace vel::core {
namespace {

Error OpError(std::string_view op, const std::string& path, int err) {
  return Error(Sprintf("%s %s: %s", std::string(op), path, ErrnoText(err)));
}

}  // namespace

OutFile::~OutFile() {
  Close();
  if (!path_.empty()) ::unlink(path_.c_str());
}

void OutFile::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

Result<void> OutFile::Create(const std::string& path, bool exclusive) {
  if (!exclusive && ::unlink(path.c_str()) != 0 && errno != ENOENT) return Fail(OpError("remove", path, errno));
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    Error e = OpError("open", path, errno);
    if (errno == EEXIST) e.WithCode(kExists);
    return Fail(e);
  }
  fd_ = fd;
  path_ = path;
  return {};
}

Result<void> OutFile::Write(std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd_, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Fail(OpError("write", path_, errno));
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

Result<void> OutFile::SetMode(unsigned mode) {
  if (::fchmod(fd_, static_cast<mode_t>(mode)) != 0) return Fail(OpError("chmod", path_, errno));
  return {};
}

Result<void> OutFile::SyncAndClose() {
  int fd = fd_;
  fd_ = -1;
  bool synced = ::fsync(fd) == 0;
  int syncErr = errno;
  bool closed = ::close(fd) == 0;
  if (!synced) return Fail(OpError("sync", path_, syncErr));
  if (!closed) return Fail(OpError("close", path_, errno));
  return {};
}

Result<void> OutFile::MoveTo(const std::string& target) {
  if (::rename(path_.c_str(), target.c_str()) != 0) {
    return Fail(Error(Sprintf("rename %s %s: %s", path_, target, ErrnoText(errno))));
  }
  path_.clear();
  return {};
}

}  // namespace vel::core
