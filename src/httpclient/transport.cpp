/*
 * Each CurlTransport owns one connection pool, created at construction and handed with the
 * environment lookup to the shared Do for every request.
 */
#include "httpclient/transport.h"

#include <utility>

namespace vel::httpclient {

CurlTransport::CurlTransport(EnvLookup env) : env_(std::move(env)), connections_(std::make_unique<Connections>()) {}

// Do is const, yet the pool is passed by non-const reference: constness does not reach through the
// unique_ptr.
Result<Response> CurlTransport::Do(const Request& request) const {
  return httpclient::Do(request, *connections_, env_);
}

}  // namespace vel::httpclient
