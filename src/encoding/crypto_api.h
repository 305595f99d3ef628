// libcrypto is opened on the first digest rather than linked: loading it and
// running its constructors would cost every start of the tool, including the
// many that never hash anything. <openssl/*.h> supply the prototypes only.
#pragma once

#include <openssl/evp.h>
#include <openssl/rand.h>

#include "core/error.h"

namespace vel::encoding::internal {

struct CryptoApi {
  decltype(&::EVP_MD_CTX_new) MD_CTX_new;
  decltype(&::EVP_MD_CTX_free) MD_CTX_free;
  decltype(&::EVP_DigestInit_ex) DigestInit_ex;
  decltype(&::EVP_DigestUpdate) DigestUpdate;
  decltype(&::EVP_DigestFinal_ex) DigestFinal_ex;
  decltype(&::EVP_sha256) sha256;
  decltype(&::RAND_bytes) RAND_bytes;
};

// The process-wide table, loaded on the first call; every later call gets the
// same answer. The error reads "load libcrypto: <reason>".
const Result<CryptoApi>& Crypto();

// Opens `soname` and resolves the table from it. The library stays loaded.
Result<CryptoApi> LoadCrypto(const char* soname);

}  // namespace vel::encoding::internal
