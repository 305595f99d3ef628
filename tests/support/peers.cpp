/*
 * The tests folder under $VEL_SOURCE_DIR when that is set and not empty, else the built-in
 * VEL_TESTS_DIR.
 */
#include "support/peers.h"

#include <cstdlib>

namespace vel::support {

std::filesystem::path TestsDir() {
  if (const char* src = std::getenv("VEL_SOURCE_DIR"); src != nullptr && *src != '\0') {
    return std::filesystem::path(src) / "tests";
  }
  return VEL_TESTS_DIR;
}

}  // namespace vel::support
