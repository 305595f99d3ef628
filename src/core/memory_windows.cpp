#include "core/memory.h"

namespace vel::core {

// Large pages need a privilege that ordinary accounts lack: no hint here.
void AdviseLargePages(void*, std::size_t) {}

}  // namespace vel::core
