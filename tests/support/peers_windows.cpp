#include <cstdlib>
#include <system_error>

#include "support/peers.h"

namespace vel::support {

// Entries with a drive or a UNC root only; the program's file is name.exe.
std::string LookPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string dirs = path != nullptr ? path : "";
  for (std::size_t start = 0; start <= dirs.size();) {
    std::size_t end = dirs.find(';', start);
    if (end == std::string::npos) end = dirs.size();
    std::filesystem::path dir(dirs.substr(start, end - start));
    std::error_code ec;
    if (dir.is_absolute() && std::filesystem::is_regular_file(dir / (name + ".exe"), ec)) {
      return (dir / (name + ".exe")).string();
    }
    start = end + 1;
  }
  return {};
}

}  // namespace vel::support
