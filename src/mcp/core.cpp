#include <memory>
#include <utility>

#include "auth/credentials.h"
#include "auth/session.h"
#include "core/context.h"
#include "httpclient/transport.h"
#include "mcp/credential_cache.h"
#include "mcp/tools.h"
#include "velapi/records_account.h"
#include "velapi/records_organizations.h"
#include "velapi/records_projects.h"

namespace vel::mcp {

Result<velapi::Client> requireClient() {
  // Credentials are resolved again for every call; the transport, and with it
  // the connections to the backend, stays from one call to the next. Never
  // freed: a call left to finish may still use it while the process ends.
  static auto* transport = new std::shared_ptr<const httpclient::Transport>(std::make_shared<httpclient::CurlTransport>(
      [](std::string_view name) { return core::Current().LookupEnv(name); }));
  // The last resolution again while none of its files and inputs has changed.
  static auto* credentials = new CredentialCache();
  auto creds = credentials->Resolve();
  if (!creds) return std::unexpected(creds.error());
  return velapi::NewClient(std::make_shared<auth::StoredCredentials>(std::move(*creds)), *transport);
}

std::string answerText(const json::Value& value) { return json::Write(value, json::WriteOptions{.indent = 2}); }

mcpserver::CallResult toolSuccessValue(json::Value value) {
  mcpserver::CallResult result;
  result.content.push_back(mcpserver::Content{answerText(value)});
  result.structured = std::move(value);
  return result;
}

Result<json::List<velapi::ProjectMembershipAssignment>> ensureMemberships(
    const velapi::Client& client, json::List<velapi::ProjectMembershipAssignment> memberships) {
  if (!memberships.empty()) return memberships;
  auth::StoredCredentials none;
  auth::StoredCredentials& creds = client.Credentials() ? *client.Credentials() : none;
  auto me = auth::GetMe(creds, client.Transport());
  if (!me) return std::unexpected(me.error());
  return json::List<velapi::ProjectMembershipAssignment>(
      std::vector<velapi::ProjectMembershipAssignment>{{me->id, "maintainer"}});
}

namespace {

mcpserver::CallResult whoami(const mcpserver::CallContext&, const emptyInput&) {
  auto client = requireClient();
  if (!client) return toolError(client.error());
  auth::StoredCredentials& creds = *client->Credentials();
  auto me = auth::GetMe(creds, client->Transport());
  if (!me) return toolError(me.error());
  // The flag is extra information: without the profile the answer still stands.
  bool isSystemAdmin = false;
  if (auto profile = client->GetAccountProfile()) isSystemAdmin = profile->isSystemAdmin;
  // Organization and backend as this call resolved them, not as the backend sees them.
  answerMap organization{{"id", creds.organizationId}, {"slug", creds.organizationSlug}};
  return toolSuccess(answerMap{{"user", json::Encode(*me)},
                               {"organization", json::Encode(organization)},
                               {"backendUrl", creds.backendUrl},
                               {"isSystemAdmin", isSystemAdmin}});
}

}  // namespace

void registerCoreTools(mcpserver::Server& server) {
  server.AddTool<emptyInput>("platform_whoami",
                             "Show the current Velmora user, organization context, and system-admin flag.", whoami);
}

}  // namespace vel::mcp
