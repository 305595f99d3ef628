// The client's cases that need what only the Linux build has: an HTTPS fake
// (OpenSSL's TLS in cpp-httplib, the openssl command), the system's inet_pton
// as the reference, and libcurl opened at run time.
#include <arpa/inet.h>
#include <httplib.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <thread>

#include "httpclient/curl_api.h"
#include "httpclient/fixture.h"
#include "httpclient/httpclient.h"
#include "httpclient/proxy.h"
#include "support/support.h"

namespace vel::httpclient {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;
using support::FakeServer;
using fixture::Do;
using fixture::WithEnv;

// ---- certificate files ----

class TLS : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::access("/usr/bin/openssl", X_OK) != 0) GTEST_SKIP() << "no openssl command";
    cert_ = dir_ / "cert.pem";
    key_ = dir_ / "key.pem";
    auto gen = support::RunBinary("/usr/bin/openssl",
                                  {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                                   "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1", "-days", "2",
                                   "-keyout", key_.string(), "-out", cert_.string()},
                                  {{"PATH", "/usr/bin:/bin"}});
    ASSERT_EQ(gen.status, 0) << gen.err;
    server_ = std::make_unique<httplib::SSLServer>(cert_.c_str(), key_.c_str());
    ASSERT_TRUE(server_->is_valid());
    server_->Get("/tls", [](const httplib::Request&, httplib::Response& res) { res.set_content("secure", "text/plain"); });
    server_->Get("/down", [this](const httplib::Request&, httplib::Response& res) {
      res.status = 302;
      res.set_header("Location", plain_.URL() + "/landing");
    });
    port_ = server_->bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  void TearDown() override {
    if (server_) server_->stop();
    if (thread_.joinable()) thread_.join();
  }
  std::string URL() const { return "https://127.0.0.1:" + std::to_string(port_) + "/tls"; }

  support::TempDir dir_;
  FakeServer plain_;
  std::filesystem::path cert_, key_;
  std::unique_ptr<httplib::SSLServer> server_;
  std::thread thread_;
  int port_ = 0;
};

TEST_F(TLS, CertificateFileAndFolderFromTheEnvironment) {
  // The system store does not know the test's own authority.
  auto untrusted = WithEnv({}).Do(Request{.url = URL()});
  ASSERT_FALSE(untrusted.has_value());
  EXPECT_THAT(untrusted.error().Message(), StartsWith("Get \"" + URL() + "\": "));

  auto byFile = WithEnv({{"SSL_CERT_FILE", cert_.string()}}).Do(Request{.url = URL()});
  ASSERT_TRUE(byFile.has_value()) << byFile.error().Message();
  EXPECT_EQ(byFile->body, "secure");

  auto hash = support::RunBinary("/usr/bin/openssl", {"x509", "-hash", "-noout", "-in", cert_.string()}, {});
  ASSERT_EQ(hash.status, 0) << hash.err;
  std::filesystem::path certs = dir_ / "certs";
  std::filesystem::create_directories(certs);
  std::filesystem::copy_file(cert_, certs / (hash.out.substr(0, hash.out.find('\n')) + ".0"));
  auto byDir = WithEnv({{"SSL_CERT_DIR", certs.string()}}).Do(Request{.url = URL()});
  ASSERT_TRUE(byDir.has_value()) << byDir.error().Message();
  EXPECT_EQ(byDir->body, "secure");
}

// A followed redirect must not move a secure request onto plain http.
TEST_F(TLS, RedirectToPlainHttpIsRefused) {
  plain_.Always("GET", "/landing", 200, "insecure");
  WithEnv env({{"SSL_CERT_FILE", cert_.string()}});
  auto same = env.Do(Request{.url = "https://127.0.0.1:" + std::to_string(port_) + "/down"});
  ASSERT_TRUE(same.has_value()) << same.error().Message();
  EXPECT_EQ(same->status, 302);
  auto followed = env.Do(Request{.url = "https://127.0.0.1:" + std::to_string(port_) + "/down", .followRedirects = true});
  EXPECT_FALSE(followed.has_value());
  EXPECT_TRUE(plain_.Requests().empty());
}

TEST(ParseIP, AgreesWithInetPton) {
  const char* inputs[] = {"127.0.0.1", "0.0.0.0", "255.255.255.255", "256.0.0.1", "1.2.3", "1.2.3.4.5", "01.2.3.4",
                          "1.2.3.04", "1..2.3", " 1.2.3.4", "1.2.3.4 ", "", "::", "::1", "1::", "1:2:3:4:5:6:7:8",
                          "1:2:3:4:5:6:7:8:9", "1:2:3:4:5:6:7::", "::1:2:3:4:5:6:7", "1:2:3:4:5:6:7:8::", ":1::2",
                          "1::2::3", "1:::2", "fe80::1", "FE80::ABCD:1", "12345::", "::ffff:127.0.0.1",
                          "::ffff:127.0.0", "1:2:3:4:5:6:1.2.3.4", "1:2:3:4:5:6:7:1.2.3.4", "::1.2.3.4", "1:", ":1",
                          "1:2:3:4:5:6:7:", "g::1", "[::1]"};
  for (const char* in : inputs) {
    unsigned char want4[4], want6[16];
    bool is4 = inet_pton(AF_INET, in, want4) == 1;
    bool is6 = inet_pton(AF_INET6, in, want6) == 1;
    auto got4 = ParseIPv4(in);
    auto got6 = ParseIPv6(in);
    EXPECT_EQ(got4.has_value(), is4) << in;
    EXPECT_EQ(got6.has_value(), is6) << in;
    if (got4 && is4) {
      EXPECT_EQ(std::memcmp(got4->data(), want4, 4), 0) << in;
    }
    if (got6 && is6) {
      EXPECT_EQ(std::memcmp(got6->data(), want6, 16), 0) << in;
    }
  }
}

TEST(LoadCurl, MissingLibraryOrFunctionIsAnError) {
  struct Case {
    const char* soname;
    std::string reason;
  };
  const Case cases[] = {
      {"libvel-absent.so.0", "libvel-absent.so.0: cannot open shared object file"},
      {"libc.so.6", "undefined symbol: curl_global_init"},  // loads, but is not libcurl
  };
  for (const auto& c : cases) {
    auto api = internal::LoadCurl(c.soname);
    ASSERT_FALSE(api.has_value()) << c.soname;
    EXPECT_THAT(api.error().Message(), StartsWith("load libcurl: ")) << c.soname;
    EXPECT_THAT(api.error().Message(), HasSubstr(c.reason)) << c.soname;
  }
}

// A libcurl that cannot serve the client turns every call into an error
// naming the cause, never a crash, and no address passes as secure or loopback.
TEST(LoadCurl, UnusableLibraryFailsEveryCall) {
  auto run = support::RunBinary(VEL_MISSING_CURL_PROBE, {}, {{"LD_LIBRARY_PATH", VEL_FAKE_CURL_DIR}});
  ASSERT_EQ(run.status, 0) << run.err;
  const std::string cause = std::string("load libcurl: ") + VEL_FAKE_CURL_DIR +
                            "/libcurl.so.4: undefined symbol: curl_global_init";
  EXPECT_EQ(run.out, "do=" + cause + "\nparse=" + cause + "\nsecure=" + cause + "\nloopback=false\n");
  EXPECT_EQ(run.err, "");
}


}  // namespace
}  // namespace vel::httpclient
