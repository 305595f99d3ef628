/*
 * Resolves libcrypto's digest and random functions into a CryptoApi table at run time. Crypto
 * loads that table once and hands every caller the same result, whether it loaded or failed.
 */
#include "encoding/crypto_api.h"


#include "core/dynlib.h"
#include "core/format.h"

namespace vel::encoding::internal {
Result<CryptoApi> LoadCrypto(const char* soname) {
  auto lib = core::SharedLibrary::Open(soname);
  if (!lib) return Fail(Sprintf("load libcrypto: %s", lib.error().Message()));
  CryptoApi api{};
  std::string err;
  // Each Resolve runs only if the ones before it succeeded, so err holds the reason for the first
  // symbol that could not be found.
  bool ok = lib->Resolve("EVP_MD_CTX_new", api.MD_CTX_new, err) &&
            lib->Resolve("EVP_MD_CTX_free", api.MD_CTX_free, err) &&
            lib->Resolve("EVP_DigestInit_ex", api.DigestInit_ex, err) &&
            lib->Resolve("EVP_DigestUpdate", api.DigestUpdate, err) &&
            lib->Resolve("EVP_DigestFinal_ex", api.DigestFinal_ex, err) &&
            lib->Resolve("EVP_sha256", api.sha256, err) && lib->Resolve("RAND_bytes", api.RAND_bytes, err);
  if (!ok) {
    // A partial table is unusable, so its handle is closed here.
    lib->Close();
    return Fail(Sprintf("load libcrypto: %s", err));
  }
  return api;
}

const Result<CryptoApi>& Crypto() {
  // The static is initialised once, and thread-safely under C++ rules; a failed load is kept too
  // and never retried.
  static const Result<CryptoApi> api = LoadCrypto("libcrypto.so.3");
  return api;
}

}  // namespace vel::encoding::internal
