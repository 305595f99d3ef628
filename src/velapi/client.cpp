#include "velapi/client.h"

#include <array>
#include <map>
#include <utility>

#include "auth/credentials.h"
#include "auth/session.h"
#include "core/format.h"
#include "core/strings.h"
#include "httpclient/httpclient.h"
#include "velapi/path.h"

namespace vel::velapi {
namespace {

std::string backendBase(const auth::StoredCredentials& creds) { return core::TrimRight(creds.backendUrl, "/"); }

// A change answer that is not an object fails with the reader's own error.
Result<void> requireObject(const json::Value& answer) {
  if (answer.IsObject()) return {};
  std::map<std::string, json::Value> members;
  if (auto r = json::Decode(answer, members); !r) return r;
  return Fail(Sprintf("unexpected change answer: %s", json::Write(answer, {.indent = 0})));
}

// The record under `member` or the whole answer, then its readable `sync`,
// then the fallback for an empty id.
template <class Record>
Result<void> parseMutation(const json::Value& answer, std::string_view member, std::string_view fallbackId,
                           Record& record, std::optional<GitlabSync>& sync) {
  if (auto ok = requireObject(answer); !ok) return ok;
  const json::Value* source = answer.Find(member);
  if (source == nullptr) source = &answer;
  if (!source->IsNull()) {
    if (auto r = json::Decode(*source, record); !r) return r;
  }
  if (const json::Value* s = answer.Find("sync"); s != nullptr && !s->IsNull()) {
    if (auto decoded = json::DecodeAs<GitlabSync>(*s)) sync = std::move(*decoded);
  }
  if (record.id.empty()) record.id = std::string(fallbackId);
  return {};
}

}  // namespace

Error APIError::AsError() const {
  return Error(Sprintf("platform API HTTP %d: %s", statusCode, body), std::string(kAPIErrorCode))
      .WithStatus(statusCode)
      .WithDetail(body);
}

std::optional<APIError> AsAPIError(const Error& err) {
  const Error* e = err.Find(kAPIErrorCode);
  if (e == nullptr) return std::nullopt;
  return APIError{e->Status(), e->Detail()};
}

bool IsServerCredentialType(std::string_view type) {
  static constexpr std::array<std::string_view, 4> kServerTypes = {"ssh", "hetzner_server", "managed_hetzner_server",
                                                                   "hostinger_server"};
  for (std::string_view t : kServerTypes) {
    if (t == type) return true;
  }
  return false;
}

Client::Client(std::shared_ptr<auth::StoredCredentials> creds) : creds_(std::move(creds)) {}

Client NewClient(std::shared_ptr<auth::StoredCredentials> creds) { return Client(std::move(creds)); }

Result<std::string> Client::doRequest(std::string_view method, std::string_view path, const json::Value* body) const {
  for (int attempt = 0;; ++attempt) {
    if (auto fresh = auth::EnsureFreshToken(creds_.get()); !fresh) return std::unexpected(fresh.error());
    std::string url = backendBase(*creds_) + std::string(path);
    // Tokens never travel in clear text beyond this machine.
    if (auto secure = httpclient::RequireSecureURL(url); !secure) return std::unexpected(secure.error());
    httpclient::Request req;
    req.method = std::string(method);
    req.url = url;
    req.headers.emplace_back("Authorization", "Bearer " + auth::AuthToken(*creds_));
    if (body != nullptr) {
      req.body = json::Write(*body, {.indent = 0});
      req.headers.emplace_back("Content-Type", "application/json");
    }
    // No time limit for the transfer: the connect limit of the request stays.
    auto resp = httpclient::Do(req);
    if (!resp) return std::unexpected(resp.error());
    if (resp->status == 401 && attempt == 0 && !auth::UsesAPIKey(*creds_)) {
      if (auto r = auth::RefreshAccessToken(*creds_); !r) return std::unexpected(r.error());
      continue;
    }
    if (resp->status < 400) return std::move(resp->body);
    return Fail(APIError{resp->status, core::TrimSpace(resp->body)}.AsError());
  }
}

Result<std::string> Client::organizationPath(std::string_view suffix) const {
  auto base = BuildPath("/my/organizations/{}/", {{"organization id", creds_ ? creds_->organizationId : ""}});
  if (!base) return base;
  return *base + std::string(suffix);
}

Result<GitlabPublicConfig> Client::GetGitlabPublicConfig() const {
  if (!creds_) return Fail("not logged in — run: vel login");
  httpclient::Request req;
  req.method = "GET";
  req.url = backendBase(*creds_) + "/auth/gitlab/config";
  auto resp = httpclient::Do(req);
  if (!resp) return std::unexpected(resp.error());
  if (resp->status >= 400) return Fail(APIError{resp->status, core::TrimSpace(resp->body)}.AsError());
  if (resp->body.empty()) return Fail("empty gitlab config response");
  return json::Unmarshal<GitlabPublicConfig>(resp->body);
}

Result<CredentialMutationResult> parseCredentialMutation(const json::Value& answer, std::string_view fallbackId) {
  CredentialMutationResult out;
  if (auto r = parseMutation(answer, "credential", fallbackId, out.credential, out.sync); !r) {
    return std::unexpected(r.error());
  }
  return out;
}

Result<OrganizationMutationResult> parseOrganizationMutation(const json::Value& answer, std::string_view fallbackId) {
  OrganizationMutationResult out;
  if (auto r = parseMutation(answer, "organization", fallbackId, out.organization, out.sync); !r) {
    return std::unexpected(r.error());
  }
  return out;
}

}  // namespace vel::velapi
