/*
 * Implements the connection interface over Winsock, with WSAPoll, recv, send, shutdown and
 * closesocket in place of the POSIX calls. SOCKET_ERROR maps to the interface's -1.
 */
#include <winsock2.h>

#include <algorithm>

#include "support/connection.h"

namespace vel::support::connection {

int Wait(Socket s, bool write, int timeoutMs) {
  WSAPOLLFD p{static_cast<SOCKET>(s), static_cast<SHORT>(write ? POLLWRNORM : POLLRDNORM), 0};
  int n = WSAPoll(&p, 1, timeoutMs);
  return n == SOCKET_ERROR ? -1 : n;
}

long Read(Socket s, char* buf, std::size_t size) {
  // Winsock takes an int length, so one call moves at most 1 << 20 bytes (1 MiB); a larger size
  // gets a short count.
  return ::recv(static_cast<SOCKET>(s), buf, static_cast<int>(std::min<std::size_t>(size, 1 << 20)), 0);
}

long Write(Socket s, const char* buf, std::size_t size) {
  return ::send(static_cast<SOCKET>(s), buf, static_cast<int>(std::min<std::size_t>(size, 1 << 20)), 0);
}

void Close(Socket s) {
  ::shutdown(static_cast<SOCKET>(s), SD_BOTH);
  ::closesocket(static_cast<SOCKET>(s));
}

}  // namespace vel::support::connection
