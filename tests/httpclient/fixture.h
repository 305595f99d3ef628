// Helpers shared by the client's test files.
#pragma once

#include <string>

#include "core/context.h"
#include "httpclient/httpclient.h"
#include "support/support.h"

namespace vel::httpclient::fixture {

inline std::string Digits(std::size_t n) {
  std::string s;
  for (std::size_t i = 0; i < n; ++i) s += static_cast<char>('0' + i % 10);
  return s;
}

// The client with the process's own environment.
inline Result<Response> Do(const Request& r) { return httpclient::Do(r, core::SystemGetenv); }
inline Result<Response> Do(const Request& r, Connections& reuse) {
  return httpclient::Do(r, reuse, core::SystemGetenv);
}

// The client with an environment that holds exactly `env`.
class WithEnv {
 public:
  explicit WithEnv(support::EnvMap env) : inProcess_(std::move(env)) {}
  Result<Response> Do(const Request& r) { return httpclient::Do(r, inProcess_.Context().lookupEnv); }
  Result<Response> Do(const Request& r, Connections& reuse) {
    return httpclient::Do(r, reuse, inProcess_.Context().lookupEnv);
  }

 private:
  support::InProcess inProcess_;
};

}  // namespace vel::httpclient::fixture
