/*
 * POSIX versions of the file helpers. Writes go through open, write and fchmod so that the final
 * mode ignores the umask, and modes are read back with stat. Paths and the not-found texts pass
 * through unchanged.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

#include "support/files.h"

namespace vel::support {

void WriteFile(const std::filesystem::path& path, std::string_view text, unsigned mode) {
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path());
  // The file is created as 0600 and set with fchmod after writing, so the umask never narrows the
  // requested mode; O_TRUNC empties a file that already exists.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) {
    ADD_FAILURE() << "cannot write " << path << ": " << std::strerror(errno);
    return;
  }
  std::size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    // A write interrupted by a signal is retried; a zero return or any other error ends the loop
    // with a failure.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ADD_FAILURE() << "short write to " << path;
      break;
    }
    done += static_cast<std::size_t>(n);
  }
  ::fchmod(fd, static_cast<mode_t>(mode));
  ::close(fd);
}

int ModeKept(const std::filesystem::path&, unsigned mode) { return static_cast<int>(mode & 07777); }

std::string FileNotFoundText() { return "no such file or directory"; }
std::string FolderNotFoundText() { return "no such file or directory"; }
std::string NativePath(std::string path) { return path; }

int FileMode(const std::filesystem::path& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return -1;
  return static_cast<int>(st.st_mode & 07777);
}

}  // namespace vel::support
