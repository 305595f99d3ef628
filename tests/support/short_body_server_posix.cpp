/*
 * Listens on a system-chosen loopback port with a backlog of 4. Serve, on its own thread, handles
 * one connection at a time. It reads until the blank line or the peer's close, then writes a
 * header announcing `announced_` bytes followed by `sent_`. It then closes the connection or, with
 * stall_, keeps it. The destructor closes the listener so accept fails and Serve returns, joins,
 * then closes the held connections. Only Serve touches held_ until that join.
 */
#include "support/short_body_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace vel::support {

ShortBodyServer::ShortBodyServer(std::string sent, std::size_t announced, bool stall)
    : sent_(std::move(sent)), announced_(announced), stall_(stall) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  fd_ = fd;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Any failure to create, bind or listen throws, so a returned constructor means a listening
  // socket.
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 4) != 0) {
    throw std::runtime_error("short-body server: cannot listen");
  }
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  thread_ = std::thread([this] { Serve(); });
}

ShortBodyServer::~ShortBodyServer() {
  stop_ = true;
  ::shutdown(static_cast<int>(fd_), SHUT_RDWR);
  ::close(static_cast<int>(fd_));
  thread_.join();
  for (auto c : held_) ::close(static_cast<int>(c));
}

void ShortBodyServer::Serve() {
  while (!stop_) {
    int c = ::accept(static_cast<int>(fd_), nullptr, nullptr);
    // This is where the destructor's shutdown and close end the loop.
    if (c < 0) return;
    std::string request;
    char buf[4096];
    while (request.find("\r\n\r\n") == std::string::npos) {
      ssize_t n = ::recv(c, buf, sizeof buf, 0);
      if (n <= 0) break;
      request.append(buf, static_cast<std::size_t>(n));
    }
    std::string answer = "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: " +
                         std::to_string(announced_) + "\r\n\r\n" + sent_;
    (void)::send(c, answer.data(), answer.size(), MSG_NOSIGNAL);
    ++served_;
    if (stall_) {
      held_.push_back(c);
    } else {
      ::close(c);
    }
  }
}

}  // namespace vel::support
