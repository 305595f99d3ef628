// Each third-party library of the Windows build, used once the way the tool uses it.
#include <curl/curl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <re2/re2.h>
#include <spng.h>
#include <yaml-cpp/yaml.h>

#include <chrono>
#include <cstdint>
#include <expected>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

namespace {

// std::expected only exists from C++23 on, so this test builds only with such a library. The JSON
// line reads element 1 of "a", which is 2.
TEST(ToolchainCheck, CompilesCpp23) {
  std::expected<int, std::string> value = std::unexpected("no");
  EXPECT_FALSE(value.has_value());
  EXPECT_EQ(nlohmann::json::parse(R"({"a":[1,2]})")["a"][1], 2);
}

TEST(ToolchainCheck, ParsesYaml) {
  YAML::Node doc = YAML::Load("name: vel\nports: [8080, 8081]\nquoted: \"123\"\n");
  EXPECT_EQ(doc["name"].as<std::string>(), "vel");
  EXPECT_EQ(doc["ports"][1].as<int>(), 8081);
  // A double-quoted scalar carries the non-specific tag "!", unlike a plain scalar's "?", so this
  // checks that quoting is kept.
  EXPECT_EQ(doc["quoted"].Tag(), "!");
}

TEST(ToolchainCheck, MatchesRe2) {
  // RE2::Quiet stops RE2 from logging parse errors, which matters for the deliberately invalid "("
  // pattern below.
  RE2 pattern("^v(\\d+)\\.(\\d+)\\.(\\d+)$", RE2::Quiet);
  ASSERT_TRUE(pattern.ok());
  int major = 0, minor = 0, patch = 0;
  // FullMatch converts the three capture groups to ints: "v0.10.1" gives 0, 10 and 1.
  EXPECT_TRUE(RE2::FullMatch("v0.10.1", pattern, &major, &minor, &patch));
  EXPECT_EQ(minor, 10);
  // The pattern is anchored with ^ and $, so even a partial match of "version 1" fails.
  EXPECT_FALSE(RE2::PartialMatch("version 1", pattern));
  EXPECT_FALSE(RE2("(", RE2::Quiet).ok());
}

TEST(ToolchainCheck, DecodesPng) {
  // 2x2 RGBA: red, half green / blue, transparent white.
  const std::vector<uint8_t> png = {
      0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48, 0x44,
      0x52, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x02, 0x08, 0x06, 0x00, 0x00, 0x00, 0x72,
      0xb6, 0x0d, 0x24, 0x00, 0x00, 0x00, 0x15, 0x49, 0x44, 0x41, 0x54, 0x78, 0x9c, 0x63, 0xf8,
      0xcf, 0xc0, 0xf0, 0x9f, 0xa1, 0x01, 0x88, 0x81, 0x34, 0x08, 0x30, 0x00, 0x00, 0x42, 0xd5,
      0x08, 0x79, 0xb2, 0x2c, 0x13, 0xc7, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4e, 0x44, 0xae,
      0x42, 0x60, 0x82};
  spng_ctx* ctx = spng_ctx_new(0);
  ASSERT_NE(ctx, nullptr);
  ASSERT_EQ(spng_set_png_buffer(ctx, png.data(), png.size()), 0);
  spng_ihdr ihdr{};
  ASSERT_EQ(spng_get_ihdr(ctx, &ihdr), 0);
  EXPECT_EQ(ihdr.width, 2u);
  size_t size = 0;
  // For RGBA8 the buffer is width × height × 4 bytes, here 2 × 2 × 4 = 16, matching the 16 values
  // expected below.
  ASSERT_EQ(spng_decoded_image_size(ctx, SPNG_FMT_RGBA8, &size), 0);
  std::vector<uint8_t> pixels(size);
  ASSERT_EQ(spng_decode_image(ctx, pixels.data(), pixels.size(), SPNG_FMT_RGBA8, 0), 0);
  spng_ctx_free(ctx);
  EXPECT_THAT(pixels, testing::ElementsAre(255, 0, 0, 255, 0, 128, 0, 255, 0, 0, 255, 255, 255,
                                           255, 255, 0));
}

// libcurl write callback: it appends size × count bytes to the std::string given as
// CURLOPT_WRITEDATA. It returns that same count, because a smaller return makes curl abort the
// transfer.
size_t Append(char* data, size_t size, size_t count, void* out) {
  static_cast<std::string*>(out)->append(data, size * count);
  return size * count;
}

TEST(ToolchainCheck, GetsFromLoopbackWithStaticCurl) {
  const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
  // ssl_version names the TLS backend compiled into libcurl, and the check requires the Windows
  // Schannel backend.
  ASSERT_NE(info->ssl_version, nullptr);
  EXPECT_THAT(info->ssl_version, testing::HasSubstr("Schannel"));

  httplib::Server server;
  server.Get("/ping", [](const httplib::Request& request, httplib::Response& response) {
    response.set_content("pong " + request.get_header_value("X-Check"), "text/plain");
  });
  // Binds a free port on loopback and returns it; a failure gives a non-positive value, which the
  // assertion rejects.
  int port = server.bind_to_any_port("127.0.0.1");
  ASSERT_GT(port, 0);
  // listen_after_bind blocks, so it runs on its own thread. The wait loop below holds the request
  // back until the server reports it is running.
  std::thread loop([&] { server.listen_after_bind(); });
  while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));

  ASSERT_EQ(curl_global_init(CURL_GLOBAL_DEFAULT), CURLE_OK);
  CURL* curl = curl_easy_init();
  ASSERT_NE(curl, nullptr);
  std::string body;
  std::string url = "http://127.0.0.1:" + std::to_string(port) + "/ping";
  curl_slist* headers = curl_slist_append(nullptr, "X-Check: wine");
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  // "*" bypasses any proxy configured in the environment, so the request goes straight to the
  // local server.
  curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &Append);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, 20000L);
  CURLcode code = curl_easy_perform(curl);
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
  // Everything is released and the server thread is joined before the expectations below inspect
  // the saved results.
  curl_global_cleanup();
  server.stop();
  loop.join();

  EXPECT_EQ(code, CURLE_OK) << curl_easy_strerror(code);
  EXPECT_EQ(status, 200);
  // The body echoes the X-Check header added above.
  EXPECT_EQ(body, "pong wine");
}

}  // namespace
