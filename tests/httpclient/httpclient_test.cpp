#include "httpclient/httpclient.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <thread>
#include <vector>

#include "httpclient/fixture.h"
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
using fixture::Do;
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
  for (int i = 0; i < 2; ++i) server.Script("GET", "/old", 302, "", {{"Location", "/new"}});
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
  for (int i = 0; i < 11; ++i) first.Script("GET", "/loop", 302, "", {{"Location", "/loop"}});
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
  for (int i = 0; i < 4; ++i) server.Script("GET", "/big", 200, body);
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
  for (int i = 0; i < 4; ++i) server.Script("GET", "/large", 200, body);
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
  // The answer comes only once the client has given up (or after 10 s).
  std::mutex mu;
  std::condition_variable cv;
  bool gaveUp = false;
  FakeServer server;
  server.On("GET", "/slow", [&](const LoggedRequest&) {
    std::unique_lock lock(mu);
    cv.wait_for(lock, std::chrono::seconds(10), [&] { return gaveUp; });
    return Reply{200, "late", {}};
  });
  auto resp = Do(Request{.url = server.URL() + "/slow", .timeout = std::chrono::milliseconds(150)});
  {
    std::lock_guard lock(mu);
    gaveUp = true;
  }
  cv.notify_all();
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

}  // namespace
}  // namespace vel::httpclient
