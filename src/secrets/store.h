// The stored OpenBao session: the check that a session exists in the
// credentials store, its save there, and the variables that sops receives.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "auth/credentials.h"
#include "core/error.h"
#include "secrets/vault_env.h"

namespace vel::secrets {

// The stored session; "not logged in — run: vel secrets login" without a
// credentials file or without an OpenBao token in it.
Result<auth::StoredCredentials> RequireCredentials(const auth::CredentialStore& store);

// The session as sops receives it, empty values included. Nothing is set in
// the tool's own environment: only the sops child gets these.
VaultEnv ApplyOpenbaoEnv(const auth::StoredCredentials& creds);

// An OpenBao address as it is used and checked: blanks around it and one
// trailing "/" removed.
std::string OpenbaoAddress(std::string_view addr);

// Writes the record's OpenBao members. When the file still holds the same
// sign-in (backend and organization) only those three members change there,
// so tokens that another process refreshed meanwhile are kept; otherwise the
// record is saved whole.
Result<void> saveOpenbaoSession(const auth::StoredCredentials& creds, const auth::CredentialStore& store);

}  // namespace vel::secrets
