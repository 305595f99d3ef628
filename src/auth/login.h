// Browser (OpenID Connect with PKCE) and API-key sign-in, and the sign-in's
// own reader of the project's workspace manifest.
#pragma once

#include <chrono>
#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "auth/browser.h"
#include "auth/callback_server.h"
#include "auth/credentials.h"
#include "auth/session.h"
#include "core/error.h"
#include "json/record.h"

namespace vel::core {
struct Context;
}

namespace vel::auth {

struct Context {
  std::string BackendURL;
  std::string OrganizationID;
  std::string OrganizationSlug;
  std::string Profile;
};

struct WorkspaceContext {
  std::string BackendURL;
  std::string OrganizationID;
  std::string OrganizationSlug;
  std::string ProjectID;
  std::string ProjectName;
  std::string ManifestPath;
};

#define VEL_AUTH_ORGANIZATION_SUMMARY_MEMBERS(X) \
  X(std::string, id, Always)                     \
  X(std::string, slug, Always)                   \
  X(std::string, name, Always)
struct organizationSummary {
  VEL_JSON_MEMBERS(VEL_AUTH_ORGANIZATION_SUMMARY_MEMBERS)
};
VEL_JSON_RECORD(organizationSummary, VEL_AUTH_ORGANIZATION_SUMMARY_MEMBERS)

// Empty values are taken from the environment's VEL_* variables, then from the workspace manifest.
Result<Context> ResolveContext(const std::string& backendURL, const std::string& organizationID,
                               const std::string& organizationSlug, const std::string& profile,
                               const std::string& folder, const core::Context& env);

// How long the browser sign-in waits for its callback unless told otherwise.
inline constexpr std::chrono::milliseconds kCallbackTimeout{180000};

// What the browser sign-in uses beyond its target: the programs (the browser
// opener), standard error (the address when no browser opens), the session's
// transport, store and clock (its requests, the saved sign-in, the expiry) and
// how long it waits for the callback.
struct BrowserLogin {
  executil::Runner& runner;
  std::ostream& err;
  SessionDeps session;
  std::chrono::milliseconds callbackTimeout = kCallbackTimeout;
};
Result<StoredCredentials> LoginInteractive(const Context& target, const BrowserLogin& browser);
// globalProfile: the root's --profile, used when the target names none.
Result<StoredCredentials> LoginWithAPIKey(const Context& target, const std::string& key,
                                          const std::string& globalProfile, const CredentialStore& store);
// The target's profile, else globalProfile, else the active one of dirs' profiles file, else "prod".
Result<std::string> resolveProfileName(const Context* target, const std::string& globalProfile,
                                       const core::DirEnv& dirs);

Result<tokenResponse> exchangeCode(const oidcConfig& cfg, const std::string& code, const std::string& redirect,
                                   const std::string& verifier, const httpclient::Transport& transport);
Result<std::vector<organizationSummary>> listOrganizations(const std::string& backendURL, const std::string& token,
                                                           const httpclient::Transport& transport);
Result<std::string> resolveOrganizationID(const std::string& backendURL, const std::string& token,
                                          const std::string& slug, const httpclient::Transport& transport);
Result<std::string> resolveOrganizationSlug(const std::string& backendURL, const std::string& token,
                                            const std::string& id, const httpclient::Transport& transport);

// The authorization address: the configured address with its own query kept,
// the sign-in parameters set, and the whole query sorted by name.
Result<std::string> authorizeURL(const oidcConfig& cfg, const std::string& redirect, const std::string& challenge,
                                 const std::string& state);

Result<std::string> randomString(std::size_t n);
Result<std::string> codeChallenge(const std::string& verifier);

// Opens the address in the browser and waits for the callback at most
// `timeout`. The address is shown on standard error when the opener cannot be
// started or ends with a failure (a headless or remote session).
Result<callbackResult> awaitCallback(CallbackServer& server, executil::Runner& runner, const std::string& address,
                                     std::chrono::milliseconds timeout, std::ostream& err);

Result<WorkspaceContext> ResolveWorkspaceContext(const std::string& folder);
Result<std::string> ResolveGroupRoot(const std::string& folder);
Result<WorkspaceContext> loadWorkspaceContext(const std::string& path);
Result<std::string> findWorkspaceManifestPath(const std::string& folder);

}  // namespace vel::auth
