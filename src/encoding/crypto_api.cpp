#include "encoding/crypto_api.h"

#include <dlfcn.h>

#include "core/format.h"

namespace vel::encoding::internal {
namespace {

std::string LastDlError() {
  const char* e = dlerror();
  return e != nullptr ? e : "unknown error";
}

template <typename Fn>
bool Resolve(void* lib, const char* name, Fn& out, std::string& err) {
  dlerror();
  void* sym = dlsym(lib, name);
  if (sym == nullptr) {
    err = LastDlError();
    return false;
  }
  out = reinterpret_cast<Fn>(sym);
  return true;
}

}  // namespace

Result<CryptoApi> LoadCrypto(const char* soname) {
  void* lib = dlopen(soname, RTLD_NOW | RTLD_LOCAL);
  if (lib == nullptr) return Fail(Sprintf("load libcrypto: %s", LastDlError()));
  CryptoApi api{};
  std::string err;
  bool ok = Resolve(lib, "EVP_MD_CTX_new", api.MD_CTX_new, err) &&
            Resolve(lib, "EVP_MD_CTX_free", api.MD_CTX_free, err) &&
            Resolve(lib, "EVP_DigestInit_ex", api.DigestInit_ex, err) &&
            Resolve(lib, "EVP_DigestUpdate", api.DigestUpdate, err) &&
            Resolve(lib, "EVP_DigestFinal_ex", api.DigestFinal_ex, err) &&
            Resolve(lib, "EVP_sha256", api.sha256, err) && Resolve(lib, "RAND_bytes", api.RAND_bytes, err);
  if (!ok) {
    dlclose(lib);
    return Fail(Sprintf("load libcrypto: %s", err));
  }
  return api;
}

const Result<CryptoApi>& Crypto() {
  static const Result<CryptoApi> api = LoadCrypto("libcrypto.so.3");
  return api;
}

}  // namespace vel::encoding::internal
