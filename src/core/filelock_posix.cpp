#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "core/filelock.h"
#include "core/format.h"

namespace vel::core {

Result<FileLock> FileLock::Acquire(const std::string& path) {
  Fd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!fd) return Fail(Sprintf("lock %s: %s", path, ErrnoText(errno)));
  // flock belongs to the open file, so two opens in one process exclude each other too.
  while (::flock(fd.Get(), LOCK_EX) != 0) {
    if (errno == EINTR) continue;
    return Fail(Sprintf("lock %s: %s", path, ErrnoText(errno)));
  }
  FileLock lock;
  lock.handle_ = std::move(fd);
  return lock;
}

// Closing drops the lock.
void FileLock::Release() { handle_.Reset(); }

}  // namespace vel::core
