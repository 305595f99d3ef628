/*
 * Builds the host that workstation commands run on from the command's dependencies, and decides
 * which errors end the command at once instead of being returned.
 */
#include "cmd/workstation.h"

#include "bootstrap/bootstrap.h"
#include "core/fileview.h"
#include "executil/environment.h"
#include "platform/platform.h"

namespace vel::cmd {

executil::Host workstationHost(const Deps& deps) {
  executil::Host h(deps.runner, executil::Environment::Of(deps.ctx), deps.ctx.Files(), platform::Name(), deps.ctx);
  h.SetDownloads({deps.transport, deps.errIsTerminal, deps.ctx.now});
  return h;
}

Result<void> endOnWorkstationError(Result<void> r) {
  // Only errors marked bootstrap::kFatal anywhere in their chain, or carrying a failed child's
  // status, end the command here; any other error goes back to the caller.
  if (!r && (r.error().Is(bootstrap::kFatal) || executil::FailedChildStatus(r.error()))) dieOn(r.error());
  return r;
}

}  // namespace vel::cmd
