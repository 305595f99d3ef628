/*
 * Reads a whole file into a string, giving empty text and a gtest failure when it cannot be
 * opened, and ties a working-folder change to an object's lifetime.
 */
#include "support/files.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace vel::support {

std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream f(path, std::ios::binary);
  if (!f) {
    ADD_FAILURE() << "cannot read " << path;
    return {};
  }
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

// The current folder is saved before the change, so the destructor can return to it.
InFolder::InFolder(const std::filesystem::path& dir) : previous_(std::filesystem::current_path()) {
  std::filesystem::current_path(dir);
}

InFolder::~InFolder() { std::filesystem::current_path(previous_); }

}  // namespace vel::support
