// Why a transfer failed, in this tool's words, from what libcurl reports: its
// code, its own text and the system's error number of the failed connection
// (CURLINFO_OS_ERRNO), whose values differ by system (socket_errors_*.cpp).
#pragma once

#include <curl/curl.h>

#include <string>
#include <string_view>

namespace vel::httpclient::internal {

// What a connection's system error number says happened.
enum class SocketFault { Other, Refused, NetworkUnreachable, HostUnreachable, TimedOut };
SocketFault ClassifySocketError(long osErrno);

// Where a connection went: the proxy when one is used (shown without its
// password), else the host and port.
struct ConnectTarget {
  std::string proxy;
  std::string host;
  int port = 0;
};

// The reason after `Get "<address>": `. A failed connection says where it went
// and what to check; only a refused one says that nothing accepts connections
// there. Other failures keep curl's text.
std::string FailureReason(CURLcode code, long osErrno, std::string_view curlText, const ConnectTarget& target);

}  // namespace vel::httpclient::internal
