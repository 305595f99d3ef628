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

Result<velapi::Client> requireClient(const Deps& deps) {
  auto client = deps.platformClient(deps);
  if (!client) return std::unexpected(client.error());
  return **client;
}

ClientFactory ToolClients() {
  // Credentials are resolved again for every call; the record's transport, and
  // with it the connections to the backend, stays from one call to the next
  // (each client holds it, so a call left to finish keeps it too).
  // The last resolution again while none of its files and inputs has changed.
  auto credentials = std::make_shared<CredentialCache>();
  return [credentials](const Deps& deps) -> Result<std::shared_ptr<velapi::Client>> {
    auto creds = credentials->Resolve(*deps.options, deps.ctx, deps.credentials);
    if (!creds) return std::unexpected(creds.error());
    return std::make_shared<velapi::Client>(
        velapi::NewClient(std::make_shared<auth::StoredCredentials>(std::move(*creds)), frontend::SessionFor(deps)));
  };
}

std::string answerText(const json::Value& value) { return json::Write(value, json::WriteOptions{.indent = 2}); }

mcpserver::CallResult toolSuccessValue(json::Value value) {
  mcpserver::CallResult result;
  result.content.push_back(mcpserver::Content{answerText(value)});
  result.structured = std::move(value);
  return result;
}

namespace {

mcpserver::CallResult whoami(const Deps& deps, const mcpserver::CallContext&, const emptyInput&) {
  auto client = requireClient(deps);
  if (!client) return toolError(client.error());
  auth::StoredCredentials& creds = *client->Credentials();
  auto me = auth::GetMe(creds, client->Session());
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

void registerCoreTools(mcpserver::Server& server, const Deps& deps) {
  addTool<emptyInput>(server, deps, "platform_whoami",
                             "Show the current Velmora user, organization context, and system-admin flag.", whoami);
}

}  // namespace vel::mcp
