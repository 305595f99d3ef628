/*
 * Gets an OpenBao token for the organization from the backend's broker and writes it into the
 * stored credentials. brokerURL builds the broker's address from the backend URL and the
 * organization id. A POST is then sent, either directly with the access token by
 * fetchOpenbaoEditorToken or through the auth session by RefreshOpenbaoSession. brokerReply turns
 * the answer into a reply with a token, namespace and https address, or into an error. Each public
 * entry point then copies the reply's three OpenBao fields into the credentials and saves them.
 */
#include "secrets/auth.h"

#include "auth/session.h"
#include "core/format.h"
#include "core/strings.h"
#include "httpclient/httpclient.h"
#include "httpclient/transport.h"
#include "json/record_impl.h"
#include "secrets/store.h"
#include "velapi/path.h"

namespace vel::secrets {

VEL_JSON_CODEC(openbaoBrokerResponse)

namespace {

// The platform's session-expired error, known by its identity, becomes ours.
Error secretsSessionError(const Error& err) {
  if (err.Is(auth::kSessionExpiredCode)) return ErrSessionExpired();
  return err;
}

// Only the address, token and namespace are taken; leaseDurationSeconds is not kept in the
// credentials.
void takeBrokerReply(auth::StoredCredentials& creds, const openbaoBrokerResponse& reply) {
  creds.openbaoAddr = reply.openbaoAddr;
  creds.openbaoToken = reply.token;
  creds.openbaoNamespace = reply.openbaoNamespace;
}

}  // namespace

Error ErrSessionExpired() { return Error("session expired — run: vel secrets login", kSessionExpiredCode); }

Error brokerHTTPError(int status, const std::string& body) {
  return Error(Sprintf("openbao token broker HTTP %d: %s", status, core::ShownBody(body)), kBrokerHTTPErrorCode)
      .WithStatus(status)
      .WithDetail(body);
}

namespace {

// An empty, "." or ".." id would address another resource than the organization's broker.
Result<std::string> brokerURL(const std::string& backendURL, const std::string& organizationID) {
  auto path = velapi::BuildPath("/my/organizations/{}/gitops-secrets/openbao-token",
                                {{"organization id", organizationID}});
  if (!path) return std::unexpected(path.error());
  return core::TrimRight(backendURL, "/") + *path;
}

// url: the broker's address, named when its answer does not read.
Result<openbaoBrokerResponse> brokerReply(const httpclient::Response& resp, const std::string& url) {
  // The status is checked before parsing, so an error page's body is reported as the broker's HTTP
  // error and not as unreadable JSON.
  if (resp.status >= 400) return Fail(brokerHTTPError(resp.status, core::TrimSpace(resp.body)));
  auto reply = json::Unmarshal<openbaoBrokerResponse>(resp.body);
  if (!reply) return Fail(auth::AnswerError("POST", url, resp.body, reply.error(), /*showStart=*/false));
  // The address as sops will be pointed at it: blanks and one trailing "/" go first.
  const std::string addr = OpenbaoAddress(reply->openbaoAddr);
  // leaseDurationSeconds is not checked, so a zero lease still passes.
  if (reply->token.empty() || addr.empty() || reply->openbaoNamespace.empty()) {
    return Fail("openbao token broker returned incomplete payload");
  }
  // sops sends the token to this address: never over plain http to another host.
  if (auto secure =
          httpclient::RequireSecureURL(addr, "openbao token broker returned an OpenBao address that is not https: %q");
      !secure) {
    return std::unexpected(secure.error());
  }
  // The reply keeps openbaoAddr as the broker sent it; the trimmed form was used only for the
  // checks above.
  return std::move(*reply);
}

}  // namespace

Result<openbaoBrokerResponse> fetchOpenbaoEditorToken(const std::string& backendURL, const std::string& accessToken,
                                                      const std::string& organizationID,
                                                      const httpclient::Transport& transport) {
  auto url = brokerURL(backendURL, organizationID);
  if (!url) return std::unexpected(url.error());
  // The URL is checked before the bearer token goes into a request, so the access token is only
  // sent to an https address.
  if (auto secure = httpclient::RequireSecureURL(*url); !secure) return std::unexpected(secure.error());
  httpclient::Request req;
  req.method = "POST";
  req.url = *url;
  req.headers = {{"Authorization", "Bearer " + accessToken}};
  auto resp = transport.Do(req);
  if (!resp) return std::unexpected(resp.error());
  return brokerReply(*resp, *url);
}

Result<void> RefreshOpenbaoSession(auth::StoredCredentials& creds, const auth::SessionDeps& session) {
  // The broker takes the access token as stored, beside an API key too, so a
  // 401 always gets its one refresh and one more request.
  auto url = brokerURL(creds.backendUrl, creds.organizationId);
  auto resp = auth::SendAuthorised(creds, session, {"POST", url, std::nullopt, false});
  if (!resp) return Fail(secretsSessionError(resp.error()));
  // A 401 that is still there after SendAuthorised has run means the stored session can no longer
  // be renewed.
  if (resp->status == 401) return Fail(ErrSessionExpired());
  auto reply = brokerReply(*resp, *url);
  if (!reply) return std::unexpected(reply.error());
  // The changes go into a copy, so creds keep their old OpenBao members when saving fails.
  auth::StoredCredentials renewed = creds;
  takeBrokerReply(renewed, *reply);
  if (auto saved = saveOpenbaoSession(renewed, session.store); !saved) return saved;
  // creds changes only after the store holds the same values.
  creds = std::move(renewed);
  return {};
}

Result<VaultEnv> OpenSession(auth::StoredCredentials& creds, const auth::SessionDeps& session) {
  if (auto r = RefreshOpenbaoSession(creds, session); !r) return std::unexpected(r.error());
  return ApplyOpenbaoEnv(creds);
}

Result<auth::StoredCredentials> LoginInteractive(const auth::WorkspaceContext& ctx, const auth::BrowserLogin& browser) {
  auth::Context target{ctx.BackendURL, ctx.OrganizationID, ctx.OrganizationSlug, ""};
  auto creds = auth::LoginInteractive(target, browser);
  if (!creds) return std::unexpected(creds.error());
  auto reply =
      fetchOpenbaoEditorToken(creds->backendUrl, creds->accessToken, creds->organizationId, *browser.session.transport);
  if (!reply) return std::unexpected(reply.error());
  takeBrokerReply(*creds, *reply);
  // If saving fails, the new login is returned as an error and not handed back unsaved.
  if (auto saved = saveOpenbaoSession(*creds, browser.session.store); !saved) return std::unexpected(saved.error());
  return std::move(*creds);
}

Result<auth::WorkspaceContext> ResolveWorkspaceContext(const std::string& folder) {
  return auth::ResolveWorkspaceContext(folder);
}

Result<std::string> ResolveGroupRoot(const std::string& folder) { return auth::ResolveGroupRoot(folder); }

}  // namespace vel::secrets
