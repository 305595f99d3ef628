/*
 * Wraps poll, recv, send, shutdown and close behind the connection interface. Each blocking call
 * is retried when a signal interrupts it, so EINTR never reaches the fake server as a failure.
 */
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
  // With one descriptor watched, a success count is 1; 0 means the timeout passed first.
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

// Shutting down both directions first lets the peer see the end before the descriptor is released.
void Close(Socket s) {
  ::shutdown(static_cast<int>(s), SHUT_RDWR);
  ::close(static_cast<int>(s));
}

}  // namespace vel::support::connection
