// The few socket calls the sign-in's callback server needs, one file per
// system (loopback_posix.cpp, loopback_windows.cpp). Sockets are non-blocking.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace vel::auth::loopback {

using Socket = std::intptr_t;
inline constexpr Socket kNoSocket = -1;

// A listener on 127.0.0.1 with a port the system picks; the error reads
// "listen tcp 127.0.0.1:0: <step>: <reason>".
Result<Socket> Listen(int& port);
// A waiting connection, or kNoSocket.
Socket Accept(Socket listener);

inline constexpr long kWouldBlock = -1;
inline constexpr long kBroken = -2;
// Bytes read, 0 at the peer's end, kWouldBlock or kBroken.
long Receive(Socket s, char* buf, std::size_t n);
// Best effort: as much as the peer takes.
void SendAll(Socket s, std::string_view data);
void Close(Socket s);

// Waits at most timeoutMs for one of the sockets to be readable (or closed);
// ready[i] tells which.
void WaitReadable(const std::vector<Socket>& sockets, int timeoutMs, std::vector<bool>& ready);

}  // namespace vel::auth::loopback
