// Session tokens: expiry from the JWT claim, refresh at the identity
// provider under one process-wide lock, and the current-user lookup.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "auth/credentials.h"
#include "core/error.h"
#include "json/record.h"

namespace vel::httpclient {
class Transport;
}

namespace vel::auth {

inline constexpr const char* kSessionExpiredCode = "auth.session_expired";
// The one "session expired — run: vel login" error, recognised by its code.
Error ErrSessionExpired();

struct UserProfile {
  std::string id;
  std::string username;
  std::string email;
  std::string name;
  std::string language;
};
VEL_JSON_FIELDS(UserProfile, VEL_FIELD("id", id, Always), VEL_FIELD("username", username, Always),
                VEL_FIELD("email", email, Always), VEL_FIELD("name", name, Always),
                VEL_FIELD("language", language, Always))

struct oidcConfig {
  std::string authorizeUrl;
  std::string clientId;
  std::string scope;
  std::string tokenUrl;
};
VEL_JSON_FIELDS(oidcConfig, VEL_FIELD("authorizeUrl", authorizeUrl, Always),
                VEL_FIELD("clientId", clientId, Always), VEL_FIELD("scope", scope, Always),
                VEL_FIELD("tokenUrl", tokenUrl, Always))

struct tokenResponse {
  std::string access_token;
  std::string refresh_token;
  std::int64_t expires_in = 0;
};
VEL_JSON_FIELDS(tokenResponse, VEL_FIELD("access_token", access_token, Always),
                VEL_FIELD("refresh_token", refresh_token, Always), VEL_FIELD("expires_in", expires_in, Always))

// The error answer of the token address (RFC 6749 5.2); only its code is read.
struct tokenErrorResponse {
  std::string error;
};
VEL_JSON_FIELDS(tokenErrorResponse, VEL_FIELD("error", error, Always))

// What the requests of a stored sign-in reach beyond its record: the
// transport of every request (the identity provider's too), the credentials
// store a refresh writes the rotated pair to, and the clock that says when a
// token is due and when a new one expires.
struct SessionDeps {
  std::shared_ptr<const httpclient::Transport> transport;
  CredentialStore store;
  std::function<std::chrono::system_clock::time_point()> now;
};

std::optional<std::chrono::system_clock::time_point> jwtExpiresAt(const std::string& token);
// Due within the token's last five minutes before its expiry.
bool shouldRefreshJWT(const std::string& token, std::chrono::system_clock::time_point now);

// nullptr: "not logged in — run: vel login".
Result<void> EnsureFreshToken(StoredCredentials* record, const SessionDeps& session);
Result<void> RefreshAccessToken(StoredCredentials& record, const SessionDeps& session);
Result<UserProfile> GetMe(StoredCredentials& record, const SessionDeps& session);

Result<oidcConfig> loadOidcConfig(const std::string& backendURL, const httpclient::Transport& transport);

// The RFC 3339 expiry text for a token that lives `seconds` from now (local time).
std::string expiryText(std::int64_t seconds, std::chrono::system_clock::time_point now);

// Sends a form body to the identity provider; parameters must be given sorted by name.
struct FormAnswer {
  int status = 0;
  std::string body;
};
Result<FormAnswer> postForm(const std::string& url, const std::vector<std::pair<std::string, std::string>>& params,
                           const httpclient::Transport& transport);

}  // namespace vel::auth
