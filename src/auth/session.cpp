#include "auth/session.h"

#include "core/format.h"
#include "core/strings.h"
#include "encoding/encoding.h"
#include "httpclient/httpclient.h"
#include "httpclient/transport.h"
#include "json/record_impl.h"
#include "json/value.h"
#include "timeutil/timeutil.h"

namespace vel::auth {

VEL_JSON_CODEC(UserProfile)
VEL_JSON_CODEC(oidcConfig)
VEL_JSON_CODEC(tokenResponse)
VEL_JSON_CODEC(tokenErrorResponse)

namespace {

Error notLoggedIn() { return Error("not logged in — run: vel login"); }

using Kind = CredentialSource::Kind;

// The token members of one stored record.
struct Tokens {
  std::string access, refresh, expiresAt;
};

void takeTokens(StoredCredentials& record, const Tokens& t) {
  record.accessToken = t.access;
  record.refreshToken = t.refresh;
  record.tokenExpiresAt = t.expiresAt;
}

template <class R>
void putTokens(R& stored, const StoredCredentials& record) {
  stored.accessToken = record.accessToken;
  stored.refreshToken = record.refreshToken;
  stored.tokenExpiresAt = record.tokenExpiresAt;
}

// Both state files as they stand, read under the state lock.
struct StateFiles {
  Result<ProfileStore> store;
  Result<std::optional<StoredCredentials>> file;

  static StateFiles Read(const CredentialStore& credentials) {
    return {LoadProfiles(credentials.dirs), credentials.load()};
  }

