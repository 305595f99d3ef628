// The pre-commit gate: lock files beside every package.json, staged GitOps
// secret files encrypted (or repaired) and staged again, no staged change to
// a path the platform owns, and a valid homepage content configuration.
#pragma once

#include <functional>
#include <iosfwd>
#include <string>

#include "core/error.h"

namespace vel::executil {
class Runner;
}
namespace vel::repo {
struct Context;
}

namespace vel::precommit {

// Identity of "not logged in for sops repair": the secret preparation found
// no OpenBao session and has printed why.
inline constexpr const char* kNotLoggedIn = "precommit.not_logged_in";
Error ErrNotLoggedInForSopsRepair();

// What the gate needs of the GitOps secrets layer, on files by their path on
// disk. The session is opened once, before the first file is prepared; the
// layer keeps it for the sops runs that follow.
struct SecretOps {
  // Puts right what killed runs left (secrets files half rewritten,
  // decrypted copies) before the gate looks at anything; may be empty.
  std::function<void()> recoverInterrupted;
  std::function<Result<bool>(const std::string& path)> isSopsEncrypted;
  // Nothing for a plaintext file; for a SOPS file a decryption whose output is dropped.
  std::function<Result<void>(const std::string& path)> validateSopsDecrypt;
  // A stored OpenBao session exists.
  std::function<Result<void>()> requireCredentials;
  // Renews the session and hands it to the later sops runs.
  std::function<Result<void>()> openSession;
  std::function<Result<void>(const std::string& path)> encryptInPlace;
  std::function<Result<void>(const std::string& path)> fixPlaintextSecretsFile;
  std::function<Result<void>(const std::string& path)> repairSopsFile;
};

struct Gate {
  executil::Runner& runner;
  SecretOps secrets;
  std::ostream& err;  // standard error: the reasons for a refusal, the verdict
};

// 0 when the commit may go ahead, 1 when it is refused (the reasons are
// printed on gate.err); an error only when git cannot list the files.
Result<int> Check(const Gate& gate, const repo::Context& ctx);

}  // namespace vel::precommit
