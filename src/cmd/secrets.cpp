// secrets: the OpenBao session (login, status, logout) and the GitOps secret
// files. One run function and one constructor per sub-command; newSecretsCmd
// registers them in their order.
#include <memory>
#include <string>

#include "auth/credentials.h"
#include "cmd/commands.h"
#include "core/format.h"
#include "httpclient/httpclient.h"
#include "output/output.h"
#include "secrets/auth.h"
#include "secrets/store.h"

namespace vel::cmd {
namespace {

Result<void> runSecretsLogin(const Deps& deps) {
  auto ws = must(secrets::ResolveWorkspaceContext(mustGetwd()));
  auto creds = must(secrets::LoginInteractive(ws, deps.runner));
  const std::string& org = creds.organizationSlug.empty() ? creds.organizationId : creds.organizationSlug;
  output::OK("Logged in as org %s (OpenBao namespace %s).", org, creds.openbaoNamespace);
  return {};
}

struct secretsStatusOptions {
  bool check = false;
};

// Reads the stored session only: nothing goes to the backend or to OpenBao.
Result<void> runSecretsStatus(const Deps& deps, const secretsStatusOptions& o) {
  auto stored = must(secrets::CredentialStore().load());
  if (stored && !stored->openbaoToken.empty()) {
    print(deps, Sprintf("Organization: %s (%s)\n", stored->organizationSlug, stored->organizationId));
    print(deps, Sprintf("Backend: %s\n", httpclient::RedactURL(stored->backendUrl)));
    print(deps,
          Sprintf("OpenBao: %s (namespace %s)\n", httpclient::RedactURL(stored->openbaoAddr), stored->openbaoNamespace));
    if (!stored->tokenExpiresAt.empty()) print(deps, Sprintf("Access token expires: %s\n", stored->tokenExpiresAt));
    return {};
  }
  if (o.check) output::Die(1, "not logged in — run: vel secrets login");
  output::Warn("Not logged in.");
  return {};
}

// The whole credentials file goes, and with it the platform sign-in of `vel login`.
Result<void> runSecretsLogout(const Deps&) {
  must(secrets::CredentialStore().clear());
  output::OK("GitOps SOPS credentials cleared.");
  return {};
}

std::unique_ptr<cli::Command> newSecretsLoginCmd(const Deps& deps) {
  auto c = std::make_unique<cli::Command>("login", "Sign in via Authentik and fetch an OpenBao editor token");
  c->run = [deps](cli::Command&, const cli::Args&) { return runSecretsLogin(deps); };
  return c;
}

std::unique_ptr<cli::Command> newSecretsStatusCmd(const Deps& deps) {
  auto c = std::make_unique<cli::Command>("status", "Show GitOps SOPS login status");
  auto o = std::make_shared<secretsStatusOptions>();
  c->Flags().Bool(&o->check, "check", false, "Exit with code 1 when not logged in (for IDE integrations)");
  c->run = [deps, o](cli::Command&, const cli::Args&) { return runSecretsStatus(deps, *o); };
  return c;
}

std::unique_ptr<cli::Command> newSecretsLogoutCmd(const Deps& deps) {
  auto c = std::make_unique<cli::Command>("logout", "Clear stored GitOps SOPS credentials");
  c->run = [deps](cli::Command&, const cli::Args&) { return runSecretsLogout(deps); };
  return c;
}

// ---- The file commands (edit, view, repair, encrypt) go here, one run
// function and one constructor each, like those above. ----

}  // namespace

std::unique_ptr<cli::Command> newSecretsCmd(const Deps& deps) {
  auto c = std::make_unique<cli::Command>("secrets", "GitOps SOPS secrets (OpenBao Transit)");
  c->Add(newSecretsLoginCmd(deps));
  c->Add(newSecretsStatusCmd(deps));
  // ---- Registered here, in this order: edit, view, repair, encrypt. ----
  c->Add(newSecretsLogoutCmd(deps));
  return c;
}

}  // namespace vel::cmd