  // The tokens of the profile `name`, or of the credentials file when the kind
  // is not a profile; nullopt when that record is not there.
  std::optional<Tokens> at(Kind kind, const std::string& name) const {
    if (kind == Kind::Profile) {
      if (!store) return std::nullopt;
      auto it = store->profiles.find(name);
      if (it == store->profiles.end()) return std::nullopt;
      return Tokens{it->second.accessToken, it->second.refreshToken, it->second.tokenExpiresAt};
    }
    if (!file || !file->has_value()) return std::nullopt;
    return Tokens{(*file)->accessToken, (*file)->refreshToken, (*file)->tokenExpiresAt};
  }
};

// A pair that another process or call stored for this sign-in meanwhile
// (a refresh, or a new sign-in in the record it came from). The record it came
// from decides while it still holds a sign-in; when it no longer does, the
// copies that held the same refresh token when the record was read speak.
std::optional<Tokens> newerTokens(const StoredCredentials& record, const StateFiles& files) {
  const std::string ours = core::TrimSpace(record.accessToken);
  auto newer = [&](const std::optional<Tokens>& t) {
    return t && !core::TrimSpace(t->access).empty() && core::TrimSpace(t->access) != ours;
  };
  auto source = files.at(record.source.kind, record.source.profile);
  if (newer(source)) return source;
  if (source && !core::TrimSpace(source->access).empty()) return std::nullopt;
  if (record.source.fileCopy) {
    if (auto t = files.at(Kind::File, ""); newer(t)) return t;
  }
  for (const std::string& name : record.source.profileCopies) {
    if (auto t = files.at(Kind::Profile, name); newer(t)) return t;
  }
  return std::nullopt;
}

// Writes the new pair into the stored copies as files had them (see persistTokens).
Result<void> writeCopies(const StoredCredentials& record, const std::string& spent, StateFiles files,
                         const CredentialStore& credentials) {
  const bool fromProfile = record.source.kind == Kind::Profile;
  if (!files.store) {
    // Only a refresh of a profile fails on it: without --profile the
    // resolution passes over such a file and reads the credentials file.
    if (fromProfile) return std::unexpected(files.store.error());
  } else {
    bool changed = false;
    for (auto& [name, p] : files.store->profiles) {
      if ((fromProfile && name == record.source.profile) || core::TrimSpace(p.refreshToken) == spent) {
        putTokens(p, record);
        changed = true;
      }
    }
    if (changed) {
      if (auto r = writeProfiles(credentials.dirs, *files.store); !r) return r;
    }
  }
  if (!files.file) {
    if (fromProfile) return {};
    return std::unexpected(files.file.error());
  }
  if (!files.file->has_value()) {
    if (fromProfile) return {};
    return credentials.save(record);
  }
  StoredCredentials stored = **files.file;
  if (fromProfile && core::TrimSpace(stored.refreshToken) != spent) return {};
  putTokens(stored, record);
  return credentials.save(stored);
}

// The new pair goes to every stored copy of the sign-in: the record it came
// from and each record that still holds the refresh token just spent. Other
// sign-ins stay as they are. The outcome is kept first, in one step, so that
// a kill between the two files' saves leaves no copy with the spent token.
// Called under the state lock.
Result<void> persistTokens(const StoredCredentials& record, const std::string& spent,
                           const CredentialStore& credentials) {
  // Read before the record is kept, which every later read applies.
  StateFiles files = StateFiles::Read(credentials);
  if (auto kept = keepRefresh(credentials.dirs, spent, record); !kept) return kept;
  auto written = writeCopies(record, spent, std::move(files), credentials);
  if (written) forgetRefresh(credentials.dirs);
  return written;
}

// RFC 6749 5.2: the refresh token is expired, revoked or rotated away.
bool invalidGrant(int status, const std::string& body) {
  if (status != 400) return false;
  auto answer = json::Unmarshal<tokenErrorResponse>(body);
  return answer && answer->error == "invalid_grant";
}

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

bool shouldRefreshJWT(const std::string& token, std::chrono::system_clock::time_point now) {
  auto exp = jwtExpiresAt(token);
  if (!exp) return false;
  return now > *exp - std::chrono::minutes(5);
}

Result<void> EnsureFreshToken(StoredCredentials* record, const SessionDeps& session) {
  if (record == nullptr) return Fail(notLoggedIn());
  if (!core::TrimSpace(record->apiKey).empty()) return {};
  if (!core::TrimSpace(record->accessToken).empty()) {
    if (shouldRefreshJWT(record->accessToken, session.now())) return RefreshAccessToken(*record, session);
    return {};
  }
  return Fail(notLoggedIn());
}

std::string expiryText(std::int64_t seconds, std::chrono::system_clock::time_point now) {
  return timeutil::FormatRFC3339Local(now + std::chrono::seconds(seconds));
}

Error AnswerError(std::string_view method, std::string_view url, std::string_view body, const Error& cause,
                  bool showStart) {
  return json::ReadError(httpclient::DescribeRequest(method, url), "the answer", body, cause, showStart);
}

Result<FormAnswer> postForm(const std::string& url, const std::vector<std::pair<std::string, std::string>>& params,
                           const httpclient::Transport& transport) {
  if (auto secure = httpclient::RequireSecureURL(url); !secure) return std::unexpected(secure.error());
  httpclient::Request req;
  req.method = "POST";
  req.url = url;
  req.headers = {{"Content-Type", "application/x-www-form-urlencoded"}};
  req.body = httpclient::FormEncode(params);
  auto resp = transport.Do(req);
  if (!resp) return std::unexpected(resp.error());
  return FormAnswer{resp->status, resp->body};
}

Result<void> RefreshAccessToken(StoredCredentials& record, const SessionDeps& session) {
  // The whole refresh, the exchange included, holds the lock of the state
  // files, so that processes and calls refresh one after another, and the new
  // pair reaches every copy before anyone reads them again.
  auto lock = LockStateFiles(session.store.dirs);
  if (!lock) return std::unexpected(lock.error());
  // A spent token cannot be had back: a state file that could not take the
  // new pair is refused before the exchange.
  if (auto places = checkStateFiles(session.store.dirs); !places) return places;
  // The identity provider rotates refresh tokens and takes a spent one as
  // theft, revoking the whole sign-in: a pair another caller stored meanwhile
  // is used instead, however long it still lives.
  if (auto newer = newerTokens(record, StateFiles::Read(session.store))) {
    takeTokens(record, *newer);
    return {};
  }
  std::string refresh = core::TrimSpace(record.refreshToken);
  if (refresh.empty()) return Fail(ErrSessionExpired());
  auto cfg = loadOidcConfig(record.backendUrl, *session.transport);
  if (!cfg) return std::unexpected(cfg.error());
  auto answer = postForm(cfg->tokenUrl, {{"client_id", cfg->clientId},
                                         {"grant_type", "refresh_token"},
                                         {"refresh_token", refresh}},
                       *session.transport);
  if (!answer) return std::unexpected(answer.error());
  if (answer->status == 401 || invalidGrant(answer->status, answer->body)) return Fail(ErrSessionExpired());
  if (answer->status >= 400) {
    return Fail(Sprintf("token refresh HTTP %d: %s", answer->status, core::ShownBody(answer->body)));
  }
  auto tok = json::Unmarshal<tokenResponse>(answer->body);
  if (!tok) return Fail(AnswerError("POST", cfg->tokenUrl, answer->body, tok.error(), /*showStart=*/false));
  if (tok->access_token.empty()) return Fail(ErrSessionExpired());
  record.accessToken = tok->access_token;
  if (!core::IsBlank(tok->refresh_token)) record.refreshToken = tok->refresh_token;
  if (tok->expires_in > 0) record.tokenExpiresAt = expiryText(tok->expires_in, session.now());
  return persistTokens(record, refresh, session.store);
}

Result<oidcConfig> loadOidcConfig(const std::string& backendURL, const httpclient::Transport& transport) {
  httpclient::Request req;
  req.method = "GET";
  req.url = core::TrimRight(backendURL, "/") + "/auth/oidc/config?native=1";
  auto resp = transport.Do(req);
  if (!resp) return std::unexpected(resp.error());
  if (resp->status >= 400) return Fail(Sprintf("oidc config HTTP %d", resp->status));
  auto cfg = json::Unmarshal<oidcConfig>(resp->body);
  if (!cfg) return Fail(AnswerError(req.method, req.url, resp->body, cfg.error()));
  return cfg;
}

Result<httpclient::Response> SendAuthorised(StoredCredentials& record, const SessionDeps& session,
                                            const AuthorisedRequest& request) {
  if (auto fresh = EnsureFreshToken(&record, session); !fresh) return std::unexpected(fresh.error());
  if (!request.url) return std::unexpected(request.url.error());
  // Tokens never travel in clear text beyond this machine.
  if (auto secure = httpclient::RequireSecureURL(*request.url); !secure) return std::unexpected(secure.error());
  const bool keyed = request.apiKeyBearer && UsesAPIKey(record);
  for (int attempt = 0;; ++attempt) {
    httpclient::Request req;
    req.method = request.method;
    req.url = *request.url;
    req.headers.emplace_back("Authorization",
                             "Bearer " + (request.apiKeyBearer ? AuthToken(record) : record.accessToken));
    if (request.jsonBody) {
      req.body = *request.jsonBody;
      req.headers.emplace_back("Content-Type", "application/json");
    }
    req.sink = request.sink;
    req.bodyBegins = request.bodyBegins;
    // No time limit for the transfer: the connect limit of the request stays.
    auto resp = session.transport->Do(req);
    if (!resp) return resp;
    // A key is not refreshed; a refreshed token is fresh for the one repetition.
    if (resp->status != 401 || keyed || attempt > 0) return resp;
    if (auto r = RefreshAccessToken(record, session); !r) return std::unexpected(r.error());
  }
}

Result<UserProfile> GetMe(StoredCredentials& record, const SessionDeps& session) {
  const std::string url = core::TrimRight(record.backendUrl, "/") + "/auth/me";
  auto resp = SendAuthorised(record, session, {"GET", url});
  if (!resp) return std::unexpected(resp.error());
  if (resp->status == 401 && UsesAPIKey(record)) return Fail(ErrSessionExpired());
  if (resp->status < 400) {
    auto me = json::Unmarshal<UserProfile>(resp->body);
    if (!me) return Fail(AnswerError("GET", url, resp->body, me.error()));
    return me;
  }
  return Fail(Sprintf("auth/me HTTP %d: %s", resp->status, core::ShownBody(resp->body)));
}

}  // namespace vel::auth
