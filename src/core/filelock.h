// An exclusive lock shared by every process of the user, held on a lock file
// (flock on POSIX systems, LockFileEx on Windows). The system drops it when
// the holder ends, however it ends, so a killed process never leaves it taken.
#pragma once

#include <string>
#include <utility>

#include "core/error.h"
#include "core/handle.h"

namespace vel::core {

class FileLock {
 public:
  FileLock() = default;
  ~FileLock() { Release(); }
  FileLock(FileLock&& other) noexcept = default;
  FileLock& operator=(FileLock&& other) noexcept {
    if (this != &other) {
      Release();
      handle_ = std::move(other.handle_);
    }
    return *this;
  }
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

  // Waits until the lock on path (created with mode 0600 when missing) is free.
  // Another holder in the same process also makes it wait.
  static Result<FileLock> Acquire(const std::string& path);

  bool Held() const { return handle_.Valid(); }
  void Release();

 private:
#if defined(_WIN32)
  Handle handle_;
#else
  Fd handle_;
#endif
};

}  // namespace vel::core
