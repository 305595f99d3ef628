/*
 * Serves one loopback connection from a background thread. The constructor binds a kernel-chosen
 * port and listens; the thread waits up to ten seconds for a connection, reads the request head
 * into head_, runs the answer on it and closes it. Head and the destructor join that thread, so
 * head_ is read only after it has finished.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "support/raw_server.h"

namespace vel::support {

bool RawConnection::Send(std::string_view data) {
  while (!data.empty()) {
    // MSG_NOSIGNAL turns a gone peer into an error instead of SIGPIPE.
    ssize_t n = ::send(static_cast<int>(sock_), data.data(), data.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

RawServer::RawServer(std::function<void(RawConnection&)> answer) {
  int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  listener_ = listener;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  ::listen(listener, 1);
  socklen_t len = sizeof addr;
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  thread_ = std::thread([this, listener, answer = std::move(answer)] {
    pollfd p{listener, POLLIN, 0};
    if (::poll(&p, 1, 10000) != 1) return;
    int fd = ::accept(listener, nullptr, nullptr);
    if (fd < 0) return;
    // One byte at a time, so reading stops right after the blank line and any body stays unread.
    char c;
    while (head_.find("\r\n\r\n") == std::string::npos && ::recv(fd, &c, 1, 0) == 1) head_ += c;
    RawConnection conn(fd);
    answer(conn);
    ::close(fd);
  });
}

RawServer::~RawServer() {
  if (thread_.joinable()) thread_.join();
  ::close(static_cast<int>(listener_));
}

std::string RawServer::Head() {
  if (thread_.joinable()) thread_.join();
  return head_;
}

int UnusedLoopbackPort() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

}  // namespace vel::support
