// The backend in memory for in-process tests: a transport that answers from
// a script instead of sending, with FakeServer's API and rules (Script, On,
// Always, Requests; one answer per scripted request, in order). What the stub
// never gives out fails the test when it goes away, as RunnerStub does for
// programs: an answer never asked for, a request after a route's answers
// were all taken, a request nothing was scripted for, and a request to
// another address than URL(). The log holds each request as the wire would
// carry it: method, target with query, the headers the client set, body.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "httpclient/transport.h"
#include "support/routes.h"

namespace vel::support {

class HttpStub {
 public:
  HttpStub();
  ~HttpStub();
  HttpStub(const HttpStub&) = delete;
  HttpStub& operator=(const HttpStub&) = delete;

  // The address the code under test is given: a loopback port where nothing
  // listens, so a request that bypasses the stub fails at once.
  std::string URL() const;
  // The transport to hand to the code under test; it answers from this stub.
  std::shared_ptr<const httpclient::Transport> Transport() const;

  void Script(std::string method, std::string path, int status, std::string body, Headers headers = {});
  void On(std::string method, std::string path, Handler handler);
  void Always(std::string method, std::string path, int status, std::string body, Headers headers = {});

  std::vector<LoggedRequest> Requests() const;
  bool WaitForRequests(std::size_t n, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

  struct State;  // shared with the transport handed out, which may outlive the stub

 private:
  std::shared_ptr<State> state_;
  std::shared_ptr<const httpclient::Transport> transport_;
};

// The real transport for tests that run against a loopback server: libcurl
// over an empty environment, since a loopback server needs no proxy or
// certificate settings and the machine's own must not reach the cases.
std::shared_ptr<const httpclient::Transport> RealTransport();

}  // namespace vel::support
