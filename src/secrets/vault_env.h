#pragma once

#include <string>

namespace vel::secrets {

// The OpenBao session as sops receives it. It is handed to the environment of
// each sops child only, never set in the tool's own, so the editor, git and
// every other child never see the token.
struct VaultEnv {
  std::string addr;   // VAULT_ADDR
  std::string token;  // VAULT_TOKEN
  std::string ns;     // VAULT_NAMESPACE
};

}  // namespace vel::secrets
