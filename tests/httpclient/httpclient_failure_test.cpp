// Why a transfer failed, from libcurl's code and the system's error number:
// only a refused connection says that nothing accepts connections there.
#include "httpclient/failure.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "httpclient/fixture.h"
#include "support/support.h"

#ifdef _WIN32
#include <winsock2.h>
#else
#include <cerrno>
#endif

namespace vel::httpclient::internal {
namespace {

// The numbers curl reports for the failed connection on this system.
#ifdef _WIN32
constexpr long kRefused = WSAECONNREFUSED, kNetUnreachable = WSAENETUNREACH, kNetDown = WSAENETDOWN,
               kHostUnreachable = WSAEHOSTUNREACH, kTimedOut = WSAETIMEDOUT, kOther = WSAEACCES;
#else
constexpr long kRefused = ECONNREFUSED, kNetUnreachable = ENETUNREACH, kNetDown = ENETDOWN,
               kHostUnreachable = EHOSTUNREACH, kTimedOut = ETIMEDOUT, kOther = EACCES;
#endif

TEST(FailureReason, OnlyARefusedConnectionSaysNothingAcceptsThere) {
  const ConnectTarget direct{"", "127.0.0.1", 8443};
  const ConnectTarget proxy{"http://bob:xxxxx@127.0.0.1:3128", "api.example.test", 443};
  const std::string toDirect = "could not connect to 127.0.0.1 port 8443";
  const std::string toProxy = "could not connect to the proxy http://bob:xxxxx@127.0.0.1:3128";
  const std::string curlText = "Failed to connect to 127.0.0.1 port 8443 after 0 ms: Couldn't connect to server";
  struct Case {
    const char* what;
    CURLcode code;
    long osErrno;
    ConnectTarget target;
    std::string text;  // curl's own
    std::string want;
  };
  const Case cases[] = {
      {"refused", CURLE_COULDNT_CONNECT, kRefused, direct, curlText,
       toDirect + " (nothing accepts connections there: check the address and that the server runs)"},
      {"refused by the proxy's host", CURLE_COULDNT_CONNECT, kRefused, proxy, curlText,
       toProxy + " (nothing accepts connections there: check the proxy variables and that the proxy runs)"},
      {"network unreachable", CURLE_COULDNT_CONNECT, kNetUnreachable, direct, curlText,
       toDirect + " (the network is unreachable: check this machine's network connection and the address)"},
      {"network down", CURLE_COULDNT_CONNECT, kNetDown, direct, curlText,
       toDirect + " (the network is unreachable: check this machine's network connection and the address)"},
      {"network unreachable on the way to the proxy", CURLE_COULDNT_CONNECT, kNetUnreachable, proxy, curlText,
       toProxy + " (the network is unreachable: check this machine's network connection and the proxy variables)"},
      {"host unreachable", CURLE_COULDNT_CONNECT, kHostUnreachable, direct, curlText,
       toDirect + " (no route to that host: check the address and this machine's network connection)"},
      {"the system's connect timed out", CURLE_COULDNT_CONNECT, kTimedOut, direct, curlText,
       toDirect + " (the connection attempt went unanswered: check the address, this machine's network connection "
                  "and any firewall on the way)"},
      {"another system error: curl's words", CURLE_COULDNT_CONNECT, kOther, direct, curlText, curlText},
      {"no system error at all: curl's words", CURLE_COULDNT_CONNECT, 0, direct, curlText, curlText},
      {"curl's own time limit", CURLE_OPERATION_TIMEDOUT, kTimedOut, direct,
       "Connection timed out after 30001 milliseconds", "Connection timed out after 30001 milliseconds"},
      {"a name that does not resolve", CURLE_COULDNT_RESOLVE_HOST, 0, direct,
       "Could not resolve host: other-host.example.test", "Could not resolve host: other-host.example.test"},
      {"a proxy name that does not resolve", CURLE_COULDNT_RESOLVE_PROXY, 0, proxy,
       "Could not resolve proxy: proxy.example.test", "Could not resolve proxy: proxy.example.test"},
      // A refused number with another code is not a refused connection.
      {"a failure after connecting", CURLE_RECV_ERROR, kRefused, direct, "Recv failure: Connection reset by peer",
       "Recv failure: Connection reset by peer"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(FailureReason(c.code, c.osErrno, c.text, c.target), c.want);
  }
}

// The number this system gives for a real refused connection maps to the hint.
TEST(FailureReason, ARealRefusedConnectionKeepsTheHint) {
  auto server = std::make_unique<support::FakeServer>();
  const std::string url = server->URL();
  server.reset();
  const std::string port = url.substr(url.rfind(':') + 1);
  auto r = fixture::Do(httpclient::Request{.url = url + "/x"});
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().Message(), "Get \"" + url + "/x\": could not connect to 127.0.0.1 port " + port +
                                     " (nothing accepts connections there: check the address and that the server "
                                     "runs)");
}

}  // namespace
}  // namespace vel::httpclient::internal
