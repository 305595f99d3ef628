#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

#include "core/filelock.h"
#include "core/format.h"

namespace vel::core {

Result<FileLock> FileLock::Acquire(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return Fail(Sprintf("lock %s: %s", path, ErrnoText(errno)));
  // flock belongs to the open file, so two opens in one process exclude each other too.
  while (::flock(fd, LOCK_EX) != 0) {
    if (errno == EINTR) continue;
    int err = errno;
    ::close(fd);
    return Fail(Sprintf("lock %s: %s", path, ErrnoText(err)));
  }
  FileLock lock;
  lock.handle_ = fd;
  return lock;
}

void FileLock::Release() {
  if (handle_ == kNone) return;
  ::close(static_cast<int>(handle_));  // closing drops the lock
  handle_ = kNone;
}

}  // namespace vel::core
