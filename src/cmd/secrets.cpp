// secrets: the OpenBao session (login, status, logout) and the GitOps secret
// files. One run function and one constructor per sub-command; newSecretsCmd
// registers them in their order.
#include <memory>
#include <string>
#include <vector>

#include "auth/credentials.h"
#include "cmd/commands.h"
#include "cmd/workstation.h"
#include "core/context.h"
#include "core/filepath.h"
#include "core/fileview.h"
#include "core/format.h"
#include "core/fsutil.h"
#include "executil/executil.h"
#include "executil/host.h"
#include "httpclient/httpclient.h"
#include "output/output.h"
#include "repo/repo.h"
#include "secrets/auth.h"
#include "secrets/sops.h"
#include "secrets/sops_fix.h"
#include "secrets/store.h"

namespace vel::cmd {
namespace {

// Implements the secrets command group. The session sub-commands work on the stored credentials:
// login signs in interactively and stores an OpenBao session, status only reads it, and logout
// clears the whole credentials file. Each file sub-command resolves its argument to a path
// (absolute, under the group root, or under the git top level), refuses linked paths, opens a
// session for sops, then edits, views, repairs or encrypts the file through a workstation host.
// Their errors end the process through dieSecrets, which keeps an interrupt's exit status.
// recovering wraps every sub-command, so leftovers of interrupted runs are put right before its
// own work starts.
Result<void> runSecretsLogin(const Deps& deps) {
  auto ws = must(secrets::ResolveWorkspaceContext(mustGetwd(deps)));
  auto creds = must(secrets::LoginInteractive(ws, BrowserLoginFor(deps)));
  // An organization without a slug is shown by its ID.
  const std::string& org = creds.organizationSlug.empty() ? creds.organizationId : creds.organizationSlug;
  output::OK(deps.ctx.Err(), "Logged in as org %s (OpenBao namespace %s).", org, creds.openbaoNamespace);
  return {};
}

struct secretsStatusOptions {
  bool check = false;
};

// Reads the stored session only: nothing goes to the backend or to OpenBao.
Result<void> runSecretsStatus(const Deps& deps, const secretsStatusOptions& o) {
  auto stored = must(deps.credentials.load());
  // A stored record without an OpenBao token counts as logged out, the same as no record at all.
  if (stored && !stored->openbaoToken.empty()) {
    print(deps, SprintfLine("Organization: %s (%s)\n", stored->organizationSlug, stored->organizationId));
    print(deps, SprintfLine("Backend: %s\n", httpclient::RedactURL(stored->backendUrl)));
    print(deps, SprintfLine("OpenBao: %s (namespace %s)\n", httpclient::RedactURL(stored->openbaoAddr),
                            stored->openbaoNamespace));
    if (!stored->tokenExpiresAt.empty()) print(deps, SprintfLine("Access token expires: %s\n", stored->tokenExpiresAt));
    return {};
  }
  // With --check, being logged out fails with status 1. Without it, a warning is printed and the
  // command succeeds.
  if (o.check) output::Die(1, "not logged in — run: vel secrets login");
  output::Warn(deps.ctx.Err(), "Not logged in.");
  return {};
}

// The whole credentials file goes, and with it the platform sign-in of `vel login`.
Result<void> runSecretsLogout(const Deps& deps) {
  must(deps.credentials.clear());
  output::OK(deps.ctx.Err(), "GitOps SOPS credentials cleared.");
  return {};
}

std::unique_ptr<cli::Command> newSecretsLoginCmd(const Deps& deps) {
  auto c = std::make_unique<cli::Command>("login", "Sign in via Authentik and fetch an OpenBao editor token");
  c->run = [&deps](cli::Command&, const cli::Args&) { return runSecretsLogin(deps); };
  return c;
}

std::unique_ptr<cli::Command> newSecretsStatusCmd(const Deps& deps) {
  auto c = std::make_unique<cli::Command>("status", "Show GitOps SOPS login status");
  auto o = std::make_shared<secretsStatusOptions>();
  c->Flags().Bool(&o->check, "check", false, "Exit with code 1 when not logged in (for IDE integrations)");
  c->run = [&deps, o](cli::Command&, const cli::Args&) { return runSecretsStatus(deps, *o); };
  return c;
}

std::unique_ptr<cli::Command> newSecretsLogoutCmd(const Deps& deps) {
  auto c = std::make_unique<cli::Command>("logout", "Clear stored GitOps SOPS credentials");
  c->run = [&deps](cli::Command&, const cli::Args&) { return runSecretsLogout(deps); };
  return c;
}

// ---- The file commands: edit, view, repair, encrypt.

bool secretsPathIsAbsolute(std::string_view p) {
  const core::PathStyle s = core::HostPathStyle();
  std::size_t vol = core::VolumeNameLen(s, p);
  // A path is absolute when a separator follows its volume name. On Windows a non-empty volume is
  // also required, so a path that starts with a separator but has no drive counts as relative and
  // is searched under the roots.
  return p.size() > vol && core::IsPathSeparator(s, p[vol]) && (s == core::PathStyle::Unix || vol > 0);
}

// Declared here because resolveSecretsFile below calls it.
Result<std::string> findSecretsFile(const Deps& deps, const std::string& arg);

// A path the developer names: absolute as it stands, else under the
// project's group root, else under the repository's top-level folder, never
// relative to the working folder itself. A path through a link inside the
// repository is refused here, before any session step or decrypted value.
Result<std::string> resolveSecretsFile(const Deps& deps, const std::string& arg) {
  auto path = findSecretsFile(deps, arg);
  if (!path) return path;
  // The link check runs on the found path, so it also covers paths reached through the group root
  // or the top level.
  if (auto r = secrets::RefuseLinkedSecretsPath(deps.ctx, *path); !r) return Fail(r.error());
  return path;
}

Result<std::string> findSecretsFile(const Deps& deps, const std::string& arg) {
  const core::PathStyle style = core::HostPathStyle();
  // An absolute argument is returned without an existence check. A relative one must exist as a
  // file or folder under one of the roots.
  if (secretsPathIsAbsolute(arg)) return arg;
  const std::string wd = mustGetwd(deps);
  std::string rel = arg;
  // On Windows, forward slashes become backslashes so the joined path uses one separator style.
  if (style == core::PathStyle::Windows) {
    for (char& c : rel) {
      if (c == '/') c = '\\';
    }
  }
  auto exists = [&deps](const std::string& p) { return deps.ctx.Files().IsFile(p) || deps.ctx.Files().IsDir(p); };
  // The group root is tried before the repository top level, so a path that exists under both
  // resolves to the group root.
  if (auto group = secrets::ResolveGroupRoot(wd)) {
    std::string p = core::JoinPaths(style, {*group, rel});
    if (exists(p)) return p;
  }
  if (auto top = repo::GitRoot(deps.runner, wd)) {
    std::string p = core::JoinPaths(style, {*top, rel});
    if (exists(p)) return p;
  }
  // Neither root holds the path, and the error names the argument as the developer gave it.
  return Fail(Sprintf("file not found: %s", arg));
}

// Matches on the file name only, so a generated.yaml in any folder is treated as managed.
bool isTerraformManagedGitopsFile(const std::string& path) { return core::BaseName(path) == "generated.yaml"; }

// Ends the command: an interrupt with its own status, every other error with 1.
[[noreturn]] void dieSecrets(const Error& e) {
  // InterruptStatus returns 0 for an error that is not an interrupt, which then exits with 1.
  int status = executil::InterruptStatus(e);
  output::Die(status != 0 ? status : 1, "%v", e);
}
template <class T>
T mustSecrets(Result<T> r) {
  // dieSecrets does not return, so the move below is reached only when the result holds a value.
  if (!r) dieSecrets(r.error());
  return std::move(*r);
}
void mustSecrets(const Result<void>& r) {
  if (!r) dieSecrets(r.error());
}

// The session steps of every command that runs sops: a stored session, a
// fresh broker token, and the variables for the sops children.
secrets::VaultEnv sessionForSops(const Deps& deps) {
  // Credentials are required first, then OpenSession uses them with the session settings from
  // deps. A failure in either step ends the command.
  auto creds = mustSecrets(secrets::RequireCredentials(deps.credentials));
  return mustSecrets(secrets::OpenSession(creds, SessionFor(deps)));
}

// Tries the mildest step first. A file not yet SOPS-encrypted is encrypted in place, and a file
// that decrypts is left as it is. Otherwise its plaintext secret fields are encrypted, and the
// full SOPS repair runs only if that fails or the file still does not decrypt.
Result<void> repairSecretsFile(executil::Host& h, const auth::CredentialStore& store, const secrets::VaultEnv& vault,
                               const std::string& path) {
  auto sops = secrets::IsSopsEncrypted(path);
  if (!sops) return Fail(sops.error());
  if (!*sops) {
    if (auto r = secrets::EncryptInPlace(h, store, vault, path); !r) return r;
    output::OK(h.Console(), "Encrypted secret fields in %s", path);
    return {};
  }
  if (secrets::ValidateSopsDecrypt(h, store, vault, path)) {
    output::OK(h.Console(), "%s — SOPS file is valid.", core::BaseName(path));
    return {};
  }
  auto fixed = secrets::FixPlaintextSecretsFile(h, store, vault, path);
  // An interrupt during the plaintext fix stops here with its error, while any other failure falls
  // through to the full repair.
  if (!fixed && executil::InterruptStatus(fixed.error()) != 0) return fixed;
  // The fix counts only if the file decrypts again afterwards.
  if (fixed && secrets::ValidateSopsDecrypt(h, store, vault, path)) {
    output::OK(h.Console(), "Encrypted plaintext secret fields in %s", path);
    return {};
  }
  if (auto r = secrets::RepairSopsFile(h, store, vault, path); !r) return r;
  output::OK(h.Console(), "Repaired SOPS encryption in %s", path);
  return {};
}

Result<void> runSecretsEdit(const Deps& deps, const std::string& arg) {
  const std::string path = mustSecrets(resolveSecretsFile(deps, arg));
  // generated.yaml is refused before a session is opened, so no token is fetched for it.
  if (isTerraformManagedGitopsFile(path)) {
    output::Die(1, "%s is managed by the Velmora — use custom.yaml for manual secret overrides", path);
  }
  const secrets::VaultEnv vault = sessionForSops(deps);
  executil::Host h = workstationHost(deps);
  // EditWithEditor reports whether it had to repair the file first, and the warning depends on
  // that flag.
  const bool repaired = mustSecrets(secrets::EditWithEditor(h, deps.credentials, vault, path));
  if (repaired) output::Warn(deps.ctx.Err(), "Invalid SOPS MAC — %s was repaired before editing.",
                             core::BaseName(path));
  output::OK(deps.ctx.Err(), "Updated and re-encrypted %s", path);
  return {};
}

Result<void> runSecretsView(const Deps& deps, const std::string& arg) {
  const std::string path = mustSecrets(resolveSecretsFile(deps, arg));
  const secrets::VaultEnv vault = sessionForSops(deps);
  executil::Host h = workstationHost(deps);
  // The decrypted YAML goes to standard output, while the status lines of the other file commands
  // go to standard error.
  mustSecrets(secrets::ViewDecrypted(h, deps.credentials, vault, path, deps.ctx.Out()));
  return {};
}

Result<void> runSecretsRepair(const Deps& deps, const std::vector<std::string>& args) {
  // One session serves every file. It is opened before any argument is resolved, so a missing
  // session fails even when a path is wrong.
  const secrets::VaultEnv vault = sessionForSops(deps);
  executil::Host h = workstationHost(deps);
  // Files are handled in order and the first failure ends the command: earlier files are already
  // changed, later ones are left untouched.
  for (const auto& arg : args) {
    const std::string path = mustSecrets(resolveSecretsFile(deps, arg));
    mustSecrets(repairSecretsFile(h, deps.credentials, vault, path));
  }
  return {};
}

Result<void> runSecretsEncrypt(const Deps& deps, const std::vector<std::string>& args) {
  const secrets::VaultEnv vault = sessionForSops(deps);
  executil::Host h = workstationHost(deps);
  for (const auto& arg : args) {
    const std::string path = mustSecrets(resolveSecretsFile(deps, arg));
    // Unlike repair, no check of the file's current state comes before the encryption.
    mustSecrets(secrets::EncryptInPlace(h, deps.credentials, vault, path));
    output::OK(deps.ctx.Err(), "Encrypted %s", path);
  }
  return {};
}

std::unique_ptr<cli::Command> newSecretsEditCmd(const Deps& deps) {
  auto c = std::make_unique<cli::Command>(
      "edit [file]", "Decrypt, edit in $EDITOR, and re-encrypt GitOps secret fields (custom.yaml only)");
  c->args = cli::ExactArgs(1);
  c->run = [&deps](cli::Command&, const cli::Args& a) { return runSecretsEdit(deps, a[0]); };
  return c;
}

std::unique_ptr<cli::Command> newSecretsViewCmd(const Deps& deps) {
  auto c = std::make_unique<cli::Command>("view [file]", "Print decrypted YAML to stdout");
  c->args = cli::ExactArgs(1);
  c->run = [&deps](cli::Command&, const cli::Args& a) { return runSecretsView(deps, a[0]); };
  return c;
}

std::unique_ptr<cli::Command> newSecretsRepairCmd(const Deps& deps) {
  auto c = std::make_unique<cli::Command>(
      "repair [file...]", "Fix SOPS issues in GitOps YAML (MAC repair or encrypt plaintext secrets)");
  c->args = cli::MinimumNArgs(1);
  c->run = [&deps](cli::Command&, const cli::Args& a) { return runSecretsRepair(deps, a); };
  return c;
}

std::unique_ptr<cli::Command> newSecretsEncryptCmd(const Deps& deps) {
  auto c = std::make_unique<cli::Command>("encrypt [file...]",
                                          "Encrypt secret fields in GitOps YAML (SOPS + OpenBao Transit)");
  c->args = cli::MinimumNArgs(1);
  c->run = [&deps](cli::Command&, const cli::Args& a) { return runSecretsEncrypt(deps, a); };
  return c;
}

// Before a sub-command does its work, what killed runs left is put right:
// secrets files they were rewriting, their decrypted copies.
std::unique_ptr<cli::Command> recovering(const Deps& deps, std::unique_ptr<cli::Command> c) {
  // The original run is moved into the new lambda, so recovery always runs first and the
  // sub-command's result is returned unchanged.
  c->run = [&deps, run = std::move(c->run)](cli::Command& cmd, const cli::Args& a) {
    secrets::RecoverInterruptedRuns(deps.ctx);
    return run(cmd, a);
  };
  return c;
}

}  // namespace

std::unique_ptr<cli::Command> newSecretsCmd(const Deps& deps) {
  auto c = std::make_unique<cli::Command>("secrets", "GitOps SOPS secrets (OpenBao Transit)");
  // The sub-commands are registered only when the group is expanded, in the order listed here.
  c->AddOnDemand([&deps](cli::Command& sub) {
    sub.Add(recovering(deps, newSecretsLoginCmd(deps)));
    sub.Add(recovering(deps, newSecretsStatusCmd(deps)));
    sub.Add(recovering(deps, newSecretsEditCmd(deps)));
    sub.Add(recovering(deps, newSecretsViewCmd(deps)));
    sub.Add(recovering(deps, newSecretsRepairCmd(deps)));
    sub.Add(recovering(deps, newSecretsEncryptCmd(deps)));
    sub.Add(recovering(deps, newSecretsLogoutCmd(deps)));
  });
  return c;
}

}  // namespace vel::cmd
