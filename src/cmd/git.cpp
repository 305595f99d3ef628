// vel git: the pre-commit gate, the shared hook that runs it and the
// one-step commit and push of the platform's repositories.
#include <memory>

#include "cmd/commands.h"
#include "cmd/workstation.h"
#include "core/context.h"
#include "core/fsutil.h"
#include "git/git.h"
#include "output/output.h"
#include "precommit/precommit.h"
#include "repo/repo.h"
#include "secrets/auth.h"
#include "secrets/sops.h"
#include "secrets/store.h"
#include "secrets/sops_fix.h"

namespace vel::cmd {
namespace {

// The gate's view of the GitOps secrets: sops on this workstation, with the
// OpenBao session once it is opened (before that, sops sees what the
// environment holds).
struct gateSecretsState {
  // Workstation host that the sops operations run on.
  executil::Host host;
  auth::CredentialStore store;
  // Starts empty; openSession stores the opened session here, and every later encrypt, validate or
  // repair call reads it through the shared state.
  secrets::Session session;
};

// Looks up the stored credentials and puts them into the shared slot, so a later openSession
// reuses them instead of looking them up again.
Result<void> requireGateCredentials(const std::shared_ptr<std::optional<auth::StoredCredentials>>& creds,
                                    const auth::CredentialStore& store) {
  auto c = secrets::RequireCredentials(store);
  if (!c) return std::unexpected(c.error());
  *creds = std::move(*c);
  return {};
}

precommit::SecretOps gateSecretOps(const Deps& deps) {
  // One state object is shared by all the lambdas below, which is how a session opened by one
  // operation becomes visible to the others.
  auto st = std::make_shared<gateSecretsState>(gateSecretsState{workstationHost(deps), deps.credentials, std::nullopt});
  precommit::SecretOps ops;
  // Captures a copy of deps, so this operation does not depend on the caller's Deps staying alive.
  ops.recoverInterrupted = [deps] { secrets::RecoverInterruptedRuns(deps.ctx); };
  ops.isSopsEncrypted = [](const std::string& path) { return secrets::IsSopsEncrypted(path); };
  ops.validateSopsDecrypt = [st](const std::string& path) {
    return secrets::ValidateSopsDecrypt(st->host, st->store, st->session, path);
  };
  // The stored session is looked up once; opening it fetches a fresh broker
  // token and keeps the variables for the sops runs that follow.
  auto creds = std::make_shared<std::optional<auth::StoredCredentials>>();
  ops.requireCredentials = [creds, store = deps.credentials]() { return requireGateCredentials(creds, store); };
  // Opens the session with credentials already held by requireCredentials; if none are held yet it
  // looks them up from the session's own store first.
  ops.openSession = [st, creds, session = SessionFor(deps)]() -> Result<void> {
    if (!creds->has_value()) {
      if (auto r = requireGateCredentials(creds, session.store); !r) return r;
    }
    auto env = secrets::OpenSession(**creds, session);
    if (!env) return std::unexpected(env.error());
    // Replaces any earlier session, so each openSession call leaves the latest one for the sops
    // operations that follow.
    st->session = std::move(*env);
    return {};
  };
  ops.encryptInPlace = [st](const std::string& path) {
    return secrets::EncryptInPlace(st->host, st->store, st->session, path);
  };
  ops.fixPlaintextSecretsFile = [st](const std::string& path) {
    return secrets::FixPlaintextSecretsFile(st->host, st->store, st->session, path);
  };
  ops.repairSopsFile = [st](const std::string& path) {
    return secrets::RepairSopsFile(st->host, st->store, st->session, path);
  };
  return ops;
}

struct preCommitCheckOptions {};

Result<void> runPreCommitCheck(const Deps& deps, const preCommitCheckOptions&) {
  repo::Context ctx = repo::MustDetectFromCWD(deps.runner, deps.ctx);
  // Builds a new SecretOps for this single run, so no session carries over between gate runs.
  auto status = precommit::Check(precommit::Gate{deps.runner, gateSecretOps(deps), deps.ctx.Err()}, ctx);
  if (!status) return std::unexpected(status.error());
  // A nonzero gate status ends the process with that same status; only an error from Check itself
  // is returned as a Result.
  if (*status != 0) core::Exit(*status);
  return {};
}

std::unique_ptr<cli::Command> newPreCommitCmd(const Deps& deps) {
  auto c = std::make_unique<cli::Command>("pre-commit", "Checks for edits to platform-managed files");
  auto check = std::make_unique<cli::Command>(
      "check", "Verify staged files do not modify protected paths and npm lockfiles exist");
  check->run = [&deps](cli::Command&, const cli::Args&) -> Result<void> {
    return runPreCommitCheck(deps, preCommitCheckOptions{});
  };
  c->Add(std::move(check));
  return c;
}

struct autoCommitOptions {
  std::string message;
};

Result<void> runAutoCommit(const Deps& deps, const autoCommitOptions& o) {
  // The gate callback builds new SecretOps on each call, so every check AutoCommit starts gets its
  // own secrets session.
  git::AutoCommitDeps ac{deps.ctx, deps.runner, [&deps](const repo::Context& ctx) {
                           precommit::Gate gate{deps.runner, gateSecretOps(deps), deps.ctx.Err()};
                           return precommit::Check(gate, ctx);
                         }};
  // Any failure ends with status 1 and only the error's message.
  if (auto done = git::AutoCommit(ac, "", o.message); !done) output::Die(1, "%s", done.error().Message());
  return {};
}

std::unique_ptr<cli::Command> newAutoCommitCmd(const Deps& deps) {
  auto c = std::make_unique<cli::Command>("auto-commit", "Stage all changes, commit, and push the current branch");
  c->longHelp =
      "Stage all changed files in the repository, create a commit, and push to the upstream branch.\n\n"
      "If the remote branch has newer commits, vel attempts a merge (git pull --no-rebase) before retrying the push.\n"
      "When merge conflicts occur, the conflicting files are listed and the command exits without pushing.";
  auto o = std::make_shared<autoCommitOptions>();
  // Also available as -m. When left empty, the help says the message is generated from the staged
  // files.
  c->Flags().String(&o->message, "message", "", "Commit message (default: generated from staged files)", 'm');
  c->run = [&deps, o](cli::Command&, const cli::Args&) -> Result<void> { return runAutoCommit(deps, *o); };
  return c;
}

struct hooksInstallOptions {};

Result<void> runHooksInstall(const Deps& deps, const hooksInstallOptions&) {
  repo::Context ctx = repo::MustDetectFromCWD(deps.runner, deps.ctx);
  // Points the repository's hooks path at the shared hook, using directory settings taken from the
  // context. A failure is returned unchanged and prints no success line.
  if (auto done = git::ConfigureRepoHooksPath(deps.runner, ctx.Root, core::DirEnvOf(deps.ctx)); !done) return done;
  output::OK(deps.ctx.Err(), "Pre-commit hook installed for %s", ctx.Root);
  return {};
}

std::unique_ptr<cli::Command> newHooksCmd(const Deps& deps) {
  auto c = std::make_unique<cli::Command>("hooks", "Manage git hooks for Velmora repositories");
  auto install =
      std::make_unique<cli::Command>("install", "Install the pre-commit hook that runs vel git pre-commit check");
  install->run = [&deps](cli::Command&, const cli::Args&) -> Result<void> {
    return runHooksInstall(deps, hooksInstallOptions{});
  };
  c->Add(std::move(install));
  return c;
}

}  // namespace

std::unique_ptr<cli::Command> newGitCmd(const Deps& deps) {
  auto c = std::make_unique<cli::Command>("git", "Git helpers for Velmora repositories");
  // The auto-commit, pre-commit and hooks subcommands are added through the AddOnDemand callback;
  // deps is captured by reference.
  c->AddOnDemand([&deps](cli::Command& sub) {
    sub.Add(newAutoCommitCmd(deps));
    sub.Add(newPreCommitCmd(deps));
    sub.Add(newHooksCmd(deps));
  });
  return c;
}

}  // namespace vel::cmd
