// The machine's host name on POSIX systems.
#include <unistd.h>

#include <cerrno>

#include "projectclone/internal.h"

namespace vel::projectclone::internal {

::vel::Result<std::string> Hostname() {
  char buf[256] = {};
  if (::gethostname(buf, sizeof buf - 1) != 0) return Fail(core::ErrnoText(errno));
  return std::string(buf);
}

}  // namespace vel::projectclone::internal
