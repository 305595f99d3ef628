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

#include "support/routes.h"

namespace vel::support {

class FakeServer {
 public:
  FakeServer();  // listening when the constructor returns
  // Stops at once: connections the client kept open are closed, not waited out.
  ~FakeServer();
  FakeServer(const FakeServer&) = delete;
  FakeServer& operator=(const FakeServer&) = delete;

  std::string URL() const;  // "http://127.0.0.1:<port>", no trailing "/"
  int Port() const;

  // Queues an answer for the method ("*" for any) and path. A path with "?"
  // matches the raw target exactly; one without matches the path whatever the
  // query. Each answer serves one request, in order, as RunnerStub's
  // registrations do: an answer still queued when the server goes away fails
  // the test, and so does a request to the route once its answers are all
  // taken (it gets 404). A request no route matches gets 404 "not scripted".
  void Script(std::string method, std::string path, int status, std::string body, Headers headers = {});
  // A computed answer for the method and path, for any number of requests; it
  // wins over scripted ones.
  void On(std::string method, std::string path, Handler handler);
  // The same answer for any number of requests, none included: what a fixture
  // offers whether or not a case asks for it. It wins over scripted ones.
  void Always(std::string method, std::string path, int status, std::string body, Headers headers = {});

  // The first request to the method and path gets no answer (it is read in
  // full, then its connection closes), every later one this answer: a
  // backend that acted and went away before answering, once per request.
  void DropFirst(std::string method, std::string path, int status, std::string body);

  std::vector<LoggedRequest> Requests() const;
  // How many connections the logged requests came over.
  std::size_t Connections() const;
  // True once at least n requests arrived; false after the timeout.
  bool WaitForRequests(std::size_t n, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// The backend's OpenBao token broker for one organization, served by a
// FakeServer: each request it accepts gets a new token ("bao-token-1",
// "bao-token-2", ...). It can refuse access tokens, answer 401 a number of
// times, give another body or fail with an HTTP status. The server keeps the
// broker's state, so the broker object may go first.
class FakeBroker {
 public:
  FakeBroker(FakeServer& server, std::string organizationID, std::string openbaoAddr = "https://openbao.example.test",
             std::string openbaoNamespace = "velmora/acme");

  // The request path, the organization id escaped as one segment.
  const std::string& Path() const;
  const std::string& Address() const;
  const std::string& Namespace() const;

  // Only requests with "Bearer <token>" are accepted; the others get 401.
  void AcceptOnly(std::string accessToken);
  // Only requests whose Authorization header passes `check` are accepted; the others get 401.
  void AcceptWhen(std::function<bool(const std::string& authorization)> check);
  // The next n requests get 401 whatever they carry; n < 0: every request.
  void Unauthorized(int n);
  // Every request gets this answer instead (an HTTP error, an incomplete or
  // broken payload); nothing is issued.
  void Answer(int status, std::string body);
  // Every token issued is also appended to this file, one a line, so that
  // stand-ins in other processes can check the token they are given.
  void RecordIssuedIn(std::string path);

  std::vector<std::string> Issued() const;     // in order
  std::vector<LoggedRequest> Requests() const;  // the broker's requests only, in order

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace vel::support
