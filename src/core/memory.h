// Hints to the system about memory, for large buffers.
#pragma once

#include <cstddef>

namespace vel::core {

// Asks for the buffer to be backed by large pages where the system offers
// them, so that writing it the first time takes far fewer page faults. Only a
// hint: nothing changes where it is not followed.
void AdviseLargePages(void* data, std::size_t size);

}  // namespace vel::core
