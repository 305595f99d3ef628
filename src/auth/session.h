// Session tokens: expiry from the JWT claim, refresh at the identity
// provider under one process-wide lock, and the current-user lookup.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "auth/credentials.h"
#include "core/error.h"
#include "json/record.h"

namespace vel::httpclient {
class Transport;
struct Response;
}

namespace vel::auth {

inline constexpr const char* kSessionExpiredCode = "auth.session_expired";
// The one "session expired — run: vel login" error, recognised by its code.
Error ErrSessionExpired();

#define VEL_AUTH_USER_PROFILE_MEMBERS(X) \
  X(std::string, id, Always)             \
  X(std::string, username, Always)       \
  X(std::string, email, Always)          \
  X(std::string, name, Always)           \
  X(std::string, language, Always)
struct UserProfile {
  VEL_JSON_MEMBERS(VEL_AUTH_USER_PROFILE_MEMBERS)
};
VEL_JSON_RECORD(UserProfile, VEL_AUTH_USER_PROFILE_MEMBERS)

#define VEL_AUTH_OIDC_CONFIG_MEMBERS(X) \
  X(std::string, authorizeUrl, Always)  \
  X(std::string, clientId, Always)      \
  X(std::string, scope, Always)         \
  X(std::string, tokenUrl, Always)
struct oidcConfig {
  VEL_JSON_MEMBERS(VEL_AUTH_OIDC_CONFIG_MEMBERS)
};
VEL_JSON_RECORD(oidcConfig, VEL_AUTH_OIDC_CONFIG_MEMBERS)

#define VEL_AUTH_TOKEN_RESPONSE_MEMBERS(X) \
  X(std::string, access_token, Always)     \
  X(std::string, refresh_token, Always)    \
  X(std::int64_t, expires_in, Always)
struct tokenResponse {
  VEL_JSON_MEMBERS(VEL_AUTH_TOKEN_RESPONSE_MEMBERS)
};
VEL_JSON_RECORD(tokenResponse, VEL_AUTH_TOKEN_RESPONSE_MEMBERS)

// The error answer of the token address (RFC 6749 5.2); only its code is read.
#define VEL_AUTH_TOKEN_ERROR_RESPONSE_MEMBERS(X) \
  X(std::string, error, Always)
struct tokenErrorResponse {
  VEL_JSON_MEMBERS(VEL_AUTH_TOKEN_ERROR_RESPONSE_MEMBERS)
};
VEL_JSON_RECORD(tokenErrorResponse, VEL_AUTH_TOKEN_ERROR_RESPONSE_MEMBERS)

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

// One request of a stored sign-in to the backend, the one way every caller
// sends one: the token made fresh first, the address refused unless it is
// secure, "Authorization: Bearer <token>", and after a 401 one refresh and
// one repetition unless the bearer is an API key. The answer of the last
// attempt comes back whatever its status; the caller words it.
struct AuthorisedRequest {
  std::string method;
  Result<std::string> url;  // or why there is none, reported after the token check
  std::optional<std::string> jsonBody;
  // False: the bearer is the access token as stored, even beside an API key.
  bool apiKeyBearer = true;
  // As httpclient::Request's: the body of each answer (a refused one's
  // included) goes to the sink instead of the response.
  std::function<bool(std::string_view)> sink;
  std::function<void(int status, std::optional<std::uint64_t> length)> bodyBegins;
};
Result<httpclient::Response> SendAuthorised(StoredCredentials& record, const SessionDeps& session,
                                            const AuthorisedRequest& request);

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

// The reader's error of an answer, naming the request (json::ReadError).
Error AnswerError(std::string_view method, std::string_view url, std::string_view body, const Error& cause,
                  bool showStart = true);

}  // namespace vel::auth
