/*
 * Looks up environment variables through the C library's getenv and turns argv into the arguments
 * after the program name.
 */
#include <cstdlib>

#include "core/context.h"

namespace vel::core {

std::optional<std::string> SystemGetenv(std::string_view name) {
  const char* v = std::getenv(std::string(name).c_str());
  if (v == nullptr) return std::nullopt;
  return std::string(v);
}

std::vector<std::string> ProcessArgs(int argc, char** argv) {
  if (argc < 1) return {};
  return std::vector<std::string>(argv + 1, argv + argc);
}

}  // namespace vel::core
