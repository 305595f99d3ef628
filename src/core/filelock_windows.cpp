#include <windows.h>


#include "core/filelock.h"
#include "core/format.h"
#include "core/wintext.h"

namespace vel::core {
namespace {

std::string LockErrorText() { return LowerErrorText(win::ErrorText(GetLastError())); }

HANDLE ToHandle(long long bits) { return reinterpret_cast<HANDLE>(static_cast<intptr_t>(bits)); }

}  // namespace

Result<FileLock> FileLock::Acquire(const std::string& path) {
  HANDLE h = CreateFileW(win::Wide(path).c_str(), GENERIC_READ | GENERIC_WRITE,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return Fail(Sprintf("lock %s: %s", path, LockErrorText()));
  // The lock belongs to the handle, so two handles in one process exclude each other too.
  OVERLAPPED whole{};
  if (!LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK, 0, MAXDWORD, MAXDWORD, &whole)) {
    std::string reason = LockErrorText();
    CloseHandle(h);
    return Fail(Sprintf("lock %s: %s", path, reason));
  }
  FileLock lock;
  lock.handle_ = static_cast<long long>(reinterpret_cast<intptr_t>(h));
  return lock;
}

void FileLock::Release() {
  if (handle_ == kNone) return;
  HANDLE h = ToHandle(handle_);
  OVERLAPPED whole{};
  UnlockFileEx(h, 0, MAXDWORD, MAXDWORD, &whole);
  CloseHandle(h);
  handle_ = kNone;
}

}  // namespace vel::core
