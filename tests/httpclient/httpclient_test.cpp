#include "httpclient/httpclient.h"

#include <httplib.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <thread>
#include <vector>

#include "httpclient/fixture.h"
#include "httpclient/proxy.h"
#include "support/support.h"

namespace vel::httpclient {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;
using support::FakeServer;
using support::LoggedRequest;
using support::RawConnection;
using support::RawServer;
using support::Reply;
using fixture::Digits;
using fixture::WithEnv;

TEST(Do, MethodsCarryHeadersAndBodyAndReturnStatusAndBody) {
  FakeServer server;
  server.On("*", "/echo", [](const LoggedRequest& r) {
    return Reply{201, r.method + ":" + r.body, {{"X-Reply", "r1"}}};
  });
  struct Case {
    std::string method;
    std::string body;
  } cases[] = {{"GET", ""}, {"POST", R"({"a":1})"}, {"PUT", "put body"}, {"PATCH", "patch body"},
               {"DELETE", ""}, {"DELETE", "delete body"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method + " " + c.body);
    Request req{.method = c.method, .url = server.URL() + "/echo?x=1&y=a%20b", .headers = {{"X-Test", "v1"}}, .body = c.body};
    auto resp = Do(req);
    ASSERT_TRUE(resp.has_value()) << resp.error().Message();
    EXPECT_EQ(resp->status, 201);
    EXPECT_EQ(resp->body, c.method + ":" + c.body);
    EXPECT_EQ(resp->Header("x-reply"), "r1");
    EXPECT_EQ(resp->contentLength, resp->body.size());
    EXPECT_FALSE(resp->overLimit);
    const LoggedRequest got = server.Requests().back();
    EXPECT_EQ(got.method, c.method);
    EXPECT_EQ(got.target, "/echo?x=1&y=a%20b");
    EXPECT_EQ(got.Header("X-Test"), "v1");
    EXPECT_EQ(got.body, c.body);
    // Nothing beyond the caller's headers: curl would add a form Content-Type and Accept.
    EXPECT_EQ(got.Header("Content-Type"), "");
    EXPECT_EQ(got.Header("Accept"), "");
  }
}

TEST(Do, CallerContentTypeIsSent) {
  FakeServer server;
  server.Script("POST", "/form", 200, "ok");
  Request req{.method = "POST",
              .url = server.URL() + "/form",
              .headers = {{"Content-Type", "application/x-www-form-urlencoded"}},
              .body = FormEncode({{"a", "1 2"}})};
  auto resp = Do(req);
  ASSERT_TRUE(resp.has_value()) << resp.error().Message();
  auto got = server.Requests().back();
  EXPECT_EQ(got.Header("Content-Type"), "application/x-www-form-urlencoded");
  EXPECT_EQ(got.body, "a=1+2");
}

// curl drops a header given as "Name:"; an empty value must still be sent.
TEST(Do, EmptyHeaderValueIsSent) {
  RawServer raw([](RawConnection& c) { c.Send("HTTP/1.1 204 No Content\r\n\r\n"); });
  auto resp = Do(Request{.url = raw.URL("/e"), .headers = {{"X-Empty", ""}, {"X-Full", "v"}}});
  ASSERT_TRUE(resp.has_value()) << resp.error().Message();
  EXPECT_EQ(resp->status, 204);
  std::string head = raw.Head();
  EXPECT_THAT(head, testing::ContainsRegex("\r\nX-Empty: *\r\n"));
  EXPECT_THAT(head, HasSubstr("\r\nX-Full: v\r\n"));
}

TEST(Do, ErrorStatusesAreAnswersNotErrors) {
  FakeServer server;
  auto resp = Do(Request{.url = server.URL() + "/nothing"});
  ASSERT_TRUE(resp.has_value());
  EXPECT_EQ(resp->status, 404);
  EXPECT_EQ(resp->body, R"({"error":"not scripted"})");
}

TEST(Do, RedirectsOnlyWhenAsked) {
  FakeServer server;
  server.Script("GET", "/old", 302, "", {{"Location", "/new"}});
  server.Script("GET", "/new", 200, "moved here");
  auto plain = Do(Request{.url = server.URL() + "/old"});
  ASSERT_TRUE(plain.has_value());
  EXPECT_EQ(plain->status, 302);
  EXPECT_EQ(plain->Header("Location"), "/new");

  auto followed = Do(Request{.url = server.URL() + "/old", .followRedirects = true});
  ASSERT_TRUE(followed.has_value()) << followed.error().Message();
  EXPECT_EQ(followed->status, 200);
  EXPECT_EQ(followed->body, "moved here");
  EXPECT_EQ(followed->Header("Location"), "");  // headers of the final answer only
}

TEST(Do, EveryRedirectTargetPassesTheRuleOfTheFirstAddress) {
  // "Another host" resolves nowhere; the logging proxy shows anything sent to it.
  FakeServer proxy, first, second;
  second.Script("GET", "/end", 200, "arrived");
  const std::string refusal = ": only https, or http to a loopback host, is allowed";
  struct Case {
    std::string location;
    std::string error;  // empty: followed to /end
  } cases[] = {
      {"http://other-host.example.test/x", "Get \"http://other-host.example.test/x\": refusing to follow a redirect "
                                           "to \"http://other-host.example.test/x\"" + refusal},
      {"http://bob:S3CRETPW@other-host.example.test/x",
       "Get \"http://bob:xxxxx@other-host.example.test/x\": refusing to follow a redirect to "
       "\"http://bob:xxxxx@other-host.example.test/x\"" + refusal},
      {"ftp://127.0.0.1/x", "unsupported protocol scheme \"ftp\""},
      {"/loop", "Get \"" + first.URL() + "/loop\": stopped after 10 redirects"},
      {second.URL() + "/end", ""},
  };
  first.Script("GET", "/loop", 302, "", {{"Location", "/loop"}});
  WithEnv env({{"HTTP_PROXY", proxy.URL()}, {"http_proxy", proxy.URL()}});
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.location);
    std::string path = c.location == "/loop" ? "/loop" : "/go" + std::to_string(++n);
    if (c.location != "/loop") first.Script("GET", path, 302, "moved", {{"Location", c.location}});
    std::string sunk;
    Request req{.url = first.URL() + path, .followRedirects = true};
    req.sink = [&](std::string_view chunk) {
      sunk += chunk;
      return true;
    };
    auto resp = env.Do(req);
    if (c.error.empty()) {
      ASSERT_TRUE(resp.has_value()) << resp.error().Message();
      EXPECT_EQ(resp->status, 200);
      EXPECT_EQ(sunk, "arrived");  // the redirect's own body is not the caller's
    } else {
      ASSERT_FALSE(resp.has_value());
      EXPECT_THAT(resp.error().Message(), HasSubstr(c.error));
      EXPECT_THAT(resp.error().Message(), Not(HasSubstr("S3CRETPW")));
    }
  }
  EXPECT_TRUE(proxy.Requests().empty());
  EXPECT_EQ(first.Requests().size(), 4u + 11u);
}

