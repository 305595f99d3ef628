// The socket calls of the fake server's connections, so that it can serve a
// kept connection until the server stops rather than until an idle timeout.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vel::support::connection {

using Socket = std::intptr_t;

// 1 once the socket can be read (data, end or error) or written, 0 when the
// time runs out first, -1 on failure.
int Wait(Socket s, bool write, int timeoutMs);
// What recv and send return: bytes moved, 0 at the end, -1 on failure.
long Read(Socket s, char* buf, std::size_t size);
long Write(Socket s, const char* buf, std::size_t size);
void Close(Socket s);

}  // namespace vel::support::connection
