#include <winsock2.h>
#include <ws2tcpip.h>

#include <string>

#include "auth/loopback.h"
#include "core/format.h"
#include "core/wintext.h"

namespace vel::auth::loopback {
namespace {

// Winsock is started once and left running for the life of the process.
int StartWinsock() {
  // A function-local static runs WSAStartup once, even across threads, and hands its result to
  // every later call, so a failed start is never retried.
  static const int rc = [] {
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data);
  }();
  return rc;
}

std::string WinsockText(int code) { return core::win::ErrorText(static_cast<unsigned long>(code)); }

}  // namespace

Result<Socket> Listen(int& port) {
  if (int rc = StartWinsock(); rc != 0) {
    // WSAStartup returns its error code itself rather than through WSAGetLastError, so rc is what
    // is worded here.
    return Fail(Sprintf("listen tcp 127.0.0.1:0: WSAStartup: %s", WinsockText(rc)));
  }
  auto fail = [](const char* step) -> Result<Socket> {
    return Fail(Sprintf("listen tcp 127.0.0.1:0: %s: %s", std::string(step), WinsockText(WSAGetLastError())));
  };
  Socket owned(WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT));
  if (!owned) return fail("socket");
  const SOCKET s = owned.Get();
  // No other program may bind the same port beside us.
  BOOL exclusive = TRUE;
  // The result is not checked: if the option cannot be set, Listen goes on without it.
  setsockopt(s, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&exclusive), sizeof exclusive);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  if (bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return fail("bind");
  if (listen(s, 16) != 0) return fail("listen");
  int len = sizeof addr;
  if (getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len) != 0) return fail("getsockname");
  u_long nonBlocking = 1;
  if (ioctlsocket(s, FIONBIO, &nonBlocking) != 0) return fail("ioctlsocket");
  port = ntohs(addr.sin_port);
  return owned;
}

Socket Accept(const Socket& listener) {
  Socket s(accept(listener.Get(), nullptr, nullptr));
  // Accepted sockets take the listener's non-blocking mode; no child may inherit them.
  if (s) SetHandleInformation(reinterpret_cast<HANDLE>(s.Get()), HANDLE_FLAG_INHERIT, 0);
  return s;
}

long Receive(const Socket& s, char* buf, std::size_t n) {
  int r = recv(s.Get(), buf, static_cast<int>(n), 0);
  if (r >= 0) return r;
  return WSAGetLastError() == WSAEWOULDBLOCK ? kWouldBlock : kBroken;
}

void SendAll(const Socket& s, std::string_view data) {
  while (!data.empty()) {
    int n = send(s.Get(), data.data(), static_cast<int>(data.size()), 0);
    if (n <= 0) return;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
}

void WaitReadable(const std::vector<const Socket*>& sockets, int timeoutMs, std::vector<bool>& ready) {
  std::vector<WSAPOLLFD> fds;
  for (const Socket* s : sockets) fds.push_back({s->Get(), POLLRDNORM, 0});
  ready.assign(sockets.size(), false);
  if (fds.empty()) {
    // With no sockets the wait still lasts timeoutMs, as POSIX poll does with no descriptors.
    Sleep(static_cast<DWORD>(timeoutMs));
    return;
  }
  int rc = WSAPoll(fds.data(), static_cast<ULONG>(fds.size()), timeoutMs);
  // A timeout (0) or an error (-1) leaves every entry false.
  if (rc <= 0) return;
  for (std::size_t i = 0; i < fds.size(); ++i) ready[i] = fds[i].revents != 0;
}

}  // namespace vel::auth::loopback
