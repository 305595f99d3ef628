/*
 * The Winsock counterpart of the POSIX ShortBodyServer, with the same steps. Listen on a
 * system-chosen loopback port, then on the Serve thread read each request head and send a 200
 * whose Content-Length exceeds the body. Each connection is then closed or, with stall_, held. The
 * SOCKET is stored in the intptr_t fields. The destructor shuts down and closes the listener to
 * end accept, joins Serve, then closes held sockets.
 */
#include "support/short_body_server.h"

#include <winsock2.h>

#include <stdexcept>

namespace vel::support {

ShortBodyServer::ShortBodyServer(std::string sent, std::size_t announced, bool stall)
    : sent_(std::move(sent)), announced_(announced), stall_(stall) {
  // The static local runs WSAStartup once per process; if it fails, no socket is made and the
  // constructor throws.
  static const bool started = [] {
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  SOCKET fd = started ? ::socket(AF_INET, SOCK_STREAM, 0) : INVALID_SOCKET;
  fd_ = static_cast<std::intptr_t>(fd);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd == INVALID_SOCKET || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 4) != 0) {
    throw std::runtime_error("short-body server: cannot listen");
  }
  int len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  thread_ = std::thread([this] { Serve(); });
}

ShortBodyServer::~ShortBodyServer() {
  stop_ = true;
  ::shutdown(static_cast<SOCKET>(fd_), SD_BOTH);
  ::closesocket(static_cast<SOCKET>(fd_));
  thread_.join();
  for (auto c : held_) ::closesocket(static_cast<SOCKET>(c));
}

void ShortBodyServer::Serve() {
  while (!stop_) {
    SOCKET c = ::accept(static_cast<SOCKET>(fd_), nullptr, nullptr);
    // Fails once the destructor closes the listener, which ends Serve.
    if (c == INVALID_SOCKET) return;
    std::string request;
    char buf[4096];
    while (request.find("\r\n\r\n") == std::string::npos) {
      // Reads in 4096-byte pieces; bytes past the head are read but ignored.
      int n = ::recv(c, buf, sizeof buf, 0);
      if (n <= 0) break;
      request.append(buf, static_cast<std::size_t>(n));
    }
    std::string answer = "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: " +
                         std::to_string(announced_) + "\r\n\r\n" + sent_;
    (void)::send(c, answer.data(), static_cast<int>(answer.size()), 0);
    ++served_;
    if (stall_) {
      // A held socket stays open with the body unfinished until the destructor closes it.
      held_.push_back(static_cast<std::intptr_t>(c));
    } else {
      ::closesocket(c);
    }
  }
}

}  // namespace vel::support
