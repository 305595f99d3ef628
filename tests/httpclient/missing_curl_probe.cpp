// Runs the client in a process whose libcurl cannot serve it and prints what
// each call answered, one "name=value" line each.
#include <cstdio>

#include "core/context.h"
#include "httpclient/httpclient.h"

int main() {
  using namespace vel::httpclient;
  auto resp = Do(Request{.url = "http://127.0.0.1:9/"}, vel::core::SystemGetenv);
  std::printf("do=%s\n", resp ? "answered" : resp.error().Message().c_str());
  auto url = ParseURL("https://example.test/");
  std::printf("parse=%s\n", url ? "parsed" : url.error().Message().c_str());
  auto secure = RequireSecureURL("https://example.test/");
  std::printf("secure=%s\n", secure ? "accepted" : secure.error().Message().c_str());
  std::printf("loopback=%s\n", IsLoopbackURL("http://127.0.0.1/") ? "true" : "false");
  return 0;
}
