// Digests and random bytes from the system's CNG (bcrypt.dll).
#include <windows.h>

#include <bcrypt.h>

#include <algorithm>

#include "core/format.h"
#include "encoding/encoding.h"

namespace vel::encoding {
namespace {

// Success and informational NTSTATUS codes are non-negative; warning and error codes have the top
// bit set and so read as negative.
bool Ok(NTSTATUS s) { return s >= 0; }

Error CngError(const char* what, NTSTATUS s) {
  // The status is cast to unsigned so a negative code prints as eight hex digits, e.g. -1 as
  // 0xffffffff.
  return Error(Sprintf("%s: NTSTATUS 0x%08x", std::string(what), static_cast<unsigned>(s)));
}

// The provider is opened once and kept for the life of the process.
struct Provider {
  BCRYPT_ALG_HANDLE alg = nullptr;
  // The open call's status is kept so that DigestAvailable can report why alg is null.
  NTSTATUS status = 0;
};

const Provider& Sha256Provider() {
  static const Provider p = [] {
    Provider out;
    out.status = BCryptOpenAlgorithmProvider(&out.alg, BCRYPT_SHA256_ALGORITHM, nullptr, 0);
    // Clearing alg on failure makes a null alg the only test callers need.
    if (!Ok(out.status)) out.alg = nullptr;
    return out;
  }();
  return p;
}

BCRYPT_HASH_HANDLE NewHash() {
  const Provider& p = Sha256Provider();
  if (p.alg == nullptr) return nullptr;
  BCRYPT_HASH_HANDLE h = nullptr;
  // A null object buffer with zero length lets CNG allocate and own the hash object's memory.
  if (!Ok(BCryptCreateHash(p.alg, &h, nullptr, 0, nullptr, 0, 0))) return nullptr;
  return h;
}

}  // namespace

Result<void> DigestAvailable() {
  const Provider& p = Sha256Provider();
  if (p.alg == nullptr) return Fail(CngError("open SHA-256 provider", p.status));
  return {};
}

struct Sha256::State {
  BCRYPT_HASH_HANDLE hash = nullptr;  // null: no digest can be made
  bool lost = false;                  // a piece could not be taken in since the start
};

Sha256::Sha256() : state_(std::make_unique<State>()) { state_->hash = NewHash(); }

Sha256::~Sha256() {
  if (state_->hash != nullptr) BCryptDestroyHash(state_->hash);
}

void Sha256::Update(std::string_view bytes) {
  if (state_->hash == nullptr || bytes.empty()) return;
  while (!bytes.empty()) {
    // Chunks of at most 2^30 bytes keep each size within ULONG; a 3 GiB view is fed in as three 1
    // GiB pieces.
    ULONG n = static_cast<ULONG>(std::min<std::size_t>(bytes.size(), 1u << 30));
    auto* data = reinterpret_cast<PUCHAR>(const_cast<char*>(bytes.data()));
    if (!Ok(BCryptHashData(state_->hash, data, n, 0))) {
      // After a lost piece, later Updates still feed the hash, but Final refuses its result until
      // it starts over.
      state_->lost = true;
      return;
    }
    bytes.remove_prefix(n);
  }
}

Result<std::string> Sha256::Final() {
  // A missing provider reports the open call's NTSTATUS rather than the generic failure below.
  if (auto ok = DigestAvailable(); !ok) return Fail(ok.error());
  Result<std::string> out = Fail("sha256: the digest could not be made");
  if (state_->hash != nullptr && !state_->lost) {
    // A SHA-256 digest is always 32 bytes, so the buffer is sized exactly.
    unsigned char md[32];
    if (Ok(BCryptFinishHash(state_->hash, md, sizeof md, 0))) out = std::string(reinterpret_cast<char*>(md), sizeof md);
  }
  // A finished hash cannot take more data: start over with a new one.
  if (state_->hash != nullptr) BCryptDestroyHash(state_->hash);
  // NewHash may return null; later Updates are then ignored and the next Final fails.
  state_->hash = NewHash();
  state_->lost = false;
  return out;
}

Result<std::string> RandomBytes(std::size_t n) {
  std::string out(n, '\0');
  std::size_t got = 0;
  while (got < n) {
    ULONG chunk = static_cast<ULONG>(std::min<std::size_t>(n - got, 1u << 30));
    NTSTATUS s = BCryptGenRandom(nullptr, reinterpret_cast<PUCHAR>(out.data() + got), chunk,
                                 BCRYPT_USE_SYSTEM_PREFERRED_RNG);
    if (!Ok(s)) return Fail(Errorf("read random bytes: %w", CngError("BCryptGenRandom", s)));
    // BCryptGenRandom fills the whole buffer it is given on success, so got advances by the full
    // chunk.
    got += chunk;
  }
  return out;
}

}  // namespace vel::encoding
