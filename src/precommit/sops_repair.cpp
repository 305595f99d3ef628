/*
 * Prepares staged GitOps secret files before a commit. Staged links are refused first, then secret
 * files whose index content differs from the working file, each with the reasons printed. The
 * remaining files are checked on disk, and only those that are plaintext or fail to decrypt become
 * candidates. Credentials are required and the session opened just once, and only when a candidate
 * exists. Each candidate is then encrypted, fixed or repaired, and staged again with git add under
 * literal pathspecs.
 */
#include "core/format.h"
#include "output/output.h"
#include "precommit/internal.h"

namespace vel::precommit {
namespace {

// Pathspecs taken as plain names, so a folder called "*" stages only its own file.
const std::vector<std::string> kLiteralPathspecs = {"GIT_LITERAL_PATHSPECS=1"};

// The gate inspects and encrypts the working file; a secrets file staged with
// other content would be committed as staged, plaintext perhaps.
Result<void> refusePartlyStaged(const Gate& gate, const std::string& root, const std::vector<std::string>& files) {
  // Without --cached this compares the index with the working tree; the "--" makes a name starting
  // with "-" a path.
  std::vector<std::string> args = {"diff", "--name-only", "-z", "--"};
  args.insert(args.end(), files.begin(), files.end());
  auto out = gitCapture(gate.runner, root, args, kLiteralPathspecs);
  if (!out) return Fail(Errorf("git diff: %w", out.error()));
  auto differing = splitNames(*out);
  if (differing.empty()) return {};
  output::Error(gate.err,
                "Staged GitOps secrets YAML differs from the working file; stage it again (git add) and commit:");
  for (const auto& f : differing) printLine(gate.err, "  - " + f);
  return Fail(Error("partly staged GitOps secrets YAML", kRefusedPrinted));
}

// The working file of a link is its target, inside the repository or not:
// encrypting it would change that file and commit the link alone.
Result<void> refuseLinks(std::ostream& err, const std::vector<std::string>& links) {
  if (links.empty()) return {};
  output::Error(err, "Staged GitOps secrets YAML is a symbolic link; replace it by the file itself and commit:");
  for (const auto& f : links) printLine(err, "  - " + f);
  return Fail(Error("GitOps secrets YAML staged as a link", kRefusedPrinted));
}

Result<bool> needsSopsPreparation(const Gate& gate, const std::string& file) {
  auto sops = gate.secrets.isSopsEncrypted(file);
  if (!sops) return std::unexpected(sops.error());
  if (!*sops) return true;
  // A SOPS file needs work only when its decryption fails; the decryption error itself is dropped.
  return !gate.secrets.validateSopsDecrypt(file).has_value();
}

// The action taken, or empty when the file was ready.
Result<std::string> ensureSopsFileReady(const Gate& gate, const std::string& file) {
  const SecretOps& ops = gate.secrets;
  auto sops = ops.isSopsEncrypted(file);
  if (!sops) return std::unexpected(sops.error());
  if (!*sops) {
    if (auto enc = ops.encryptInPlace(file); !enc) return std::unexpected(enc.error());
    return std::string("encrypted secret fields");
  }
  // A file that decrypts is left alone; otherwise the plaintext fix is tried first and counts only
  // when a second decryption then succeeds, its own failure being ignored.
  if (ops.validateSopsDecrypt(file)) return std::string();
  if (ops.fixPlaintextSecretsFile(file) && ops.validateSopsDecrypt(file)) {
    return std::string("plaintext secret fields \u2014 encrypted");
  }
  // Repair is the last resort, and only its failure is passed on from this branch.
  if (auto repaired = ops.repairSopsFile(file); !repaired) return std::unexpected(repaired.error());
  return std::string("SOPS encryption \u2014 repaired");
}

}  // namespace

Result<bool> prepareStagedGitopsSecretsYAML(const Gate& gate, const std::string& root,
                                            const std::vector<StagedChange>& staged) {
  std::vector<std::string> secretFiles, links;
  for (const auto& c : staged) {
    // Deleted paths have nothing in the index to encrypt; links are set apart so they are refused
    // before any file is read.
    if (c.InIndex() && isGitopsSecretsYAML(c.path)) (c.IsLink() ? links : secretFiles).push_back(c.path);
  }
  if (auto files = refuseLinks(gate.err, links); !files) return std::unexpected(files.error());
  if (secretFiles.empty()) return false;
  if (auto whole = refusePartlyStaged(gate, root, secretFiles); !whole) return std::unexpected(whole.error());

  std::vector<std::string> candidates;
  for (const auto& f : secretFiles) {
    auto needs = needsSopsPreparation(gate, onDisk(root, f));
    if (!needs) return Fail(Errorf("%s: %w", f, needs.error()));
    if (*needs) candidates.push_back(f);
  }
  if (candidates.empty()) return false;

  // Credentials are checked only when some file needs preparation, so commits whose secret files
  // are ready need no session.
  if (!gate.secrets.requireCredentials()) {
    output::Error(gate.err, "Staged GitOps secrets YAML requires OpenBao access.");
    printLine(gate.err, "Run: vel secrets login");
    for (const auto& f : candidates) printLine(gate.err, "  - " + f);
    return Fail(ErrNotLoggedInForSopsRepair());
  }
  if (auto session = gate.secrets.openSession(); !session) return std::unexpected(session.error());

  bool restaged = false;
  for (const auto& f : candidates) {
    auto action = ensureSopsFileReady(gate, onDisk(root, f));
    if (!action) return Fail(Errorf("%s: %w", f, action.error()));
    // A ready file (empty action) is neither staged again nor reported, and leaves restaged
    // unchanged.
    if (action->empty()) continue;
    auto added = gitCapture(gate.runner, root, {"add", f}, kLiteralPathspecs);
    if (!added) return Fail(Errorf("git add %s: %w", f, added.error()));
    restaged = true;
    output::Warn(gate.err, "%s: %s \u2014 re-staged.", f, *action);
  }
  return restaged;
}

}  // namespace vel::precommit
