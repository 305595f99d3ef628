#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include "auth/loopback.h"
#include "core/format.h"

namespace vel::auth::loopback {

Result<Socket> Listen(int& port) {
  auto fail = [](const char* step) -> Result<Socket> {
    return Fail(Sprintf("listen tcp 127.0.0.1:0: %s: %s", std::string(step), core::ErrnoText(errno)));
  };
  Socket s(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!s) return fail("socket");
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the system pick a free port; getsockname reads it back.
  addr.sin_port = 0;
  if (::bind(s.Get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return fail("bind");
  if (::listen(s.Get(), 16) != 0) return fail("listen");
  socklen_t len = sizeof addr;
  if (::getsockname(s.Get(), reinterpret_cast<sockaddr*>(&addr), &len) != 0) return fail("getsockname");
  port = ntohs(addr.sin_port);
  return s;
}

Socket Accept(const Socket& listener) {
  return Socket(::accept4(listener.Get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
}

long Receive(const Socket& s, char* buf, std::size_t n) {
  ssize_t r = ::recv(s.Get(), buf, n, 0);
  if (r >= 0) return static_cast<long>(r);
  // EINTR counts as kWouldBlock, not as a broken connection.
  return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR ? kWouldBlock : kBroken;
}

void SendAll(const Socket& s, std::string_view data) {
  while (!data.empty()) {
    // MSG_NOSIGNAL keeps a closed peer from raising SIGPIPE; the failed send just ends the loop.
    ssize_t n = ::send(s.Get(), data.data(), data.size(), MSG_NOSIGNAL);
    if (n <= 0) return;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
}

void WaitReadable(const std::vector<const Socket*>& sockets, int timeoutMs, std::vector<bool>& ready) {
  std::vector<pollfd> fds;
  for (const Socket* s : sockets) fds.push_back({s->Get(), POLLIN, 0});
  int rc = ::poll(fds.data(), fds.size(), timeoutMs);
  ready.assign(sockets.size(), false);
  if (rc <= 0) return;
  for (std::size_t i = 0; i < fds.size(); ++i) ready[i] = fds[i].revents != 0;
}

}  // namespace vel::auth::loopback
