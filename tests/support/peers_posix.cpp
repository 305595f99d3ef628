/*
 * Walks the colon-separated PATH entries in order and gives the first candidate the test may
 * execute (access X_OK).
 */
#include <unistd.h>

#include <cstdlib>

#include "support/peers.h"

namespace vel::support {

std::string LookPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string dirs = path != nullptr ? path : "";
  for (std::size_t start = 0; start <= dirs.size();) {
    std::size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    std::string dir = dirs.substr(start, end - start);
    // Empty and relative entries are skipped, so PATH "::/bin" tries only /bin/name.
    if (!dir.empty() && dir.front() == '/') {
      std::string candidate = dir + "/" + name;
      if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    start = end + 1;
  }
  return {};
}

}  // namespace vel::support
