// The one place that runs sops on GitOps secret files: which files are
// encrypted, the folder whose .sops.yaml governs a file, the configuration
// sops is given, and the operations built on it (validate, MAC repair,
// decrypt, view, encrypt in place, edit).
//
// Every operation that runs sops takes the OpenBao session: its three
// VAULT_ variables go into that sops child's environment only, so the editor
// and every other child never see the token. Without a session (nullopt) sops
// inherits whatever the tool's environment holds. sops is only ever pointed
// at the OpenBao server the tool chose (openbaoAddrForSops): a configuration
// or a file's metadata naming another server is refused before sops runs.
// The credentials store given with the session holds the stored OpenBao
// address, the choice when neither the session nor VAULT_ADDR names one.
#pragma once

#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"
#include "secrets/vault_env.h"

namespace vel::auth {
struct CredentialStore;
}
namespace vel::core {
struct Context;
struct DirEnv;
}
namespace vel::executil {
class Host;
}

namespace vel::secrets {

using Session = std::optional<VaultEnv>;

// A file whose text contains "ENC[" or "\nsops:", or begins with "sops:"
// after leading white space; everything else is plaintext.
bool IsSopsText(std::string_view text);
// Reads the file; its read error is returned.
Result<bool> IsSopsEncrypted(const std::string& path);
// The nearest folder upwards from the file's folder holding a .sops.yaml that
// is not a folder: "no .sops.yaml found for %s — sync gitops-configuration from the Velmora".
// A relative path is taken from the context's working folder.
Result<std::string> FindGitopsSopsRoot(const core::Context& ctx, const std::string& path);

// Refuses a secrets path that is a symbolic link or lies below a linked folder
// inside its repository (outside one: below its sops root), naming it: no
// decrypted value is ever written or read through a link. The operations
// below that write or show decrypted values check it first.
Result<void> RefuseLinkedSecretsPath(const core::Context& ctx, const std::string& path);

// Plaintext: success; a SOPS file: a decryption whose output is dropped.
Result<void> ValidateSopsDecrypt(executil::Host& h, const auth::CredentialStore& store, const Session& vault,
                                 const std::string& path);
// Re-encrypts a SOPS file from its decryption without the MAC check, so it
// gets a new MAC; the file's earlier bytes come back when that fails.
Result<void> RepairSopsFile(executil::Host& h, const auth::CredentialStore& store, const Session& vault,
                            const std::string& path);
// The decrypted document, or a plaintext file's bytes.
Result<std::string> DecryptContent(executil::Host& h, const auth::CredentialStore& store, const Session& vault,
                                   const std::string& path);
// sops --encrypt --in-place. The file's earlier bytes are journaled first;
// a failure or an interrupt while sops runs puts them back, and after a kill
// the next run does (RecoverInterruptedRuns).
Result<void> EncryptInPlace(executil::Host& h, const auth::CredentialStore& store, const Session& vault,
                            const std::string& path);
// DecryptContent written to `out` unchanged.
Result<void> ViewDecrypted(executil::Host& h, const auth::CredentialStore& store, const Session& vault,
                           const std::string& path, std::ostream& out);
// Decrypts (repairing a MAC mismatch first), lets the developer's editor work
// on a private copy, and encrypts the result into the file. The result tells
// whether the MAC was repaired.
Result<bool> EditWithEditor(executil::Host& h, const auth::CredentialStore& store, const Session& vault,
                            const std::string& path);
bool IsMacMismatchError(const Error& err);

// What runs of this user that were killed left behind, put right before
// anything else is done: a secrets file they were rewriting gets its earlier
// bytes back from its journal (first), and their decrypted copies are
// removed. Only what belongs to processes that have ended is touched; each
// step taken or failed is a warning on the context's standard error. Every
// secrets command and the pre-commit gate call it at their start. The user's
// folders come from the context's environment (the journals are in the cache
// folder, the copies in the temporary folder).
void RecoverInterruptedRuns(const core::Context& ctx);

// A decrypted copy in a private folder of its own (mode 0700) in the
// temporary folder, named with the process's id so that the next run can
// remove it when this one was killed; the folder goes when the copy does.
class DecryptedCopy {
 public:
  DecryptedCopy() = default;
  DecryptedCopy(std::string dir, std::string path) : dir_(std::move(dir)), path_(std::move(path)) {}
  ~DecryptedCopy();
  DecryptedCopy(DecryptedCopy&& o) noexcept;
  DecryptedCopy& operator=(DecryptedCopy&& o) noexcept;
  DecryptedCopy(const DecryptedCopy&) = delete;
  DecryptedCopy& operator=(const DecryptedCopy&) = delete;

  const std::string& Path() const { return path_; }
  const std::string& Dir() const { return dir_; }

 private:
  std::string dir_, path_;
};
Result<DecryptedCopy> DecryptToTemp(executil::Host& h, const auth::CredentialStore& store, const Session& vault,
                                    const std::string& path);

}  // namespace vel::secrets
