/*
 * Mounts a size-limited tmpfs over a folder for the lifetime of a FullDisk; when mount is refused,
 * it keeps the reason instead of throwing. Clear, Fill and Names work on the folder's top level
 * only.
 */
#include "support/full_disk.h"

#include <sys/mount.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>

namespace vel::support {

namespace fs = std::filesystem;

FullDisk::FullDisk(fs::path dir, std::size_t bytes) : dir_(std::move(dir)) {
  fs::create_directories(dir_);
  const std::string options = "size=" + std::to_string(bytes) + ",mode=0755";
  if (::mount("tmpfs", dir_.c_str(), "tmpfs", 0, options.c_str()) != 0) {
    why_ = "cannot mount a tmpfs here (" + std::string(std::strerror(errno)) + "); the test needs root";
    return;
  }
  mounted_ = true;
}

FullDisk::~FullDisk() {
  // A mount that is still busy, for example with a file still open, makes umount fail; a lazy
  // detach then removes it once it is released.
  if (mounted_ && ::umount(dir_.c_str()) != 0) ::umount2(dir_.c_str(), MNT_DETACH);
}

void FullDisk::Clear() const {
  for (const auto& name : Names()) fs::remove(dir_ / name);
}

void FullDisk::Fill() const {
  std::ofstream filler(dir_ / "filler", std::ios::binary);
  const std::string block(512, 'x');
  // Writes 512-byte blocks and flushes each one, stopping at the first write or flush that the
  // full disk refuses.
  while (filler.write(block.data(), static_cast<std::streamsize>(block.size())) && filler.flush()) {
  }
}

std::vector<std::string> FullDisk::Names() const {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir_)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace vel::support
