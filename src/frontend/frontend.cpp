/*
 * Turns one invocation's Deps record into what reaches the backend: a platform API client over
 * credentials resolved afresh, the session pieces a stored sign-in uses and the browser sign-in,
 * plus the small request rules both front ends share.
 */
#include "frontend/frontend.h"

#include <utility>
#include <vector>

#include "auth/session.h"
#include "core/context.h"
#include "core/format.h"
#include "frontend/deps.h"

namespace vel::frontend {

Result<std::shared_ptr<velapi::Client>> ResolvedClient(const Deps& deps) {
  // Resolved on each call from the options the root wrote, ctx's environment and the store; a
  // failure is handed back unchanged and no client is made.
  auto record = auth::ResolveCommandCredentials(*deps.options, deps.ctx, deps.credentials);
  if (!record) return std::unexpected(record.error());
  return std::make_shared<velapi::Client>(
      velapi::NewClient(std::make_shared<auth::StoredCredentials>(std::move(*record)), SessionFor(deps)));
}

auth::SessionDeps SessionFor(const Deps& deps) { return {deps.transport, deps.credentials, deps.ctx.now}; }

auth::BrowserLogin BrowserLoginFor(const Deps& deps) {
  return auth::BrowserLogin{deps.runner, deps.ctx.Err(), SessionFor(deps), deps.loginCallbackTimeout};
}

std::string CurrentOrgID(const velapi::Client& client, std::string_view given) {
  if (!given.empty()) return std::string(given);
  const auto& creds = client.Credentials();
  return creds ? creds->organizationId : std::string();
}

Result<json::List<velapi::ProjectMembershipAssignment>> EnsureProjectMemberships(
    const velapi::Client& client, json::List<velapi::ProjectMembershipAssignment> memberships) {
  if (!memberships.empty()) return memberships;
  const auto& creds = client.Credentials();
  // Without stored credentials a default-constructed record is passed, so the current-user lookup
  // still runs and its error, if any, is returned.
  auth::StoredCredentials none;
  auto me = auth::GetMe(creds ? *creds : none, client.Session());
  if (!me) return std::unexpected(me.error());
  // Built from a vector so the list counts as present, not absent.
  return json::List<velapi::ProjectMembershipAssignment>(
      std::vector<velapi::ProjectMembershipAssignment>{{me->id, "maintainer"}});
}

std::optional<std::string> NonEmpty(std::string_view text) {
  if (text.empty()) return std::nullopt;
  return std::string(text);
}

Result<void> RequireConfirmation(bool confirmed, std::string_view action, std::string_view confirmation) {
  if (confirmed) return {};
  return Fail(Sprintf("refusing to %s without %s", action, confirmation));
}

}  // namespace vel::frontend
