// The few socket calls the sign-in's callback server needs, one file per
// system (loopback_posix.cpp, loopback_windows.cpp). Sockets are non-blocking.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/handle.h"

namespace vel::auth::loopback {

// An owning socket: closed when it goes or is reset.
#if defined(_WIN32)
using Socket = core::Socket;
#else
using Socket = core::Fd;
#endif

// A listener on 127.0.0.1 with a port the system picks; the error reads
// "listen tcp 127.0.0.1:0: <step>: <reason>".
Result<Socket> Listen(int& port);
// A waiting connection, or an empty socket.
Socket Accept(const Socket& listener);

inline constexpr long kWouldBlock = -1;
inline constexpr long kBroken = -2;
// Bytes read, 0 at the peer's end, kWouldBlock or kBroken.
long Receive(const Socket& s, char* buf, std::size_t n);
// Best effort: as much as the peer takes.
void SendAll(const Socket& s, std::string_view data);

// Waits at most timeoutMs for one of the sockets to be readable (or closed);
// ready[i] tells which.
void WaitReadable(const std::vector<const Socket*>& sockets, int timeoutMs, std::vector<bool>& ready);

}  // namespace vel::auth::loopback
