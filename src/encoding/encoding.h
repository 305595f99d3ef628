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

// Decoders of the standard (padded) and URL-safe (unpadded) forms: CR and LF
// are skipped, any other character outside the alphabet, wrong or missing
// padding (or, for the URL form, any "=") fails with
// "illegal base64 data at input byte N".
Result<std::string> DecodeBase64Std(std::string_view text);
Result<std::string> DecodeBase64URL(std::string_view text);

std::string Hex(std::string_view bytes);

// The digests come from libcrypto, opened on first use (BCrypt on Windows).
// Where no digest can be made they are errors, never an empty or wrong value.

// Whether digests can be made; the error says why not ("load libcrypto: ...").
Result<void> DigestAvailable();

// The 32 raw digest bytes.
Result<std::string> SHA256(std::string_view bytes);
// The same in lower-case hex.
Result<std::string> SHA256Hex(std::string_view bytes);

// Incremental digest for data that arrives in pieces (downloads).
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  void Update(std::string_view bytes);
  // The 32 raw digest bytes of everything given since the start; an error
  // when no digest can be made or a piece could not be taken in. The object
  // starts over afterwards.
  Result<std::string> Final();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// n bytes from the operating system's random source.
Result<std::string> RandomBytes(std::size_t n);

}  // namespace vel::encoding
