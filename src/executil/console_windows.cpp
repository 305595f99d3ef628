#include <windows.h>

#include "executil/host.h"

namespace vel::executil {

// A redirected or missing standard input has no console mode.
bool StdinIsTerminal() {
  DWORD mode = 0;
  HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
  return in != nullptr && in != INVALID_HANDLE_VALUE && GetConsoleMode(in, &mode) != 0;
}

}  // namespace vel::executil
