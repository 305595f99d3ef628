// Helpers shared by the client's test files.
#pragma once

#include <string>

#include "httpclient/httpclient.h"
#include "support/support.h"

namespace vel::httpclient::fixture {

inline std::string Digits(std::size_t n) {
  std::string s;
  for (std::size_t i = 0; i < n; ++i) s += static_cast<char>('0' + i % 10);
  return s;
}

// Runs the client under a context whose environment holds exactly `env`.
class WithEnv {
 public:
  explicit WithEnv(support::EnvMap env) : inProcess_(std::move(env)) {}
  Result<Response> Do(const Request& r) {
    Result<Response> out = Fail("not run");
    inProcess_.Run([&] { out = httpclient::Do(r); });
    return out;
  }
  Result<Response> Do(const Request& r, Connections& reuse) {
    Result<Response> out = Fail("not run");
    inProcess_.Run([&] { out = httpclient::Do(r, reuse); });
    return out;
  }

 private:
  support::InProcess inProcess_;
};

}  // namespace vel::httpclient::fixture
