#include "cmd/workstation.h"

#include "bootstrap/bootstrap.h"
#include "core/fileview.h"
#include "executil/environment.h"
#include "platform/platform.h"

namespace vel::cmd {

executil::Host workstationHost(const Deps& deps) {
  return executil::Host(deps.runner, executil::Environment::Of(deps.ctx), deps.ctx.Files(), platform::Name(),
                        deps.ctx);
}

Result<void> endOnWorkstationError(Result<void> r) {
  if (!r && (r.error().Is(bootstrap::kFatal) || executil::FailedChildStatus(r.error()))) dieOn(r.error());
  return r;
}

}  // namespace vel::cmd
