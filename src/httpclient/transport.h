// The one way requests to the platform backend and its identity provider
// leave the tool: code that talks to them is given a Transport. The real one
// sends with libcurl; tests give an in-memory one.
#pragma once

#include <memory>

#include "core/error.h"
#include "httpclient/httpclient.h"

namespace vel::httpclient {

class Transport {
 public:
  virtual ~Transport() = default;
  // Sends the request and waits for the answer, by the rules of Do: any HTTP
  // status is a success, a failure to reach the server is an error.
  virtual Result<Response> Do(const Request& request) const = 0;
};

// libcurl, with proxies and certificate files read from env at each request,
// and connections kept open from one request to the next. Safe to share
// between threads.
class CurlTransport final : public Transport {
 public:
  explicit CurlTransport(EnvLookup env);
  Result<Response> Do(const Request& request) const override;

 private:
  EnvLookup env_;
  std::unique_ptr<Connections> connections_;
};

}  // namespace vel::httpclient
