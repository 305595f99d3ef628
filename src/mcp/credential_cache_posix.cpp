/*
 * Stamps a path with stat. A missing path gives a stamp with exists false, and any other stat
 * failure or a non-regular file gives nullopt. Both times become nanoseconds since the epoch.
 */
#include <sys/stat.h>

#include <cerrno>

#include "mcp/credential_cache.h"

namespace vel::mcp {

std::optional<FileStamp> StampFile(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return FileStamp{};
    return std::nullopt;
  }
  if (!S_ISREG(st.st_mode)) return std::nullopt;
  FileStamp s;
  s.exists = true;
  s.device = static_cast<std::uint64_t>(st.st_dev);
  s.inode = static_cast<std::uint64_t>(st.st_ino);
  s.size = static_cast<std::uint64_t>(st.st_size);
  // For example, 3 s and 250 ns become 3000000250.
  s.modifiedNs = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
  s.changedNs = static_cast<std::int64_t>(st.st_ctim.tv_sec) * 1'000'000'000 + st.st_ctim.tv_nsec;
  return s;
}

bool IsFolder(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace vel::mcp
