#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "support/connection.h"

namespace vel::support::connection {

int Wait(Socket s, bool write, int timeoutMs) {
  pollfd p{static_cast<int>(s), static_cast<short>(write ? POLLOUT : POLLIN), 0};
  int n;
  do {
    n = ::poll(&p, 1, timeoutMs);
  } while (n < 0 && errno == EINTR);
  return n < 0 ? -1 : n;
}

long Read(Socket s, char* buf, std::size_t size) {
  ssize_t n;
  do {
    n = ::recv(static_cast<int>(s), buf, size, 0);
  } while (n < 0 && errno == EINTR);
  return static_cast<long>(n);
}

long Write(Socket s, const char* buf, std::size_t size) {
  ssize_t n;
  do {
    // A client gone mid-answer must not end the test program with SIGPIPE.
    n = ::send(static_cast<int>(s), buf, size, MSG_NOSIGNAL);
  } while (n < 0 && errno == EINTR);
  return static_cast<long>(n);
}

void Address(Socket s, bool local, std::string& ip, int& port) {
  sockaddr_storage addr{};
  socklen_t len = sizeof addr;
  auto* sa = reinterpret_cast<sockaddr*>(&addr);
  if ((local ? ::getsockname(static_cast<int>(s), sa, &len) : ::getpeername(static_cast<int>(s), sa, &len)) != 0) return;
  char text[INET6_ADDRSTRLEN] = {};
  if (addr.ss_family == AF_INET) {
    const auto* in = reinterpret_cast<const sockaddr_in*>(&addr);
    ::inet_ntop(AF_INET, &in->sin_addr, text, sizeof text);
    port = ntohs(in->sin_port);
  } else if (addr.ss_family == AF_INET6) {
    const auto* in = reinterpret_cast<const sockaddr_in6*>(&addr);
    ::inet_ntop(AF_INET6, &in->sin6_addr, text, sizeof text);
    port = ntohs(in->sin6_port);
  }
  ip = text;
}

void Close(Socket s) {
  ::shutdown(static_cast<int>(s), SHUT_RDWR);
  ::close(static_cast<int>(s));
}

}  // namespace vel::support::connection
