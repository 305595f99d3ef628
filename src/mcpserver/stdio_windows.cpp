#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cerrno>
#include <cstdio>
#include <iostream>

#include "core/context.h"
#include "core/format.h"
#include "mcpserver/stdio.h"

namespace vel::mcpserver {
namespace {

// The standard output handle before Take, given back by Release.
HANDLE savedStdout = nullptr;

}  // namespace

Result<void> ProtocolStdio::Take() {
  core::ProcessContext().Out().flush();
  std::cout.flush();
  std::fflush(stdout);
  int protocol = ::_dup(1);
  if (protocol < 0) return Fail(Sprintf("standard output: %s", core::ErrnoText(errno)));
  if (::_dup2(2, 1) < 0) {
    int e = errno;
    ::_close(protocol);
    return Fail(Sprintf("standard output: %s", core::ErrnoText(e)));
  }
  // Lines go out as written: no CR before LF, on the protocol and on what now goes to
  // standard error in its place.
  ::_setmode(protocol, _O_BINARY);
  ::_setmode(1, _O_BINARY);
  ::_setmode(0, _O_BINARY);
  // Children started from now on get standard error as their standard output too.
  savedStdout = GetStdHandle(STD_OUTPUT_HANDLE);
  SetStdHandle(STD_OUTPUT_HANDLE, GetStdHandle(STD_ERROR_HANDLE));
  protocol_ = protocol;
  return {};
}

Result<std::size_t> ProtocolStdio::Read(char* buf, std::size_t n) {
  unsigned chunk = static_cast<unsigned>(n > (1u << 30) ? (1u << 30) : n);
  int got = ::_read(0, buf, chunk);
  if (got < 0) return Fail(Sprintf("reading standard input: %s", core::ErrnoText(errno)));
  return static_cast<std::size_t>(got);
}

Result<void> ProtocolStdio::Write(std::string_view bytes) {
  while (!bytes.empty()) {
    unsigned chunk = static_cast<unsigned>(bytes.size() > (1u << 30) ? (1u << 30) : bytes.size());
    int n = ::_write(static_cast<int>(protocol_), bytes.data(), chunk);
    if (n < 0) return Fail(Sprintf("writing standard output: %s", core::ErrnoText(errno)));
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

// Ctrl+C keeps the console's own handling here: it ends the process at once.
void ProtocolStdio::Ending() {}

void ProtocolStdio::Release() {
  if (protocol_ < 0) return;
  core::ProcessContext().Out().flush();
  std::cout.flush();
  std::fflush(stdout);
  ::_dup2(static_cast<int>(protocol_), 1);
  ::_close(static_cast<int>(protocol_));
  if (savedStdout != nullptr) SetStdHandle(STD_OUTPUT_HANDLE, savedStdout);
  savedStdout = nullptr;
  protocol_ = -1;
}

}  // namespace vel::mcpserver
