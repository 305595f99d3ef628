// The OpenBao session of the GitOps secrets: the sign-in that ends with a
// broker token, the renewal of that token before each use of sops, and the
// backend's token broker behind both.
#pragma once

#include <cstdint>
#include <string>

#include "auth/credentials.h"
#include "auth/login.h"
#include "core/error.h"
#include "json/record.h"
#include "secrets/vault_env.h"

namespace vel::executil {
class Runner;
}

namespace vel::secrets {

inline constexpr const char* kSessionExpiredCode = "secrets.session_expired";
// "session expired — run: vel secrets login": what the platform's own
// session-expired error becomes here.
Error ErrSessionExpired();

inline constexpr const char* kBrokerHTTPErrorCode = "secrets.broker_http";
// "openbao token broker HTTP %d: %s"; the status is the error's Status(), the
// trimmed reply body its Detail().
Error brokerHTTPError(int status, const std::string& body);

#define VEL_SECRETS_OPENBAO_BROKER_RESPONSE_MEMBERS(X) \
  X(std::string, openbaoAddr, Always)                  \
  X(std::string, token, Always)                        \
  X(std::string, openbaoNamespace, Always)             \
  X(std::int64_t, leaseDurationSeconds, Always)
struct openbaoBrokerResponse {
  VEL_JSON_MEMBERS(VEL_SECRETS_OPENBAO_BROKER_RESPONSE_MEMBERS)
};
VEL_JSON_RECORD(openbaoBrokerResponse, VEL_SECRETS_OPENBAO_BROKER_RESPONSE_MEMBERS)

// One request to the backend's broker for an OpenBao token of the organization.
// Here and below, every request goes through transport.
Result<openbaoBrokerResponse> fetchOpenbaoEditorToken(const std::string& backendURL, const std::string& accessToken,
                                                      const std::string& organizationID,
                                                      const httpclient::Transport& transport);

// Renews the access token when it is about to expire, fetches a new broker
// token (once more after one access-token refresh when the broker answers
// 401) and stores it in the session's store; creds then holds the new OpenBao
// members. Every request goes through the session's transport.
Result<void> RefreshOpenbaoSession(auth::StoredCredentials& creds, const auth::SessionDeps& session);

// The session steps of every command that runs sops: a fresh broker token for
// the stored session, and the variables the sops children receive.
Result<VaultEnv> OpenSession(auth::StoredCredentials& creds, const auth::SessionDeps& session);

// The browser sign-in with the workspace's target, then a broker token.
Result<auth::StoredCredentials> LoginInteractive(const auth::WorkspaceContext& ctx, const auth::BrowserLogin& browser);

Result<auth::WorkspaceContext> ResolveWorkspaceContext(const std::string& folder);
Result<std::string> ResolveGroupRoot(const std::string& folder);

}  // namespace vel::secrets
