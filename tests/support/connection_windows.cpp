#include <winsock2.h>
#include <ws2tcpip.h>

#include <algorithm>

#include "support/connection.h"

namespace vel::support::connection {

int Wait(Socket s, bool write, int timeoutMs) {
  WSAPOLLFD p{static_cast<SOCKET>(s), static_cast<SHORT>(write ? POLLWRNORM : POLLRDNORM), 0};
  int n = WSAPoll(&p, 1, timeoutMs);
  return n == SOCKET_ERROR ? -1 : n;
}

long Read(Socket s, char* buf, std::size_t size) {
  return ::recv(static_cast<SOCKET>(s), buf, static_cast<int>(std::min<std::size_t>(size, 1 << 20)), 0);
}

long Write(Socket s, const char* buf, std::size_t size) {
  return ::send(static_cast<SOCKET>(s), buf, static_cast<int>(std::min<std::size_t>(size, 1 << 20)), 0);
}

void Address(Socket s, bool local, std::string& ip, int& port) {
  sockaddr_storage addr{};
  int len = sizeof addr;
  auto* sa = reinterpret_cast<sockaddr*>(&addr);
  if ((local ? ::getsockname(static_cast<SOCKET>(s), sa, &len) : ::getpeername(static_cast<SOCKET>(s), sa, &len)) != 0) {
    return;
  }
  char text[INET6_ADDRSTRLEN] = {};
  if (addr.ss_family == AF_INET) {
    auto* in = reinterpret_cast<sockaddr_in*>(&addr);
    ::inet_ntop(AF_INET, &in->sin_addr, text, sizeof text);
    port = ntohs(in->sin_port);
  } else if (addr.ss_family == AF_INET6) {
    auto* in = reinterpret_cast<sockaddr_in6*>(&addr);
    ::inet_ntop(AF_INET6, &in->sin6_addr, text, sizeof text);
    port = ntohs(in->sin6_port);
  }
  ip = text;
}

void Close(Socket s) {
  ::shutdown(static_cast<SOCKET>(s), SD_BOTH);
  ::closesocket(static_cast<SOCKET>(s));
}

}  // namespace vel::support::connection
