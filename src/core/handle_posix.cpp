#include <unistd.h>

#include <cerrno>

#include "core/handle.h"

namespace vel::core {

// A close that fails still frees the descriptor (EINTR included, on Linux),
// so it is never tried twice.
int FdTraits::Close(Native fd) { return ::close(fd) == 0 ? 0 : errno; }

}  // namespace vel::core
