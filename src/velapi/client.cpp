/*
 * Implements the core request path of Client. doRequest and doStreamed join the stored backend
 * address with the path, send it through auth::SendAuthorised, and turn a status of 400 or above
 * into an APIError. That error's identity code lets AsAPIError find it again anywhere in an error
 * chain. The remaining members build paths and query strings, check the shape of change answers,
 * and describe decode failures with the full URL. GetGitlabPublicConfig alone goes straight to the
 * session transport.
 */
#include "velapi/client.h"

#include <array>
#include <map>
#include <utility>

#include "auth/credentials.h"
#include "auth/session.h"
#include "core/format.h"
#include "core/strings.h"
#include "httpclient/httpclient.h"
#include "httpclient/transport.h"
#include "velapi/internal.h"
#include "velapi/path.h"
#include "velapi/records_account.h"

namespace vel::velapi {
namespace {

// Trailing slashes are cut so that a base ending in "/" and a path starting with "/" join with a
// single slash.
std::string backendBase(const auth::StoredCredentials& creds) { return core::TrimRight(creds.backendUrl, "/"); }

}  // namespace

Error APIError::AsError() const {
  // The message shows the body cut by ShownBody, while the detail keeps it whole.
  return Error(Sprintf("platform API HTTP %d: %s", statusCode, core::ShownBody(body)), std::string(kAPIErrorCode))
      .WithStatus(statusCode)
      .WithDetail(body);
}

std::optional<APIError> AsAPIError(const Error& err) {
  // The record is rebuilt from the found error's status and detail, so its body is the whole
  // trimmed body rather than the cut text in the message.
  const Error* e = err.Find(kAPIErrorCode);
  if (e == nullptr) return std::nullopt;
  return APIError{e->Status(), e->Detail()};
}

bool IsServerCredentialType(std::string_view type) {
  // The comparison is case-sensitive, so "SSH" is not a server type.
  static constexpr std::array<std::string_view, 4> kServerTypes = {"ssh", "hetzner_server", "managed_hetzner_server",
                                                                   "hostinger_server"};
  for (std::string_view t : kServerTypes) {
    if (t == type) return true;
  }
  return false;
}

Client::Client(std::shared_ptr<auth::StoredCredentials> creds, auth::SessionDeps session)
    : creds_(std::move(creds)), session_(std::move(session)) {}

Client NewClient(std::shared_ptr<auth::StoredCredentials> creds, auth::SessionDeps session) {
  return Client(std::move(creds), std::move(session));
}

Result<std::string> Client::doRequest(std::string_view method, std::string_view path, const json::Value* body) const {
  // With no record, no request is sent, and the not-logged-in error is taken from EnsureFreshToken
  // called without a record.
  if (!creds_) return Fail(auth::EnsureFreshToken(nullptr, session_).error());
  auth::AuthorisedRequest req{std::string(method), backendBase(*creds_) + std::string(path)};
  // The body is written as compact JSON, with indent 0.
  if (body != nullptr) req.jsonBody = json::Write(*body, {.indent = 0});
  auto resp = auth::SendAuthorised(*creds_, session_, req);
  if (!resp) return std::unexpected(resp.error());
  // Every status below 400, redirects included, counts as success.
  if (resp->status < 400) return std::move(resp->body);
  return Fail(APIError{resp->status, core::TrimSpace(resp->body)}.AsError());
}

Result<void> Client::doStreamed(std::string_view method, std::string_view path,
                                const std::function<void(std::string_view)>& feed) const {
  if (!creds_) return Fail(auth::EnsureFreshToken(nullptr, session_).error());
  auth::AuthorisedRequest req{std::string(method), backendBase(*creds_) + std::string(path)};
  // A refused answer's body is short and makes the error; each answer's body starts afresh.
  int status = 0;
  std::string refused;
  // The latest status decides where the sink sends chunks: to feed for a success, or into refused
  // for a failure.
  req.bodyBegins = [&](int s, std::optional<std::uint64_t>) {
    status = s;
    refused.clear();
  };
  req.sink = [&](std::string_view chunk) {
    if (status < 400) {
      feed(chunk);
    } else {
      refused.append(chunk);
    }
    return true;
  };
  auto resp = auth::SendAuthorised(*creds_, session_, req);
  if (!resp) return std::unexpected(resp.error());
  if (resp->status < 400) return {};
  // When the final answer delivered no body bytes, text kept from an earlier answer is dropped so
  // it is not shown as this status's body.
  if (resp->received == 0) refused.clear();
  return Fail(APIError{resp->status, core::TrimSpace(refused)}.AsError());
}

Result<std::string> Client::organizationPath(std::string_view suffix) const {
  // Without a record the organization id is empty, and BuildPath receives it as is.
  auto base = BuildPath("/my/organizations/{}/", {{"organization id", creds_ ? creds_->organizationId : ""}});
  if (!base) return base;
  return *base + std::string(suffix);
}

Result<GitlabPublicConfig> Client::GetGitlabPublicConfig() const {
  // Only the backend address of the record is used; no token is sent and no refresh happens.
  if (!creds_) return Fail("not logged in — run: vel login");
  httpclient::Request req;
  req.method = "GET";
  req.url = backendBase(*creds_) + "/auth/gitlab/config";
  auto resp = session_.transport->Do(req);
  if (!resp) return std::unexpected(resp.error());
  if (resp->status >= 400) return Fail(APIError{resp->status, core::TrimSpace(resp->body)}.AsError());
  // An empty body is an error here, whereas fetch gives the empty record.
  if (resp->body.empty()) return Fail("empty gitlab config response");
  return readAnswer(*this, req.method, "/auth/gitlab/config", json::Unmarshal<GitlabPublicConfig>(resp->body),
                    resp->body);
}

Error answerError(const Client& client, std::string_view method, std::string_view path, std::string_view body,
                  const Error& cause) {
  // Without credentials the description carries only the path, not a full URL.
  const std::string url =
      client.Credentials() ? backendBase(*client.Credentials()) + std::string(path) : std::string(path);
  return json::ReadError(httpclient::DescribeRequest(method, url), "the answer", body, cause);
}

Result<void> Client::send(std::string_view method, const Result<std::string>& path, const json::Value* body) const {
  // A failed path returns its error before any request is made.
  if (!path) return std::unexpected(path.error());
  auto raw = doRequest(method, *path, body);
  if (!raw) return std::unexpected(raw.error());
  return {};
}

std::string query(std::string_view name, std::string_view value) {
  // An empty value adds nothing, not even "?". For example, query("locale", "de") gives
  // "?locale=de".
  if (value.empty()) return {};
  return "?" + std::string(name) + "=" + httpclient::QueryEscape(value);
}

Result<void> requireObject(const json::Value& answer) {
  if (answer.IsObject()) return {};
  std::map<std::string, json::Value> members;
  // Decoding a non-object into a map lets the decoder report its own error. If the decode somehow
  // succeeds, the answer is still refused, with its compact JSON in the message.
  if (auto r = json::Decode(answer, members); !r) return r;
  return Fail(Sprintf("unexpected change answer: %s", json::Write(answer, {.indent = 0})));
}

}  // namespace vel::velapi
