/*
 * Takes and drops the user-wide file lock on Windows: the file is opened, or created, with full
 * sharing, and its whole range is then locked exclusively with LockFileEx, which waits until the
 * lock is free.
 */
#include <windows.h>

#include <utility>

#include "core/filelock.h"
#include "core/format.h"
#include "core/wintext.h"

namespace vel::core {
namespace {

std::string LockErrorText() { return LowerErrorText(win::ErrorText(GetLastError())); }

}  // namespace

Result<FileLock> FileLock::Acquire(const std::string& path) {
  // OPEN_ALWAYS creates the file when missing; the share flags let other processes open the same
  // file while it is held, so they reach LockFileEx and wait there.
  Handle h(CreateFileW(win::Wide(path).c_str(), GENERIC_READ | GENERIC_WRITE,
                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                       FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!h) return Fail(Sprintf("lock %s: %s", path, LockErrorText()));
  // The lock belongs to the handle, so two handles in one process exclude each other too.
  OVERLAPPED whole{};
  // Both MAXDWORD halves lock the largest range from offset zero (the zeroed OVERLAPPED), whatever
  // the file holds; without LOCKFILE_FAIL_IMMEDIATELY the call blocks.
  if (!LockFileEx(h.Get(), LOCKFILE_EXCLUSIVE_LOCK, 0, MAXDWORD, MAXDWORD, &whole)) {
    return Fail(Sprintf("lock %s: %s", path, LockErrorText()));
  }
  FileLock lock;
  lock.handle_ = std::move(h);
  return lock;
}

// An empty handle returns at once; otherwise the same range is unlocked before the handle closes.
void FileLock::Release() {
  if (!handle_) return;
  OVERLAPPED whole{};
  UnlockFileEx(handle_.Get(), 0, MAXDWORD, MAXDWORD, &whole);
  handle_.Reset();
}

}  // namespace vel::core