// Requests over kept connections: one connection for all of them, and
// nothing of one request (method, headers, body, limit, redirects) carried
// into the next.
TEST(Connections, OneConnectionAndNothingCarriedOver) {
  FakeServer server, proxy;
  server.Script("POST", "/a", 200, "posted");
  server.Script("GET", "/b", 200, Digits(3000));
  server.Script("GET", "/moved", 302, "", {{"Location", "/b"}});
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
  // The cut-off answer closes its connection; the others share theirs.
  EXPECT_LE(server.Connections(), 2u);
  EXPECT_TRUE(proxy.Requests().empty());

  // Without kept connections every request connects anew.
  FakeServer fresh;
  fresh.Script("GET", "/x", 200, "x");
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(Do(Request{.url = fresh.URL() + "/x"}).has_value());
  EXPECT_EQ(fresh.Connections(), 3u);
}

TEST(Connections, SharedByThreadsAtOnce) {
  FakeServer server;
  server.Script("GET", "/x", 200, "x");
  Connections reuse;
  constexpr int kThreads = 4, kEach = 20;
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

TEST(Do, SeeOtherTurnsAPostIntoAGet) {
  FakeServer server;
  server.Script("POST", "/form", 303, "", {{"Location", "/result"}});
  server.Script("GET", "/result", 200, "done");
  auto resp = Do(Request{.method = "POST", .url = server.URL() + "/form", .body = "a=1", .followRedirects = true});
  ASSERT_TRUE(resp.has_value()) << resp.error().Message();
  EXPECT_EQ(resp->body, "done");
  auto reqs = server.Requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[1].method, "GET");
  EXPECT_EQ(reqs[1].body, "");
}

