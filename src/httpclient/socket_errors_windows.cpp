// Winsock's numbers (WSAGetLastError), which curl reports on Windows; the C
// runtime's errno values of the same names differ from them.
#include <winsock2.h>

#include "httpclient/failure.h"

namespace vel::httpclient::internal {

SocketFault ClassifySocketError(long osErrno) {
  switch (osErrno) {
    case WSAECONNREFUSED: return SocketFault::Refused;
    case WSAENETUNREACH:
    case WSAENETDOWN: return SocketFault::NetworkUnreachable;
    case WSAEHOSTUNREACH:
    case WSAEHOSTDOWN: return SocketFault::HostUnreachable;
    case WSAETIMEDOUT: return SocketFault::TimedOut;
    default: return SocketFault::Other;
  }
}

}  // namespace vel::httpclient::internal
