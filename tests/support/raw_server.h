// A one-connection TCP server on 127.0.0.1 that answers with raw bytes, for
// answers a well-behaved HTTP server will not produce (cut-off bodies, endless
// streams, headers exactly as received).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <thread>

namespace vel::support {

// The accepted connection, as the answer sees it.
class RawConnection {
 public:
  explicit RawConnection(std::intptr_t sock) : sock_(sock) {}
  // The whole of data, or false once the peer has gone.
  bool Send(std::string_view data);

 private:
  std::intptr_t sock_;
};

class RawServer {
 public:
  // Listening when it returns; the answer runs once the request's head has arrived.
  explicit RawServer(std::function<void(RawConnection&)> answer);
  ~RawServer();
  RawServer(const RawServer&) = delete;
  RawServer& operator=(const RawServer&) = delete;

  // The request line and headers, once the answer is done.
  std::string Head();
  std::string URL(std::string_view path) const { return "http://127.0.0.1:" + std::to_string(port_) + std::string(path); }

 private:
  std::intptr_t listener_ = -1;
  int port_ = 0;
  std::string head_;
  std::thread thread_;
};

// A port on 127.0.0.1 that nothing listens on (bound once, then closed).
int UnusedLoopbackPort();

}  // namespace vel::support
