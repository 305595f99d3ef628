#include <windows.h>

#include "executil/host.h"

namespace vel::executil {

namespace {

// A redirected or missing standard stream has no console mode.
bool IsConsole(DWORD stream) {
  DWORD mode = 0;
  HANDLE h = GetStdHandle(stream);
  return h != nullptr && h != INVALID_HANDLE_VALUE && GetConsoleMode(h, &mode) != 0;
}

}  // namespace

bool StdinIsTerminal() { return IsConsole(STD_INPUT_HANDLE); }
bool StderrIsTerminal() { return IsConsole(STD_ERROR_HANDLE); }

}  // namespace vel::executil
