// A throw-away folder tree for the white-label tests.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <sys/stat.h>

#include "support/support.h"

namespace vel::whitelabel::testing {

// The mode a file created with perm reads back under the process's creation mask (on
// Windows only the read-only attribute is kept; none of these files is a program).
inline int CreatedMode(unsigned perm) {
  mode_t mask = ::umask(0);
  ::umask(mask);
  return support::ModeKept({}, perm & ~mask);
}

class Tree {
 public:
  std::string Path(std::string_view rel = "") const {
    return rel.empty() ? dir_.Str() : (dir_.Path() / std::filesystem::path(rel).make_preferred()).string();
  }
  void Write(std::string_view rel, std::string_view text, unsigned mode = 0644) const {
    support::WriteFile(dir_.Path() / rel, text, mode);
  }
  std::string Read(std::string_view rel) const { return support::ReadFile(dir_.Path() / rel); }
  int Mode(std::string_view rel) const { return support::FileMode(dir_.Path() / rel); }
  bool Exists(std::string_view rel) const {
    std::error_code ec;
    return std::filesystem::exists(std::filesystem::symlink_status(dir_.Path() / rel, ec));
  }
  void Mkdir(std::string_view rel) const { std::filesystem::create_directories(dir_.Path() / rel); }
  void Link(std::string_view rel, const std::string& target) const {
    std::filesystem::create_directories((dir_.Path() / rel).parent_path());
    std::filesystem::create_symlink(target, dir_.Path() / rel);
  }
  // Every regular file below rel (relative path to content).
  std::map<std::string, std::string> Files(std::string_view rel = "") const {
    std::map<std::string, std::string> out;
    std::filesystem::path base = dir_.Path() / rel;
    if (!std::filesystem::exists(base)) return out;
    for (const auto& e : std::filesystem::recursive_directory_iterator(base)) {
      if (e.is_regular_file() && !e.is_symlink()) {
        out[e.path().lexically_relative(base).generic_string()] = support::ReadFile(e.path());
      }
    }
    return out;
  }

 private:
  support::TempDir dir_{"vel-whitelabel-"};
};

}  // namespace vel::whitelabel::testing
