// The answers of a fake backend and the log of what it was asked, shared by
// the loopback FakeServer and the in-memory HttpStub, so that both keep one
// set of rules.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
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
  std::string connection;  // the client's address and port: alike for requests over one connection

  // First value of the header, compared without regard to case; empty when absent.
  std::string Header(std::string_view name) const;
};

struct Reply {
  int status = 200;
  std::string body;
  Headers headers;  // a Content-Type here replaces the default application/json
  // No answer at all: the request is read in full, then its connection closes
  // (a backend that fails after acting on it, a proxy's reset).
  bool drop = false;
};

using Handler = std::function<Reply(const LoggedRequest&)>;

// target split into path and query.
void SplitTarget(LoggedRequest& r);

class Routes {
 public:
  // `name` starts each failure the fake reports ("fake server", "http stub").
  explicit Routes(std::string name);

  void Script(std::string method, std::string path, int status, std::string body, Headers headers);
  void On(std::string method, std::string path, Handler handler);
  void Always(std::string method, std::string path, int status, std::string body, Headers headers);

  // Logs the request and gives its answer: a computed one, else the next
  // scripted one; 404 when the route's answers are all taken or no route
  // matches (both remembered for Report).
  Reply Answer(const LoggedRequest& r);
  // A request that never got an answer of the routes (it went elsewhere): logged and reported.
  void Refuse(const LoggedRequest& r, std::string why);

  std::vector<LoggedRequest> Requests() const;
  std::size_t Connections() const;
  bool WaitForRequests(std::size_t n, std::chrono::milliseconds timeout) const;

  // Fails the test for every answer never asked for, every request after a
  // route's answers were all taken and, when unmatchedFails, every request
  // no route matched.
  void Report(bool unmatchedFails) const;

 private:
  struct Route {
    std::deque<Reply> queue;
    Handler handler;
  };

  std::string name_;
  mutable std::mutex mu_;
  mutable std::condition_variable arrived_;
  std::map<std::pair<std::string, std::string>, Route> routes_;
  std::vector<LoggedRequest> log_;
  std::vector<std::string> beyond_;     // requests to a scripted route after its answers were all taken
  std::vector<std::string> unmatched_;  // requests no route matched, or refused
};

}  // namespace vel::support
