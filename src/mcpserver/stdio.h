// The process's standard streams while the tool server speaks the protocol on
// them, one file per system (stdio_posix.cpp, stdio_windows.cpp).
#pragma once

#include <cstddef>
#include <string_view>

#include "core/error.h"
#include "core/handle.h"

namespace vel::mcpserver {

class ProtocolStdio {
 public:
  ProtocolStdio() = default;
  ~ProtocolStdio() { Release(); }
  ProtocolStdio(const ProtocolStdio&) = delete;
  ProtocolStdio& operator=(const ProtocolStdio&) = delete;

  // Takes standard output for the protocol: from now on whatever else writes
  // to standard output (the tool, a library, a child) lands on standard error.
  // A first interrupt (SIGINT; Ctrl+C or Ctrl+Break on Windows) then ends
  // reading instead of the process, unless interrupts were ignored to begin with.
  Result<void> Take();
  // Bytes from standard input; 0 at its end or after an interrupt.
  Result<std::size_t> Read(char* buf, std::size_t n);
  Result<void> Write(std::string_view bytes);
  // Reading is over: from now on an interrupt ends the process at once.
  void Ending();
  // Gives standard output back, and interrupts their earlier handling.
  void Release();

#ifdef _WIN32
  // The console's control routine while the protocol has the streams (Ctrl+C,
  // Ctrl+Break; tests call it directly): true when it took the event, which a
  // first interrupt while reading is; false leaves it to the default routine.
  static bool ConsoleEvent(unsigned long type);
#endif

 private:
  core::Fd protocol_;  // the protocol's own descriptor: standard output as Take found it
};

}  // namespace vel::mcpserver
