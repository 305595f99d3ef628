// Digests from libcrypto opened at run time, random bytes from the kernel.
#include <sys/random.h>

#include <cerrno>

#include "core/format.h"
#include "encoding/crypto_api.h"
#include "encoding/encoding.h"

namespace vel::encoding {

using internal::Crypto;
using internal::CryptoApi;

namespace {

// A digest context ready for data, or null when libcrypto is missing or out of memory.
EVP_MD_CTX* NewContext(const CryptoApi& api) {
  EVP_MD_CTX* ctx = api.MD_CTX_new();
  if (ctx != nullptr && api.DigestInit_ex(ctx, api.sha256(), nullptr) != 1) {
    api.MD_CTX_free(ctx);
    ctx = nullptr;
  }
  return ctx;
}

}  // namespace

Result<void> DigestAvailable() {
  const auto& api = Crypto();
  if (!api) return Fail(api.error());
  return {};
}

struct Sha256::State {
  const CryptoApi* api = nullptr;
  EVP_MD_CTX* ctx = nullptr;  // null: no digest can be made
  bool lost = false;          // a piece could not be taken in since the start
};

Sha256::Sha256() : state_(std::make_unique<State>()) {
  if (const auto& api = Crypto()) {
    state_->api = &*api;
    state_->ctx = NewContext(*api);
  }
}

Sha256::~Sha256() {
  if (state_->ctx != nullptr) state_->api->MD_CTX_free(state_->ctx);
}

void Sha256::Update(std::string_view bytes) {
  if (state_->ctx == nullptr || bytes.empty()) return;
  if (state_->api->DigestUpdate(state_->ctx, bytes.data(), bytes.size()) != 1) state_->lost = true;
}

Result<std::string> Sha256::Final() {
  if (state_->api == nullptr) return Fail(Crypto().error());
  const CryptoApi& api = *state_->api;
  Result<std::string> out = Fail("sha256: the digest could not be made");
  if (state_->ctx != nullptr && !state_->lost) {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    if (api.DigestFinal_ex(state_->ctx, md, &len) == 1) out = std::string(reinterpret_cast<const char*>(md), len);
  }
  // Start over; a context that cannot be reset is replaced.
  state_->lost = false;
  if (state_->ctx == nullptr || api.DigestInit_ex(state_->ctx, api.sha256(), nullptr) != 1) {
    if (state_->ctx != nullptr) api.MD_CTX_free(state_->ctx);
    state_->ctx = NewContext(api);
  }
  return out;
}

Result<std::string> RandomBytes(std::size_t n) {
  std::string out(n, '\0');
  std::size_t got = 0;
  while (got < n) {
    ssize_t r = getrandom(out.data() + got, n - got, 0);
    if (r < 0) {
      if (errno == EINTR) continue;
      if (errno == ENOSYS) break;  // very old kernels: fall back to OpenSSL's source
      return Fail(Sprintf("read random bytes: %s", core::ErrnoText(errno)));
    }
    got += static_cast<std::size_t>(r);
  }
  if (got < n) {
    const auto& api = Crypto();
    if (!api) return Fail(Errorf("read random bytes: %w", api.error()));
    if (api->RAND_bytes(reinterpret_cast<unsigned char*>(out.data() + got), static_cast<int>(n - got)) != 1) {
      return Fail("read random bytes: random source failed");
    }
  }
  return out;
}

}  // namespace vel::encoding
