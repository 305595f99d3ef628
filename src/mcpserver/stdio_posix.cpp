#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <iostream>

#include "core/context.h"
#include "core/format.h"
#include "mcpserver/stdio.h"

namespace vel::mcpserver {

Result<void> ProtocolStdio::Take() {
  core::ProcessContext().Out().flush();
  std::cout.flush();
  std::fflush(stdout);
  int protocol = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
  if (protocol < 0) return Fail(Sprintf("standard output: %s", core::ErrnoText(errno)));
  if (::dup2(STDERR_FILENO, STDOUT_FILENO) < 0) {
    int e = errno;
    ::close(protocol);
    return Fail(Sprintf("standard output: %s", core::ErrnoText(e)));
  }
  protocol_ = protocol;
  return {};
}

Result<std::size_t> ProtocolStdio::Read(char* buf, std::size_t n) {
  for (;;) {
    ssize_t got = ::read(STDIN_FILENO, buf, n);
    if (got >= 0) return static_cast<std::size_t>(got);
    if (errno != EINTR) return Fail(Sprintf("reading standard input: %s", core::ErrnoText(errno)));
  }
}

Result<void> ProtocolStdio::Write(std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(static_cast<int>(protocol_), bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(Sprintf("writing standard output: %s", core::ErrnoText(errno)));
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

void ProtocolStdio::Release() {
  if (protocol_ < 0) return;
  core::ProcessContext().Out().flush();
  std::cout.flush();
  std::fflush(stdout);
  ::dup2(static_cast<int>(protocol_), STDOUT_FILENO);
  ::close(static_cast<int>(protocol_));
  protocol_ = -1;
}

}  // namespace vel::mcpserver
