// The process's standard streams while the tool server speaks the protocol on
// them, one file per system (stdio_posix.cpp, stdio_windows.cpp).
#pragma once

#include <cstddef>
#include <string_view>

#include "core/error.h"

namespace vel::mcpserver {

class ProtocolStdio {
 public:
  ProtocolStdio() = default;
  ~ProtocolStdio() { Release(); }
  ProtocolStdio(const ProtocolStdio&) = delete;
  ProtocolStdio& operator=(const ProtocolStdio&) = delete;

  // Takes standard output for the protocol: from now on whatever else writes
  // to standard output (the tool, a library, a child) lands on standard error.
  Result<void> Take();
  // Bytes from standard input; 0 at its end.
  Result<std::size_t> Read(char* buf, std::size_t n);
  Result<void> Write(std::string_view bytes);
  // Gives standard output back.
  void Release();

 private:
  long long protocol_ = -1;  // the protocol's own descriptor or handle
};

}  // namespace vel::mcpserver