TEST(Do, PathDotSegmentsAreSentAsWritten) {
  FakeServer server;
  ASSERT_TRUE(Do(Request{.url = server.URL() + "/a/../b/./c"}).has_value());
  EXPECT_EQ(server.Requests().back().target, "/a/../b/./c");
}

TEST(Do, BodyLimitWithContentLength) {
  FakeServer server;
  const std::string body = Digits(5000);
  server.Script("GET", "/big", 200, body);
  struct Case {
    std::size_t max;
    bool over;
  } cases[] = {{1000, true}, {4999, true}, {5000, false}, {6000, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.max);
    auto resp = Do(Request{.url = server.URL() + "/big", .maxBody = c.max});
    ASSERT_TRUE(resp.has_value()) << resp.error().Message();
    EXPECT_EQ(resp->overLimit, c.over);
    EXPECT_EQ(resp->body, body.substr(0, c.max));
    EXPECT_EQ(resp->contentLength, 5000u);
    EXPECT_EQ(resp->received, c.over ? c.max + 1 : 5000u);
  }
}

// Without a Content-Length only the callback can stop an endless body.
TEST(Do, BodyLimitStopsEndlessBodyWithoutContentLength) {
  for (bool withSink : {false, true}) {
    SCOPED_TRACE(withSink);
    std::atomic<std::uint64_t> sent{0};
    const std::uint64_t cap = std::uint64_t{1} << 30;
    Response resp;
    std::string sunk;
    {
      RawServer raw([&](RawConnection& c) {
        if (!c.Send("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n")) return;
        const std::string block = Digits(10) + std::string(16374, 'x');
        while (sent < cap && c.Send(block)) sent += block.size();
      });
      Request req{.url = raw.URL("/endless"), .timeout = std::chrono::seconds(30), .maxBody = 1000};
      if (withSink) req.sink = [&](std::string_view chunk) { sunk += chunk; return true; };
      auto r = Do(req);
      ASSERT_TRUE(r.has_value()) << r.error().Message();
      resp = *r;
    }  // joins the server: its sends fail once the client has hung up
    EXPECT_TRUE(resp.overLimit);
    EXPECT_EQ(resp.received, 1001u);
    EXPECT_FALSE(resp.contentLength.has_value());
    EXPECT_EQ(withSink ? sunk : resp.body, Digits(10) + std::string(990, 'x'));
    if (withSink) {
      EXPECT_EQ(resp.body, "");
    }
    EXPECT_LT(sent.load(), cap);
  }
}

// A large answer gets its room from its Content-Length at once: still whole,
// still cut at the limit, and a length far beyond the body is only a hint.
TEST(Do, LargeBodiesByTheirContentLength) {
  FakeServer server;
  const std::size_t size = std::size_t{3} << 20;
  const std::string body = Digits(size);
  server.Script("GET", "/large", 200, body);
  struct Case {
    std::size_t max;
    bool over;
  } cases[] = {{0, false}, {1000, true}, {size - 1, true}, {size, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.max);
    auto resp = Do(Request{.url = server.URL() + "/large", .maxBody = c.max});
    ASSERT_TRUE(resp.has_value()) << resp.error().Message();
    EXPECT_EQ(resp->overLimit, c.over);
    EXPECT_TRUE(resp->body == (c.max == 0 ? body : body.substr(0, c.max)));
  }
  RawServer raw([](RawConnection& c) { c.Send("HTTP/1.1 200 OK\r\nContent-Length: 4000000000\r\n\r\n" + Digits(40)); });
  auto cut = Do(Request{.url = raw.URL("/claims")});
  ASSERT_FALSE(cut.has_value());
  EXPECT_THAT(cut.error().Message(), StartsWith("Get \"" + raw.URL("/claims") + "\": "));
}

