// What the workstation commands share: the host they run on, made from the
// command's dependencies, and the way their errors end the command.
#pragma once

#include "cmd/handler.h"
#include "executil/host.h"

namespace vel::cmd {

// The machine as the command's dependencies show it: their environment and
// runner, the real file system, this system's rules.
executil::Host workstationHost(const Deps& deps);

// Errors that end the tool on their own (a missing required tool, a refused
// question, a child that failed with its status) end the command here; any
// other error is returned for the parser to report.
Result<void> endOnWorkstationError(Result<void> r);

}  // namespace vel::cmd
