/*
 * Loads, checks and saves the OpenBao session kept in the credentials record, and turns it into
 * the three values handed to sops. The save takes the state-file lock before it reads, so its
 * check of the stored sign-in and its write both see the same file.
 */
#include "secrets/store.h"

#include "core/strings.h"

namespace vel::secrets {

Result<auth::StoredCredentials> RequireCredentials(const auth::CredentialStore& store) {
  auto stored = store.load();
  if (!stored) return std::unexpected(stored.error());
  // A missing record and a record whose token is empty both count as not logged in. A failed load
  // is passed on unchanged.
  if (!stored->has_value() || (*stored)->openbaoToken.empty()) {
    return Fail("not logged in — run: vel secrets login");
  }
  auth::NoteCopies(**stored, store);
  return std::move(**stored);
}

VaultEnv ApplyOpenbaoEnv(const auth::StoredCredentials& creds) {
  return VaultEnv{creds.openbaoAddr, creds.openbaoToken, creds.openbaoNamespace};
}

std::string OpenbaoAddress(std::string_view addr) {
  std::string a = core::TrimSpace(addr);
  if (!a.empty() && a.back() == '/') a.pop_back();
  return a;
}

Result<void> saveOpenbaoSession(const auth::StoredCredentials& creds, const auth::CredentialStore& store) {
  auto lock = auth::LockStateFiles(store.dirs);
  if (!lock) return std::unexpected(lock.error());
  auto stored = store.load();
  if (!stored) return std::unexpected(stored.error());
  if (stored->has_value() && (*stored)->backendUrl == creds.backendUrl &&
      (*stored)->organizationId == creds.organizationId) {
    auth::StoredCredentials now = **stored;
    now.openbaoAddr = creds.openbaoAddr;
    now.openbaoToken = creds.openbaoToken;
    now.openbaoNamespace = creds.openbaoNamespace;
    return store.save(now);
  }
  return store.save(creds);
}

}  // namespace vel::secrets
