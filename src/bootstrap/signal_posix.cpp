/*
 * Ends a process by id with SIGKILL, rejecting ids of zero or below first, since kill would treat
 * them as process groups.
 */
#include <cerrno>
#include <csignal>
#include <cstring>
#include <sys/types.h>

#include "bootstrap/signal.h"
#include "core/format.h"

namespace vel::bootstrap {

Result<void> KillProcess(long pid) {
  if (pid <= 0) return Fail(Sprintf("invalid pid %d", pid));
  if (::kill(static_cast<pid_t>(pid), SIGKILL) != 0) return Fail(Sprintf("kill %d: %s", pid, core::ErrnoText(errno)));
  return {};
}

}  // namespace vel::bootstrap
