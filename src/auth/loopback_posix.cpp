#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "auth/loopback.h"
#include "core/format.h"

namespace vel::auth::loopback {

Result<Socket> Listen(int& port) {
  auto fail = [](const char* step, int fd) -> Result<Socket> {
    int err = errno;
    if (fd >= 0) ::close(fd);
    return Fail(Sprintf("listen tcp 127.0.0.1:0: %s: %s", std::string(step), core::ErrnoText(err)));
  };
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return fail("socket", fd);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return fail("bind", fd);
  if (::listen(fd, 16) != 0) return fail("listen", fd);
  socklen_t len = sizeof addr;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) return fail("getsockname", fd);
  port = ntohs(addr.sin_port);
  return fd;
}

Socket Accept(Socket listener) {
  int fd = ::accept4(static_cast<int>(listener), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
  return fd < 0 ? kNoSocket : fd;
}

long Receive(Socket s, char* buf, std::size_t n) {
  ssize_t r = ::recv(static_cast<int>(s), buf, n, 0);
  if (r >= 0) return static_cast<long>(r);
  return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR ? kWouldBlock : kBroken;
}

void SendAll(Socket s, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::send(static_cast<int>(s), data.data(), data.size(), MSG_NOSIGNAL);
    if (n <= 0) return;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
}

void Close(Socket s) {
  if (s >= 0) ::close(static_cast<int>(s));
}

void WaitReadable(const std::vector<Socket>& sockets, int timeoutMs, std::vector<bool>& ready) {
  std::vector<pollfd> fds;
  for (Socket s : sockets) fds.push_back({static_cast<int>(s), POLLIN, 0});
  int rc = ::poll(fds.data(), fds.size(), timeoutMs);
  ready.assign(sockets.size(), false);
  if (rc <= 0) return;
  for (std::size_t i = 0; i < fds.size(); ++i) ready[i] = fds[i].revents != 0;
}

}  // namespace vel::auth::loopback
