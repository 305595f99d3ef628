// Byte encodings and digests: base64 (standard padded, URL-safe unpadded),
// lower-case hex, SHA-256 and random bytes from the operating system.
// Byte strings are carried in std::string; nothing here assumes text.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "core/error.h"

namespace vel::encoding {

// Standard alphabet, "=" padding to a multiple of four characters.
std::string Base64Std(std::string_view bytes);
// URL-safe alphabet ("-" and "_"), no padding.
std::string Base64URL(std::string_view bytes);

// Decoders in the manner of Go's StdEncoding and RawURLEncoding: CR and LF
// are skipped, any other character outside the alphabet, wrong or missing
// padding (or, for the URL form, any "=") fails with
// "illegal base64 data at input byte N".
Result<std::string> DecodeBase64Std(std::string_view text);
Result<std::string> DecodeBase64URL(std::string_view text);

std::string Hex(std::string_view bytes);

// The digests come from libcrypto, opened on first use. Where it cannot be
// loaded (or runs out of memory) they are empty strings, never a wrong value:
// callers that rely on a digest check DigestAvailable first or test for "".

// Whether digests can be made; the error says why not ("load libcrypto: ...").
Result<void> DigestAvailable();

// The 32 raw digest bytes; empty when no digest can be made.
std::string SHA256(std::string_view bytes);
std::string SHA256Hex(std::string_view bytes);

// Incremental digest for data that arrives in pieces (downloads).
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  void Update(std::string_view bytes);
  // The 32 raw digest bytes, or empty when no digest can be made (the data
  // given so far is then lost); the object starts over afterwards.
  std::string Final();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// n bytes from the operating system's random source.
Result<std::string> RandomBytes(std::size_t n);

}  // namespace vel::encoding
