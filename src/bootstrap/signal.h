// Ending a process by id, for the port guard.
#pragma once

#include "core/error.h"

namespace vel::bootstrap {

// Ends the process at once (SIGKILL; TerminateProcess on Windows).
Result<void> KillProcess(long pid);

}  // namespace vel::bootstrap
