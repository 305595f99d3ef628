/*
 * POSIX versions of the two platform calls that WriteFile and MkdirAll depend on.
 */
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/handle.h"
#include "whitelabel/files.h"

namespace vel::whitelabel::files {

std::error_code writeFileNoFollow(const std::string& path, std::string_view data, unsigned perm) {
  // O_NOFOLLOW makes open fail on a link instead of writing through it. perm only applies when the
  // file is created, and the umask reduces it.
  core::Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, static_cast<mode_t>(perm)));
  if (!fd) return {errno, std::generic_category()};
  std::size_t off = 0;
  while (off < data.size()) {
    ssize_t n = ::write(fd.Get(), data.data() + off, data.size() - off);
    if (n < 0) {
      // Interrupted writes are retried, and short writes advance off until all data is written.
      if (errno == EINTR) continue;
      return {errno, std::generic_category()};
    }
    off += static_cast<std::size_t>(n);
  }
  // Errors reported by close are returned too, not just those from write.
  if (int err = fd.Close(); err != 0) return {err, std::generic_category()};
  return {};
}

std::error_code makeDir(const std::string& path) {
  if (::mkdir(path.c_str(), 0755) != 0) return {errno, std::generic_category()};
  return {};
}

}  // namespace vel::whitelabel::files
