// A scripted HTTP server on 127.0.0.1 for tests: canned or computed answers per
// method and path, and a log of every request it received.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vel::support {

using Headers = std::vector<std::pair<std::string, std::string>>;

struct LoggedRequest {
  std::string method;
  std::string target;  // path with query, exactly as sent
  std::string path;    // target up to "?"
  std::string query;   // after "?", still escaped
  Headers headers;
  std::string body;

  // First value of the header, compared without regard to case; empty when absent.
  std::string Header(std::string_view name) const;
};

struct Reply {
  int status = 200;
  std::string body;
  Headers headers;  // a Content-Type here replaces the default application/json
};

using Handler = std::function<Reply(const LoggedRequest&)>;

class FakeServer {
 public:
  FakeServer();  // listening when the constructor returns
  ~FakeServer();
  FakeServer(const FakeServer&) = delete;
  FakeServer& operator=(const FakeServer&) = delete;

  std::string URL() const;  // "http://127.0.0.1:<port>", no trailing "/"
  int Port() const;

  // Queues an answer for the method ("*" for any) and path. A path with "?"
  // matches the raw target exactly; one without matches the path whatever the
  // query. Answers are served in order and the last one repeats.
  void Script(std::string method, std::string path, int status, std::string body, Headers headers = {});
  // A computed answer for the method and path; it wins over scripted ones.
  void On(std::string method, std::string path, Handler handler);

  std::vector<LoggedRequest> Requests() const;
  // True once at least n requests arrived; false after the timeout.
  bool WaitForRequests(std::size_t n, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace vel::support
