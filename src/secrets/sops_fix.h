// Repair of secret-named fields that stand in plaintext in a SOPS file.
#pragma once

#include <string>

#include "core/error.h"
#include "secrets/sops.h"

namespace vel::secrets {

// Takes every secret-named scalar field out, decrypts the encrypted ones one
// at a time, drops the old metadata, puts them all back in plaintext and
// encrypts the file anew. A failed encryption leaves the file's exact
// earlier bytes. A file without secret fields is only encrypted.
Result<void> FixPlaintextSecretsFile(executil::Host& h, const auth::CredentialStore& store, const Session& vault,
                                     const std::string& path);

}  // namespace vel::secrets