TEST(Do, BodyCutShortOfContentLengthIsAnError) {
  RawServer raw([](RawConnection& c) { c.Send("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n" + Digits(40)); });
  auto resp = Do(Request{.url = raw.URL("/short")});
  ASSERT_FALSE(resp.has_value());
  EXPECT_THAT(resp.error().Message(), StartsWith("Get \"" + raw.URL("/short") + "\": "));
  EXPECT_EQ(resp.error().Message().find('\n'), std::string::npos);
}

TEST(Do, ConnectionRefusedNamesMethodAndURL) {
  const std::string url = "http://127.0.0.1:" + std::to_string(support::UnusedLoopbackPort()) + "/x";
  auto resp = Do(Request{.method = "POST", .url = url, .body = "{}"});
  ASSERT_FALSE(resp.has_value());
  EXPECT_THAT(resp.error().Message(), StartsWith("Post \"" + url + "\": "));
  EXPECT_GT(resp.error().Message().size(), url.size() + 10);
}

TEST(Do, RefusedRequestsSendNothing) {
  FakeServer server;
  struct Case {
    Request req;
    std::string want;
  } cases[] = {
      {Request{.url = "ftp://127.0.0.1/x"}, "Get \"ftp://127.0.0.1/x\": unsupported protocol scheme \"ftp\""},
      {Request{.url = server.URL() + "/h", .headers = {{"X-Bad", "a\r\nInjected: 1"}}}, "invalid header field value"},
      {Request{.url = server.URL() + "/h", .headers = {{"Bad Name", "v"}}}, "invalid header field name"},
      {Request{.method = "GE T", .url = server.URL() + "/h"}, "invalid method"},
      {Request{.url = "not a url"}, "Get \"not a url\": "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    auto resp = Do(c.req);
    ASSERT_FALSE(resp.has_value());
    EXPECT_THAT(resp.error().Message(), HasSubstr(c.want));
  }
  EXPECT_TRUE(server.Requests().empty());
}

TEST(Do, PasswordInURLIsNotShownInErrors) {
  auto resp = Do(Request{.url = "http://user:secret@127.0.0.1:1/x"});
  ASSERT_FALSE(resp.has_value());
  EXPECT_THAT(resp.error().Message(), Not(HasSubstr("secret")));
  EXPECT_THAT(resp.error().Message(), HasSubstr("user:xxxxx@"));
}

TEST(Do, TimeoutCoversTheWholeTransfer) {
  FakeServer server;
  server.On("GET", "/slow", [](const LoggedRequest&) {
    std::this_thread::sleep_for(std::chrono::milliseconds(800));
    return Reply{200, "late", {}};
  });
  auto resp = Do(Request{.url = server.URL() + "/slow", .timeout = std::chrono::milliseconds(150)});
  ASSERT_FALSE(resp.has_value());
  EXPECT_TRUE(resp.error().Is(kErrTimeout)) << resp.error().Message();
}

TEST(Do, SinkCanStopTheTransfer) {
  FakeServer server;
  server.Script("GET", "/data", 200, Digits(100000));
  std::size_t seen = 0;
  auto resp = Do(Request{.url = server.URL() + "/data", .sink = [&](std::string_view chunk) {
                           seen += chunk.size();
                           return false;
                         }});
  ASSERT_FALSE(resp.has_value());
  EXPECT_TRUE(resp.error().Is(kErrAborted));
  EXPECT_GT(seen, 0u);
}

TEST(Do, ConcurrentCallsFromManyThreads) {
  FakeServer server;
  server.On("POST", "/n", [](const LoggedRequest& r) { return Reply{200, "echo " + r.body, {}}; });
  std::atomic<int> good{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 10; ++i) {
        std::string body = std::to_string(t * 100 + i);
        auto resp = Do(Request{.method = "POST", .url = server.URL() + "/n", .body = body});
        if (resp && resp->status == 200 && resp->body == "echo " + body) ++good;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(good.load(), 80);
}

// ---- proxies ----

TEST(Proxy, LoopbackNeverGoesThroughAProxy) {
  FakeServer server;
  server.Script("GET", "/direct", 200, "direct");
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
  server.Script("GET", "/p", 200, "plain");
  FakeServer proxy;
  auto saved = support::SetProcessEnv("http_proxy", proxy.URL());
  WithEnv env({});
  auto resp = env.Do(Request{.url = "http://upstream.invalid/p", .connectTimeout = std::chrono::seconds(5)});
  support::SetProcessEnv("http_proxy", saved);
  EXPECT_FALSE(resp.has_value());
  EXPECT_TRUE(proxy.Requests().empty());
}

TEST(Proxy, ChoiceFollowsTheEnvironment) {
  struct Case {
    std::string url;
    support::EnvMap env;
    std::string want;
  } cases[] = {
      {"https://api.example.com/x", {{"HTTPS_PROXY", "p:3128"}}, "http://p:3128"},
      {"https://api.example.com/x", {{"https_proxy", "http://low:1"}}, "http://low:1"},
      {"https://api.example.com/x", {{"HTTPS_PROXY", "http://up:1"}, {"https_proxy", "http://low:1"}}, "http://up:1"},
      {"https://api.example.com/x", {{"HTTPS_PROXY", ""}, {"https_proxy", "http://low:1"}}, "http://low:1"},
      {"https://api.example.com/x", {{"HTTP_PROXY", "http://p:1"}}, ""},  // http proxy does not serve https
      {"http://api.example.com/x", {{"HTTP_PROXY", "http://p:1"}}, "http://p:1"},
      {"http://[::1]:8080/x", {{"HTTP_PROXY", "http://p:1"}}, ""},
      {"http://127.9.9.9/x", {{"HTTP_PROXY", "http://p:1"}}, ""},
      {"https://api.example.com/x", {{"HTTPS_PROXY", "http://p:1"}, {"NO_PROXY", "*"}}, ""},
      {"https://api.example.com/x", {{"HTTPS_PROXY", "http://p:1"}, {"no_proxy", "example.com"}}, ""},
      {"https://example.com/x", {{"HTTPS_PROXY", "http://p:1"}, {"NO_PROXY", "example.com"}}, ""},
      {"https://example.com/x", {{"HTTPS_PROXY", "http://p:1"}, {"NO_PROXY", ".example.com"}}, "http://p:1"},
      {"https://a.example.com/x", {{"HTTPS_PROXY", "http://p:1"}, {"NO_PROXY", "*.example.com"}}, ""},
      {"https://badexample.com/x", {{"HTTPS_PROXY", "http://p:1"}, {"NO_PROXY", "example.com"}}, "http://p:1"},
      {"https://Example.COM/x", {{"HTTPS_PROXY", "http://p:1"}, {"NO_PROXY", " other.org , EXAMPLE.com "}}, ""},
      {"https://example.com/x", {{"HTTPS_PROXY", "http://p:1"}, {"NO_PROXY", "example.com:8443"}}, "http://p:1"},
      {"https://example.com:8443/x", {{"HTTPS_PROXY", "http://p:1"}, {"NO_PROXY", "example.com:8443"}}, ""},
      {"http://10.1.2.3/x", {{"HTTP_PROXY", "http://p:1"}, {"NO_PROXY", "10.0.0.0/8"}}, ""},
      {"http://11.1.2.3/x", {{"HTTP_PROXY", "http://p:1"}, {"NO_PROXY", "10.0.0.0/8"}}, "http://p:1"},
      {"http://10.1.2.3/x", {{"HTTP_PROXY", "http://p:1"}, {"NO_PROXY", "10.1.2.3"}}, ""},
      {"http://[fd00::5]/x", {{"HTTP_PROXY", "http://p:1"}, {"NO_PROXY", "fd00::/8"}}, ""},
      {"https://api.example.com/x", {}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    auto u = ParseURL(c.url);
    ASSERT_TRUE(u.has_value()) << u.error().Message();
    auto lookup = [&](std::string_view name) -> std::optional<std::string> {
      auto it = c.env.find(std::string(name));
      if (it == c.env.end()) return std::nullopt;
      return it->second;
    };
    EXPECT_EQ(ProxyFor(*u, lookup), c.want);
  }
}

// ---- addresses ----

TEST(RequireSecureURL, OnlyHttpsOrLoopbackHttp) {
  struct Case {
    std::string url;
    bool ok;
  } cases[] = {
      {"https://api.example.com/x", true},
      {"HTTPS://api.example.com", true},
      {"http://127.0.0.1:8080/cb", true},
      {"http://127.3.4.5/", true},
      {"http://localhost:3000", true},
      {"http://LOCALHOST/", true},
      {"http://[::1]:9000/", true},
      {"http://example.com/", false},
      {"http://127.0.0.1.evil.com/", false},
      {"http://localhost.evil.com/", false},
      {"http://128.0.0.1/", false},
      {"http://[::2]/", false},
      {"http://evil.com@127.0.0.1/", true},  // userinfo: the host really is loopback
      {"http://127.0.0.1@evil.com/", false},
      {"ftp://127.0.0.1/", false},
      {"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    auto r = RequireSecureURL(c.url);
    EXPECT_EQ(r.has_value(), c.ok) << (r ? "" : r.error().Message());
  }
}

TEST(IsLoopbackURL, UsesTheHostTheConnectionGoesTo) {
  EXPECT_TRUE(IsLoopbackURL("https://localhost:8443/x"));
  EXPECT_TRUE(IsLoopbackURL("http://evil.com@127.0.0.1/"));
  EXPECT_FALSE(IsLoopbackURL("http://127.0.0.1@evil.com/"));
  EXPECT_FALSE(IsLoopbackURL("http://127.0.0.1.evil.com/"));
  EXPECT_FALSE(IsLoopbackURL("garbage"));
}

TEST(RequireSecureURL, RefusalTexts) {
  auto plain = RequireSecureURL("http://example.com/x");
  ASSERT_FALSE(plain.has_value());
  EXPECT_EQ(plain.error().Message(), "refusing to send credentials over plain http to \"http://example.com/x\"");
  auto withPassword = RequireSecureURL("http://bob:S3CRETPW@evil.example/auth/me");
  ASSERT_FALSE(withPassword.has_value());
  EXPECT_EQ(withPassword.error().Message(),
            "refusing to send credentials over plain http to \"http://bob:xxxxx@evil.example/auth/me\"");
  auto custom = RequireSecureURL("http://example.com/v", "refusing to fetch %s over plain http");
  ASSERT_FALSE(custom.has_value());
  EXPECT_EQ(custom.error().Message(), "refusing to fetch http://example.com/v over plain http");
}

TEST(IsLoopbackHost, Forms) {
  struct Case {
    std::string host;
    bool want;
  } cases[] = {{"localhost", true}, {"127.0.0.1", true}, {"127.255.255.254", true}, {"::1", true},
               {"[::1]", true},     {"0:0:0:0:0:0:0:1", true}, {"::ffff:127.0.0.1", true}, {"10.0.0.1", false},
               {"127.0.0.1.nip.io", false}, {"0127.0.0.1", false}, {"", false}, {"::", false}};
  for (const auto& c : cases) EXPECT_EQ(IsLoopbackHost(c.host), c.want) << c.host;
}

TEST(ParseURL, Parts) {
  auto u = ParseURL("https://user@Host.example:8443/a/../b?q=1#frag");
  ASSERT_TRUE(u.has_value());
  EXPECT_EQ(u->scheme, "https");
  EXPECT_EQ(u->port, "8443");
  EXPECT_EQ(u->EffectivePort(), 8443);
  EXPECT_EQ(u->path, "/a/../b");
  EXPECT_EQ(u->query, "q=1");
  EXPECT_EQ(u->fragment, "frag");
  auto bare = ParseURL("http://[::1]");
  ASSERT_TRUE(bare.has_value());
  EXPECT_EQ(bare->host, "[::1]");
  EXPECT_EQ(bare->path, "/");
  EXPECT_EQ(bare->EffectivePort(), 80);
  EXPECT_FALSE(ParseURL("no scheme here").has_value());
}

// Parses are kept for reuse: an address parsed again, among more addresses
// than are kept, gives its own parts every time.
TEST(ParseURL, AgainGivesTheSameParts) {
  for (int round = 0; round < 3; ++round) {
    for (int i = 0; i < 40; ++i) {
      std::string host = "h" + std::to_string(i) + ".example";
      std::string port = std::to_string(8000 + i);
      for (const std::string& url : {"https://" + host + ":" + port + "/p" + std::to_string(i),
                                     "https://" + host + ":" + port + "/p?k=" + std::to_string(i)}) {
        auto u = ParseURL(url);
        ASSERT_TRUE(u.has_value()) << url;
        EXPECT_EQ(u->host, host) << url;
        EXPECT_EQ(u->port, port) << url;
        EXPECT_EQ(u->path, url.find('?') == std::string::npos ? "/p" + std::to_string(i) : "/p") << url;
        EXPECT_EQ(u->query, url.find('?') == std::string::npos ? "" : "k=" + std::to_string(i)) << url;
      }
    }
  }
  EXPECT_FALSE(ParseURL("no scheme here").has_value());
  EXPECT_FALSE(ParseURL("no scheme here").has_value());
}

TEST(RedactURL, OnlyAPasswordIsHidden) {
  struct Case {
    const char* url;
    const char* want;
  } cases[] = {
      {"https://ada:secret@host.example/x", "https://ada:xxxxx@host.example/x"},
      {"https://ada@host.example/x", "https://ada@host.example/x"},
      {"https://host.example/a@b", "https://host.example/a@b"},
      {"https://host.example/x?q=1", "https://host.example/x?q=1"},
      {"not an address", "not an address"},
  };
  for (const Case& c : cases) EXPECT_EQ(RedactURL(c.url), c.want) << c.url;
}

TEST(QueryEscape, LikeGo) {
  struct Case {
    std::string in, want;
  } cases[] = {{"", ""},
               {"abcXYZ019-_.~", "abcXYZ019-_.~"},
               {"a b", "a+b"},
               {"a+b", "a%2Bb"},
               {"x=1&y=2", "x%3D1%26y%3D2"},
               {"http://127.0.0.1:8080/auth/callback", "http%3A%2F%2F127.0.0.1%3A8080%2Fauth%2Fcallback"},
               {"100%", "100%25"},
               {"ü", "%C3%BC"},
               {"*'()!", "%2A%27%28%29%21"}};
  for (const auto& c : cases) EXPECT_EQ(QueryEscape(c.in), c.want) << c.in;
}

TEST(QueryUnescape, RoundTripsAndRefusesBadEscapes) {
  for (std::string in : {"", "a b", "x=1&y=2", "100%", "ü", "*'()!"}) EXPECT_EQ(QueryUnescape(QueryEscape(in)).value(), in);
  EXPECT_EQ(QueryUnescape("%41%2b+").value(), "A+ ");
  EXPECT_EQ(QueryUnescape("%4").error().Message(), "invalid URL escape \"%4\"");
  EXPECT_EQ(QueryUnescape("%zz1").error().Message(), "invalid URL escape \"%zz\"");
  auto q = ParseQuery("b=2&&a=1=x&flag&c=%20");
  ASSERT_TRUE(q);
  EXPECT_EQ(*q, (std::vector<std::pair<std::string, std::string>>{{"b", "2"}, {"a", "1=x"}, {"flag", ""}, {"c", " "}}));
}

// Our reader of numeric addresses answers as the system's inet_pton does.
TEST(FormEncode, KeepsOrderAndEscapesBothSides) {
  EXPECT_EQ(FormEncode({{"grant_type", "refresh_token"}, {"client id", "a&b"}, {"empty", ""}}),
            "grant_type=refresh_token&client+id=a%26b&empty=");
  EXPECT_EQ(FormEncode({}), "");
}

}  // namespace
}  // namespace vel::httpclient
