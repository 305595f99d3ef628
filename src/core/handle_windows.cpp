/*
 * Closes the three Windows handle kinds for OwnedHandle. Each returns 0 or its own error code:
 * errno, GetLastError or WSAGetLastError.
 */
#include <winsock2.h>
#include <windows.h>
#include <io.h>

#include <cerrno>

#include "core/handle.h"

namespace vel::core {

int FdTraits::Close(Native fd) { return ::_close(fd) == 0 ? 0 : errno; }

int HandleTraits::Close(Native h) { return ::CloseHandle(h) ? 0 : static_cast<int>(::GetLastError()); }

int SocketTraits::Close(Native s) { return ::closesocket(static_cast<SOCKET>(s)) == 0 ? 0 : ::WSAGetLastError(); }

}  // namespace vel::core
