#include <gtest/gtest.h>

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "httpclient/httpclient.h"
#include "httpclient/proxy.h"

namespace vel::httpclient {
namespace {

// ---- proxies ----

TEST(Proxy, ChoiceFollowsTheEnvironment) {
  struct Var {
    const char* name;
    const char* value;
  };
  static constexpr struct Case {
    const char* url;
    std::initializer_list<Var> env;
    const char* want;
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
      for (const Var& v : c.env) {
        if (v.name == name) return std::string(v.value);
      }
      return std::nullopt;
    };
    EXPECT_EQ(ProxyFor(*u, lookup), c.want);
  }
}

// ---- addresses ----

TEST(RequireSecureURL, OnlyHttpsOrLoopbackHttp) {
  static constexpr struct Case {
    const char* url;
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
  static constexpr struct Case {
    const char* host;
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
  static constexpr struct Case {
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

TEST(QueryEscape, KeepsUnreservedBytesAndEscapesTheRest) {
  static constexpr struct Case {
    const char *in, *want;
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
