// A server on 127.0.0.1 that answers every connection with a 200 announcing
// more body bytes than it sends, then drops the connection: a download cut
// short. With `stall` it keeps the connection open instead: a download that
// stops coming.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace vel::support {

class ShortBodyServer {
 public:
  ShortBodyServer(std::string sent, std::size_t announced, bool stall = false);  // listening when it returns
  ~ShortBodyServer();
  ShortBodyServer(const ShortBodyServer&) = delete;
  ShortBodyServer& operator=(const ShortBodyServer&) = delete;

  std::string URL() const { return "http://127.0.0.1:" + std::to_string(port_); }
  int Served() const { return served_; }

 private:
  void Serve();

  std::string sent_;
  std::size_t announced_;
  bool stall_;
  std::vector<std::intptr_t> held_;  // stalled connections, closed at the end (descriptors or SOCKETs)
  std::intptr_t fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> served_{0};
  std::thread thread_;
};

}  // namespace vel::support
