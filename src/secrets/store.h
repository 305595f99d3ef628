// The stored OpenBao session: the credentials file as the secrets layer
// reaches it, the check that a session exists, and the variables that sops
// receives.
#pragma once

#include <optional>

#include "auth/credentials.h"
#include "core/error.h"
#include "secrets/vault_env.h"

namespace vel::secrets {

// The three replaceable operations (load, save, clear) on the credentials
// file; the same values the sign-in and the token refresh use, so a test that
// replaces them sees every write.
inline auth::CredentialFileOps& CredentialStore() { return auth::CredentialFile(); }

// The stored session; "not logged in — run: vel secrets login" without a
// credentials file or without an OpenBao token in it.
Result<auth::StoredCredentials> RequireCredentials();

// The session as sops receives it, empty values included. Nothing is set in
// the tool's own environment: only the sops child gets these.
VaultEnv ApplyOpenbaoEnv(const auth::StoredCredentials& creds);

// Writes the record's OpenBao members. When the file still holds the same
// sign-in (backend and organization) only those three members change there,
// so tokens that another process refreshed meanwhile are kept; otherwise the
// record is saved whole.
Result<void> saveOpenbaoSession(const auth::StoredCredentials& creds);

}  // namespace vel::secrets
