/*
 * Marks the whole 2 MiB pages inside a buffer for huge pages with madvise where MADV_HUGEPAGE is
 * defined, and does nothing elsewhere.
 */
#include "core/memory.h"

#include <sys/mman.h>

#include <cstdint>

namespace vel::core {

void AdviseLargePages(void* data, std::size_t size) {
#ifdef MADV_HUGEPAGE
  // Only the whole large pages inside the buffer.
  constexpr std::uintptr_t kLargePage = std::uintptr_t{2} << 20;
  const auto start = reinterpret_cast<std::uintptr_t>(data);
  // The start is rounded up and the end rounded down. A 5 MiB buffer at 1 MiB gives 2 to 6 MiB,
  // which is two large pages.
  const std::uintptr_t begin = (start + kLargePage - 1) & ~(kLargePage - 1);
  const std::uintptr_t end = (start + size) & ~(kLargePage - 1);
  if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#else
  (void)data;
  (void)size;
#endif
}

}  // namespace vel::core
