#include "httpclient/httpclient.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "httpclient/fixture.h"
#include "support/support.h"

namespace vel::httpclient {
namespace {

using support::FakeServer;
using fixture::Digits;
using fixture::Do;
using fixture::WithEnv;

// Requests over kept connections: one connection for all of them, and
// nothing of one request (method, headers, body, limit, redirects) carried
// into the next.
TEST(Connections, OneConnectionAndNothingCarriedOver) {
  FakeServer server, proxy;
  server.Script("POST", "/a", 200, "posted");
  for (int i = 0; i < 4; ++i) server.Script("GET", "/b", 200, Digits(3000));
  for (int i = 0; i < 2; ++i) server.Script("GET", "/moved", 302, "", {{"Location", "/b"}});
  server.Script("PUT", "/c", 204, "");
  // Loopback never goes through the proxy, kept connection or not.
  WithEnv env({{"HTTP_PROXY", proxy.URL()}, {"http_proxy", proxy.URL()}});
  Connections reuse;
  struct Case {
    Request request;
    int status;
    std::string body;
    bool overLimit;
  };
  const Case cases[] = {
      {{.method = "POST", .url = server.URL() + "/a", .headers = {{"X-Only", "first"}}, .body = "one"}, 200, "posted", false},
      {{.url = server.URL() + "/b", .maxBody = 100}, 200, Digits(100), true},
      {{.url = server.URL() + "/b"}, 200, Digits(3000), false},
      {{.url = server.URL() + "/moved"}, 302, "", false},
      {{.url = server.URL() + "/moved", .followRedirects = true}, 200, Digits(3000), false},
      {{.method = "PUT", .url = server.URL() + "/c", .body = "three"}, 204, "", false},
      {{.url = server.URL() + "/b"}, 200, Digits(3000), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request.method + " " + c.request.url);
    auto resp = env.Do(c.request, reuse);
    ASSERT_TRUE(resp.has_value()) << resp.error().Message();
    EXPECT_EQ(resp->status, c.status);
    EXPECT_EQ(resp->body, c.body);
    EXPECT_EQ(resp->overLimit, c.overLimit);
  }
  auto reqs = server.Requests();
  ASSERT_EQ(reqs.size(), 8u);
  EXPECT_EQ(reqs[0].Header("X-Only"), "first");
  for (std::size_t i = 1; i < reqs.size(); ++i) {
    SCOPED_TRACE(reqs[i].method + " " + reqs[i].target);
    EXPECT_EQ(reqs[i].Header("X-Only"), "");
    EXPECT_EQ(reqs[i].Header("Content-Type"), "");
    EXPECT_EQ(reqs[i].body, reqs[i].method == "PUT" ? "three" : "");
    if (reqs[i].method != "PUT") {
      EXPECT_EQ(reqs[i].method, "GET");
    }
  }
  // The cut-off answer closes its connection; the POST and the PUT each open
  // one of their own (a change never rides a kept one); the others share theirs.
  EXPECT_LE(server.Connections(), 3u);
  EXPECT_TRUE(proxy.Requests().empty());

  // Without kept connections every request connects anew.
  FakeServer fresh;
  for (int i = 0; i < 3; ++i) fresh.Script("GET", "/x", 200, "x");
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(Do(Request{.url = fresh.URL() + "/x"}).has_value());
  EXPECT_EQ(fresh.Connections(), 3u);
}

TEST(Connections, SharedByThreadsAtOnce) {
  FakeServer server;
  Connections reuse;
  constexpr int kThreads = 4, kEach = 20;
  for (int i = 0; i < kThreads * kEach; ++i) server.Script("GET", "/x", 200, "x");
  std::atomic<int> ok{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kEach; ++i) {
        auto r = Do(Request{.url = server.URL() + "/x"}, reuse);
        if (r && r->body == "x") ++ok;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(ok.load(), kThreads * kEach);
  EXPECT_LE(server.Connections(), static_cast<std::size_t>(kThreads));
}

// A backend that reads a request in full and closes its connection without
// answering, once per request, after a GET has left a connection open: a
// change goes out once and its lost answer is an error that names it; a GET
// is sent again on a new connection and gets its answer.
TEST(Connections, AChangeWhoseAnswerIsLostIsNotSentAgain) {
  struct Case {
    std::string method;
    std::string body;
    int sent;  // how often the backend saw the request
    std::string op;  // the error's operation word; empty: the answer arrives
  };
  const Case cases[] = {
      {"POST", R"({"name":"Acme"})", 1, "Post"},
      {"PATCH", R"({"name":"Acme"})", 1, "Patch"},
      {"PUT", R"({"k":"v"})", 1, "Put"},
      {"DELETE", "", 1, "Delete"},
      {"GET", "", 2, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method);
    FakeServer server;
    server.Script("GET", "/kept", 200, "kept");
    server.DropFirst(c.method, "/change", 200, "changed twice");
    Connections reuse;
    auto kept = Do(Request{.url = server.URL() + "/kept"}, reuse);
    ASSERT_TRUE(kept.has_value()) << kept.error().Message();
    const std::string url = server.URL() + "/change";
    auto resp = Do(Request{.method = c.method, .url = url, .body = c.body}, reuse);
    int seen = 0;
    for (const auto& r : server.Requests()) {
      if (r.path == "/change") {
        ++seen;
        EXPECT_EQ(r.body, c.body);
      }
    }
    EXPECT_EQ(seen, c.sent);
    if (c.op.empty()) {
      ASSERT_TRUE(resp.has_value()) << resp.error().Message();
      EXPECT_EQ(resp->body, "changed twice");
      continue;
    }
    if (resp.has_value()) {
      ADD_FAILURE() << "answered: " << resp->body;
      continue;
    }
    EXPECT_TRUE(resp.error().Message().starts_with(c.op + " \"" + url + "\": ")) << resp.error().Message();
    // The kept connection still serves the requests that may be repeated.
    server.Script("GET", "/kept", 200, "again");
    auto after = Do(Request{.url = server.URL() + "/kept"}, reuse);
    ASSERT_TRUE(after.has_value()) << after.error().Message();
    EXPECT_EQ(after->body, "again");
  }
}

// ---- proxies ----

TEST(Proxy, LoopbackNeverGoesThroughAProxy) {
  FakeServer server;
  for (int i = 0; i < 2; ++i) server.Script("GET", "/direct", 200, "direct");
  const std::string dead = "http://127.0.0.1:1";
  WithEnv env({{"HTTP_PROXY", dead}, {"http_proxy", dead}, {"HTTPS_PROXY", dead}, {"ALL_PROXY", dead}});
  for (std::string host : {"127.0.0.1", "localhost"}) {
    SCOPED_TRACE(host);
    auto resp = env.Do(Request{.url = "http://" + host + ":" + std::to_string(server.Port()) + "/direct"});
    ASSERT_TRUE(resp.has_value()) << resp.error().Message();
    EXPECT_EQ(resp->body, "direct");
  }
}

TEST(Proxy, UpperCaseVariableIsHonoured) {
  FakeServer proxy;
  proxy.Script("GET", "http://upstream.invalid/path?q=1", 200, "via proxy");
  WithEnv env({{"HTTP_PROXY", proxy.URL()}});
  auto resp = env.Do(Request{.url = "http://upstream.invalid/path?q=1"});
  ASSERT_TRUE(resp.has_value()) << resp.error().Message();
  EXPECT_EQ(resp->body, "via proxy");
  EXPECT_EQ(proxy.Requests().back().Header("Host"), "upstream.invalid");
}

// The process environment is not the context's: curl must not read it behind our back.
TEST(Proxy, ProcessEnvironmentIsIgnored) {
  FakeServer server;
  server.Always("GET", "/p", 200, "plain");
  FakeServer proxy;
  auto saved = support::SetProcessEnv("http_proxy", proxy.URL());
  WithEnv env({});
  auto resp = env.Do(Request{.url = "http://upstream.invalid/p", .connectTimeout = std::chrono::seconds(5)});
  support::SetProcessEnv("http_proxy", saved);
  EXPECT_FALSE(resp.has_value());
  EXPECT_TRUE(proxy.Requests().empty());
}

}  // namespace
}  // namespace vel::httpclient
