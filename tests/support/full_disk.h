// A tiny tmpfs mounted in a folder of the test's own, for the writes that a
// full disk refuses (POSIX only: full_disk_posix.cpp).
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

namespace vel::support {

class FullDisk {
 public:
  // Mounts `bytes` of tmpfs at dir (made when missing). Mounting needs root;
  // where it is refused, Mounted() is false and Why() says why.
  explicit FullDisk(std::filesystem::path dir, std::size_t bytes = 16 * 1024);
  ~FullDisk();  // unmounts
  FullDisk(const FullDisk&) = delete;
  FullDisk& operator=(const FullDisk&) = delete;

  bool Mounted() const { return mounted_; }
  const std::string& Why() const { return why_; }
  const std::filesystem::path& Dir() const { return dir_; }

  // Removes every file on the disk.
  void Clear() const;
  // The file "filler" takes the disk to its last byte.
  void Fill() const;
  // Every name on the disk, sorted.
  std::vector<std::string> Names() const;

 private:
  std::filesystem::path dir_;
  bool mounted_ = false;
  std::string why_;
};

}  // namespace vel::support
