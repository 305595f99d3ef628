/*
 * Ends a process by id on Windows by opening it with terminate rights and calling TerminateProcess
 * with exit code 1; each failure reports GetLastError.
 */
#include <windows.h>

#include "bootstrap/signal.h"
#include "core/format.h"
#include "core/handle.h"

namespace vel::bootstrap {

Result<void> KillProcess(long pid) {
  if (pid <= 0) return Fail(Sprintf("invalid pid %d", pid));
  core::Handle p(OpenProcess(PROCESS_TERMINATE, FALSE, static_cast<DWORD>(pid)));
  if (!p) return Fail(Sprintf("open process %d: error %d", pid, static_cast<long>(GetLastError())));
  if (!TerminateProcess(p.Get(), 1)) {
    return Fail(Sprintf("terminate process %d: error %d", pid, static_cast<long>(GetLastError())));
  }
  return {};
}

}  // namespace vel::bootstrap
