// The shared pre-commit hook for the repositories of a cloned project.
#include "projectclone/internal.h"

namespace vel::projectclone::internal {

const HooksPathFunc& DefaultHooksPath() {
  static const HooksPathFunc f = [](const std::string&) -> ::vel::Result<void> {
    return Fail("the shared pre-commit hook is not available in this build");
  };
  return f;
}

}  // namespace vel::projectclone::internal
