#include "httpclient/failure.h"

#include "core/format.h"

namespace vel::httpclient::internal {

std::string FailureReason(CURLcode code, long osErrno, std::string_view curlText, const ConnectTarget& target) {
  const SocketFault fault = code == CURLE_COULDNT_CONNECT ? ClassifySocketError(osErrno) : SocketFault::Other;
  // Any other cause, or one the system did not name: curl's own words, never a guess.
  if (fault == SocketFault::Other) return std::string(curlText);
  const bool viaProxy = !target.proxy.empty();
  const std::string where = viaProxy ? Sprintf("could not connect to the proxy %s", target.proxy)
                                     : Sprintf("could not connect to %s port %d", target.host, target.port);
  // Besides the network, what the user gave: the proxy variables or the address.
  const char* given = viaProxy ? "the proxy variables" : "the address";
  switch (fault) {
    case SocketFault::Refused:
      return Sprintf("%s (nothing accepts connections there: check %s and that the %s runs)", where, given,
                     viaProxy ? "proxy" : "server");
    case SocketFault::NetworkUnreachable:
      return Sprintf("%s (the network is unreachable: check this machine's network connection and %s)", where, given);
    case SocketFault::HostUnreachable:
      return Sprintf("%s (no route to that host: check %s and this machine's network connection)", where, given);
    case SocketFault::TimedOut:
      return Sprintf(
          "%s (the connection attempt went unanswered: check %s, this machine's network connection and "
          "any firewall on the way)",
          where, given);
    case SocketFault::Other: break;
  }
  return std::string(curlText);
}

}  // namespace vel::httpclient::internal
