/*
 * A one-shot loopback HTTP server for tests, built on Winsock. The constructor binds to loopback,
 * listens and starts a thread. That thread waits up to ten seconds for a single connection and
 * reads the request head into head_. It then hands the connection to `answer` and closes it after
 * shutting down sending. Head() and the destructor both join that thread first, so head_ is
 * complete before anyone reads it, and the listener outlives the thread that uses it.
 */
#include <winsock2.h>

#include <algorithm>

#include "support/raw_server.h"

namespace vel::support {
namespace {

bool StartWinsock() {
  // The static local runs WSAStartup once per process, and later calls reuse its result.
  static const bool started = [] {
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  return started;
}

SOCKET Bound(sockaddr_in& addr) {
  SOCKET s = StartWinsock() ? ::socket(AF_INET, SOCK_STREAM, 0) : INVALID_SOCKET;
  // Zeroing leaves sin_port 0, so bind takes a free port of the system's choosing, which
  // getsockname then writes back into addr.
  addr = {};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  int len = sizeof addr;
  ::getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len);
  return s;
}

}  // namespace

bool RawConnection::Send(std::string_view data) {
  while (!data.empty()) {
    // Chunks are at most 1 << 20 = 1048576 bytes so the length fits an int; send may take fewer,
    // and the loop drops only what went out.
    int n = ::send(static_cast<SOCKET>(sock_), data.data(), static_cast<int>(std::min<std::size_t>(data.size(), 1 << 20)), 0);
    if (n <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

RawServer::RawServer(std::function<void(RawConnection&)> answer) {
  sockaddr_in addr;
  SOCKET listener = Bound(addr);
  listener_ = static_cast<std::intptr_t>(listener);
  ::listen(listener, 1);
  port_ = ntohs(addr.sin_port);
  thread_ = std::thread([this, listener, answer = std::move(answer)] {
    WSAPOLLFD p{listener, POLLRDNORM, 0};
    // On a timeout or an error the thread ends without accepting, and Head() then gives an empty
    // string.
    if (WSAPoll(&p, 1, 10000) != 1) return;
    SOCKET s = ::accept(listener, nullptr, nullptr);
    if (s == INVALID_SOCKET) return;
    char c;
    while (head_.find("\r\n\r\n") == std::string::npos && ::recv(s, &c, 1, 0) == 1) head_ += c;
    RawConnection conn(static_cast<std::intptr_t>(s));
    answer(conn);
    ::shutdown(s, SD_SEND);
    ::closesocket(s);
  });
}

RawServer::~RawServer() {
  if (thread_.joinable()) thread_.join();
  ::closesocket(static_cast<SOCKET>(listener_));
}

std::string RawServer::Head() {
  if (thread_.joinable()) thread_.join();
  return head_;
}

int UnusedLoopbackPort() {
  sockaddr_in addr;
  SOCKET s = Bound(addr);
  ::closesocket(s);
  return ntohs(addr.sin_port);
}

}  // namespace vel::support
