#include <windows.h>

#include "bootstrap/signal.h"
#include "core/format.h"

namespace vel::bootstrap {

Result<void> KillProcess(long pid) {
  if (pid <= 0) return Fail(Sprintf("invalid pid %d", pid));
  HANDLE p = OpenProcess(PROCESS_TERMINATE, FALSE, static_cast<DWORD>(pid));
  if (p == nullptr) return Fail(Sprintf("open process %d: error %d", pid, static_cast<long>(GetLastError())));
  BOOL ok = TerminateProcess(p, 1);
  DWORD err = GetLastError();
  CloseHandle(p);
  if (!ok) return Fail(Sprintf("terminate process %d: error %d", pid, static_cast<long>(err)));
  return {};
}

}  // namespace vel::bootstrap
