/*
 * Computes a one-shot SHA-256 through Sha256; the hex form passes the digest's error through
 * unchanged.
 */
#include "encoding/encoding.h"

namespace vel::encoding {

Result<std::string> SHA256(std::string_view bytes) {
  Sha256 h;
  h.Update(bytes);
  return h.Final();
}

Result<std::string> SHA256Hex(std::string_view bytes) {
  auto digest = SHA256(bytes);
  if (!digest) return digest;
  return Hex(*digest);
}

}  // namespace vel::encoding
