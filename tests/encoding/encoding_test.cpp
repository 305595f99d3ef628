/*
 * Checks the encoding helpers: base64 in the standard and URL alphabets, hex, SHA-256 and random
 * bytes. Base64 is tested against the RFC 4648 vectors, against bad input whose errors name a byte
 * offset, against embedded line breaks, and by round-tripping prefixes of all 256 byte values.
 * SHA-256 is tested against known digests, and the streaming Sha256 object is checked against the
 * one-shot call, including reuse after Final. RandomBytes is tested only for its length and for
 * variation between draws.
 */
#include "encoding/encoding.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <set>

namespace vel::encoding {
namespace {

using namespace std::string_literals;
using ::testing::HasSubstr;
using ::testing::StartsWith;

TEST(Base64, RFC4648Vectors) {
  struct Case {
    std::string in, std, url;
  };
  // The URL form never carries "=" padding, so "f" becomes "Zg" rather than "Zg==", and empty
  // input encodes and decodes to an empty string in both alphabets.
  const Case cases[] = {
      {"", "", ""},
      {"f", "Zg==", "Zg"},
      {"fo", "Zm8=", "Zm8"},
      {"foo", "Zm9v", "Zm9v"},
      {"foob", "Zm9vYg==", "Zm9vYg"},
      {"fooba", "Zm9vYmE=", "Zm9vYmE"},
      {"foobar", "Zm9vYmFy", "Zm9vYmFy"},
      // Bytes whose encodings hit the two alphabet-specific characters.
      {"\xfb\xff\xbf"s, "+/+/", "-_-_"},
      {"\x00\x00\x00\xff"s, "AAAA/w==", "AAAA_w"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Base64Std(c.in), c.std);
    EXPECT_EQ(Base64URL(c.in), c.url);
    auto s = DecodeBase64Std(c.std);
    ASSERT_TRUE(s.has_value()) << c.std << ": " << s.error().Message();
    EXPECT_EQ(*s, c.in);
    auto u = DecodeBase64URL(c.url);
    ASSERT_TRUE(u.has_value()) << c.url << ": " << u.error().Message();
    EXPECT_EQ(*u, c.in);
  }
}

TEST(Base64, DecodeRefusesBadInput) {
  struct Case {
    bool url;
    std::string in, err;
  };
  // The offset is where decoding stopped: in "Zg==Zg==" it is 4, the first byte after the padding,
  // and in the URL form "Zg==" it is 2, where the first "=" sits.
  const Case cases[] = {
      {false, "Zg", "illegal base64 data at input byte 0"},       // missing padding
      {false, "Zg=", "illegal base64 data at input byte 3"},      // half the padding
      {false, "Z===", "illegal base64 data at input byte 1"},     // padding after one character
      {false, "Zm9v=", "illegal base64 data at input byte 4"},    // padding after a full quantum
      {false, "Zg==Zg==", "illegal base64 data at input byte 4"}, // data after padding
      {false, "Zm9=v", "illegal base64 data at input byte 4"},
      {false, "Zg=x", "illegal base64 data at input byte 2"},
      {false, "-_-_", "illegal base64 data at input byte 0"},     // URL alphabet in the standard form
      {false, "Zm 9v", "illegal base64 data at input byte 2"},
      {true, "Zg==", "illegal base64 data at input byte 2"},      // no "=" at all in the URL form
      {true, "+/+/", "illegal base64 data at input byte 0"},
      {true, "Zm9vY", "illegal base64 data at input byte 4"},     // one character left over
      {true, "eyJ.", "illegal base64 data at input byte 3"},
  };
  for (const auto& c : cases) {
    auto r = c.url ? DecodeBase64URL(c.in) : DecodeBase64Std(c.in);
    ASSERT_FALSE(r.has_value()) << c.in;
    EXPECT_EQ(r.error().Message(), c.err) << c.in;
  }
}

TEST(Base64, DecodeSkipsLineBreaks) {
  // Carriage returns and newlines are skipped wherever they fall, even between the two padding
  // characters of "Zg=\n=".
  EXPECT_EQ(DecodeBase64Std("Zm9v\r\nYmFy\n").value(), "foobar");
  EXPECT_EQ(DecodeBase64Std("Zg=\n=").value(), "f");
  EXPECT_EQ(DecodeBase64URL("Zm9v\nYg").value(), "foob");
}

TEST(Base64, RoundTripAllByteValues) {
  std::string all;
  for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
  // Prefix lengths 0, 37, 74 and so on up to 222 give remainders 0, 1 and 2 modulo 3, so every
  // padding case is covered.
  for (std::size_t n = 0; n <= all.size(); n += 37) {
    std::string part = all.substr(0, n);
    EXPECT_EQ(DecodeBase64Std(Base64Std(part)).value(), part);
    EXPECT_EQ(DecodeBase64URL(Base64URL(part)).value(), part);
  }
}

TEST(Hex, LowerCase) {
  EXPECT_EQ(Hex(""), "");
  EXPECT_EQ(Hex("\x00\x0f\xa0\xff"s), "000fa0ff");
}

TEST(SHA256, KnownDigests) {
  // If the digest functions cannot be loaded, every SHA256 call below would return an error, so
  // this stops the test here.
  ASSERT_TRUE(DigestAvailable().has_value());
  EXPECT_EQ(SHA256Hex("").value(), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(SHA256Hex("abc").value(), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(SHA256("abc").value().size(), 32u);
  // The PKCE challenge example: URL-safe base64 of the verifier's digest.
  EXPECT_EQ(Base64URL(SHA256("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk").value()),
            "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
}

TEST(SHA256, StreamingMatchesOneShot) {
  std::string data(100000, 'x');
  // The value i*31 wraps as it is cast to char, so the data holds many different byte values
  // instead of only 'x'.
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 31);
  Sha256 h;
  // 100000 bytes in 4093-byte pieces gives 24 full pieces and a last piece of 1768. substr
  // shortens that last piece, and the piece size is not a multiple of 64.
  for (std::size_t i = 0; i < data.size(); i += 4093) h.Update(std::string_view(data).substr(i, 4093));
  EXPECT_EQ(h.Final().value(), SHA256(data).value());
  // Final starts over, so the object can be used again.
  h.Update("abc");
  EXPECT_EQ(Hex(h.Final().value()), SHA256Hex("abc").value());
}

TEST(RandomBytes, LengthAndVariety) {
  auto a = RandomBytes(64);
  auto b = RandomBytes(64);
  ASSERT_TRUE(a.has_value());
  ASSERT_TRUE(b.has_value());
  EXPECT_EQ(a->size(), 64u);
  // Two 64-byte draws are expected to differ, and the first should hold more than 16 distinct byte
  // values. Asking for zero bytes yields an empty string, not an error.
  EXPECT_NE(*a, *b);
  EXPECT_EQ(RandomBytes(0).value(), "");
  std::set<char> distinct(a->begin(), a->end());
  EXPECT_GT(distinct.size(), 16u);
}

}  // namespace
}  // namespace vel::encoding
