// Where the running program's file is, on the POSIX systems.
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <vector>

#if defined(__APPLE__)
#include <mach-o/dyld.h>
#endif

#include "cliupdate/internal.h"
#include "core/format.h"

namespace vel::cliupdate {

Result<std::string> SystemExecutablePath() {
#if defined(__APPLE__)
  uint32_t size = 0;
  // The first call, with no buffer, fails but stores the needed length in size. The extra zeroed
  // byte keeps the copied path terminated.
  _NSGetExecutablePath(nullptr, &size);
  std::vector<char> buf(size + 1, '\0');
  if (_NSGetExecutablePath(buf.data(), &size) != 0) return Fail("executable path does not fit");
  return std::string(buf.data());
#else
  std::vector<char> buf(4096);
  for (;;) {
    // readlink does not terminate its text, and a result that fills the whole buffer may be cut
    // short, so the buffer doubles from 4096 and the call repeats.
    ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
    if (n < 0) return Fail("readlink /proc/self/exe: " + ErrnoText(errno));
    if (static_cast<std::size_t>(n) < buf.size()) return std::string(buf.data(), static_cast<std::size_t>(n));
    buf.resize(buf.size() * 2);
  }
#endif
}

}  // namespace vel::cliupdate
