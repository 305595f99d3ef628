#include "auth/session.h"

#include "core/context.h"
#include "core/format.h"
#include "core/strings.h"
#include "encoding/encoding.h"
#include "httpclient/httpclient.h"
#include "json/record_impl.h"
#include "json/value.h"
#include "timeutil/timeutil.h"

namespace vel::auth {

VEL_JSON_CODEC(UserProfile)
VEL_JSON_CODEC(oidcConfig)
VEL_JSON_CODEC(tokenResponse)

namespace {

Error notLoggedIn() { return Error("not logged in — run: vel login"); }

// Reads the tokens currently stored for the record's source (nullopt when none).
std::optional<StoredCredentials> storedTokens(const StoredCredentials& record) {
  if (record.source.kind == CredentialSource::Kind::Profile) {
    auto store = LoadProfiles();
    if (!store) return std::nullopt;
    auto it = store->profiles.find(record.source.profile);
    if (it == store->profiles.end()) return std::nullopt;
    return CredentialsFromProfile(it->second);
  }
  auto file = CredentialFile().load();
  if (!file || !file->has_value()) return std::nullopt;
  return **file;
}

// A refresh writes only the token members, and only into the record they came from.
Result<void> persistTokens(const StoredCredentials& record) {
  if (record.source.kind == CredentialSource::Kind::Profile) {
    auto store = LoadProfiles();
    if (!store) return std::unexpected(store.error());
    auto it = store->profiles.find(record.source.profile);
    if (it != store->profiles.end()) {
      it->second.accessToken = record.accessToken;
      it->second.refreshToken = record.refreshToken;
      it->second.tokenExpiresAt = record.tokenExpiresAt;
      return SaveProfiles(&*store);
    }
  }
  auto file = CredentialFile().load();
  if (!file) return std::unexpected(file.error());
  if (!file->has_value()) return CredentialFile().save(record);
  StoredCredentials stored = **file;
  stored.accessToken = record.accessToken;
  stored.refreshToken = record.refreshToken;
  stored.tokenExpiresAt = record.tokenExpiresAt;
  return CredentialFile().save(stored);
}

std::string trimmedBody(const std::string& body) { return core::TrimSpace(body); }

}  // namespace

Error ErrSessionExpired() { return Error("session expired — run: vel login", kSessionExpiredCode); }

std::optional<std::chrono::system_clock::time_point> jwtExpiresAt(const std::string& token) {
  auto parts = core::Split(token, ".");
  if (parts.size() < 2) return std::nullopt;
  auto payload = encoding::DecodeBase64URL(parts[1]);
  if (!payload) return std::nullopt;
  auto doc = json::Parse(*payload);
  if (!doc || !doc->IsObject()) return std::nullopt;
  const json::Value* exp = doc->Find("exp");
  if (exp == nullptr || !exp->IsNumber()) return std::nullopt;
  auto asInt = json::DecodeAs<std::int64_t>(*exp);
  std::int64_t seconds = 0;
  if (asInt) {
    seconds = *asInt;
  } else {
    auto asDouble = json::DecodeAs<double>(*exp);
    if (!asDouble || *asDouble > 9e15) return std::nullopt;
    seconds = static_cast<std::int64_t>(*asDouble);
  }
  if (seconds <= 0) return std::nullopt;
  return std::chrono::system_clock::time_point(std::chrono::seconds(seconds));
}

bool shouldRefreshJWT(const std::string& token) {
  auto exp = jwtExpiresAt(token);
  if (!exp) return false;
  return core::Current().Now() > *exp - std::chrono::minutes(5);
}

Result<void> EnsureFreshToken(StoredCredentials* record) {
  if (record == nullptr) return Fail(notLoggedIn());
  if (!core::TrimSpace(record->apiKey).empty()) return {};
  if (!core::TrimSpace(record->accessToken).empty()) {
    if (shouldRefreshJWT(record->accessToken)) return RefreshAccessToken(*record);
    return {};
  }
  return Fail(notLoggedIn());
}

std::string expiryText(std::int64_t seconds) {
  return timeutil::FormatRFC3339Local(core::Current().Now() + std::chrono::seconds(seconds));
}

Result<FormAnswer> postForm(const std::string& url, const std::vector<std::pair<std::string, std::string>>& params) {
  if (auto secure = httpclient::RequireSecureURL(url); !secure) return std::unexpected(secure.error());
  httpclient::Request req;
  req.method = "POST";
  req.url = url;
  req.headers = {{"Content-Type", "application/x-www-form-urlencoded"}};
  req.body = httpclient::FormEncode(params);
  auto resp = httpclient::Do(req);
  if (!resp) return std::unexpected(resp.error());
  return FormAnswer{resp->status, resp->body};
}

Result<void> RefreshAccessToken(StoredCredentials& record) {
  // The whole refresh, the exchange included, holds the lock of the state
  // files, so that processes and calls refresh one after another.
  auto lock = LockStateFiles();
  if (!lock) return std::unexpected(lock.error());
  // A stored token other than the one this call started with means another
  // process or call has refreshed meanwhile: the identity provider may have
  // rotated the refresh token, so spending ours again would fail. Theirs is
  // used instead, however long it still lives.
  if (auto stored = storedTokens(record)) {
    std::string token = core::TrimSpace(stored->accessToken);
    if (!token.empty() && token != core::TrimSpace(record.accessToken)) {
      record.accessToken = stored->accessToken;
      record.refreshToken = stored->refreshToken;
      record.tokenExpiresAt = stored->tokenExpiresAt;
      return {};
    }
  }
  std::string refresh = core::TrimSpace(record.refreshToken);
  if (refresh.empty()) return Fail(ErrSessionExpired());
  auto cfg = loadOidcConfig(record.backendUrl);
  if (!cfg) return std::unexpected(cfg.error());
  auto answer = postForm(cfg->tokenUrl, {{"client_id", cfg->clientId},
                                         {"grant_type", "refresh_token"},
                                         {"refresh_token", refresh}});
  if (!answer) return std::unexpected(answer.error());
  if (answer->status == 401) return Fail(ErrSessionExpired());
  if (answer->status >= 400) {
    return Fail(Sprintf("token refresh HTTP %d: %s", answer->status, trimmedBody(answer->body)));
  }
  auto tok = json::Unmarshal<tokenResponse>(answer->body);
  if (!tok) return std::unexpected(tok.error());
  if (tok->access_token.empty()) return Fail(ErrSessionExpired());
  record.accessToken = tok->access_token;
  if (!core::IsBlank(tok->refresh_token)) record.refreshToken = tok->refresh_token;
  if (tok->expires_in > 0) record.tokenExpiresAt = expiryText(tok->expires_in);
  return persistTokens(record);
}

Result<oidcConfig> loadOidcConfig(const std::string& backendURL) {
  httpclient::Request req;
  req.method = "GET";
  req.url = core::TrimRight(backendURL, "/") + "/auth/oidc/config?native=1";
  auto resp = httpclient::Do(req);
  if (!resp) return std::unexpected(resp.error());
  if (resp->status >= 400) return Fail(Sprintf("oidc config HTTP %d", resp->status));
  return json::Unmarshal<oidcConfig>(resp->body);
}

Result<UserProfile> GetMe(StoredCredentials& record) {
  for (int attempt = 0;; ++attempt) {
    if (auto fresh = EnsureFreshToken(&record); !fresh) return std::unexpected(fresh.error());
    std::string url = core::TrimRight(record.backendUrl, "/") + "/auth/me";
    if (auto secure = httpclient::RequireSecureURL(url); !secure) return std::unexpected(secure.error());
    httpclient::Request req;
    req.method = "GET";
    req.url = url;
    req.headers = {{"Authorization", "Bearer " + AuthToken(record)}};
    auto resp = httpclient::Do(req);
    if (!resp) return std::unexpected(resp.error());
    if (resp->status == 401) {
      if (UsesAPIKey(record)) return Fail(ErrSessionExpired());
      if (attempt == 0) {
        if (auto r = RefreshAccessToken(record); !r) return std::unexpected(r.error());
        continue;
      }
    }
    if (resp->status < 400) return json::Unmarshal<UserProfile>(resp->body);
    return Fail(Sprintf("auth/me HTTP %d: %s", resp->status, trimmedBody(resp->body)));
  }
}

}  // namespace vel::auth
