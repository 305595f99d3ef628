/*
 * Sorts the socket errno that curl reports into the few SocketFault kinds the client
 * distinguishes; any other value falls to Other.
 */
#include <cerrno>

#include "httpclient/failure.h"

namespace vel::httpclient::internal {

SocketFault ClassifySocketError(long osErrno) {
  switch (osErrno) {
    case ECONNREFUSED: return SocketFault::Refused;
    case ENETUNREACH:
    case ENETDOWN: return SocketFault::NetworkUnreachable;
    case EHOSTUNREACH:
    case EHOSTDOWN: return SocketFault::HostUnreachable;
    case ETIMEDOUT: return SocketFault::TimedOut;
    default: return SocketFault::Other;
  }
}

}  // namespace vel::httpclient::internal
