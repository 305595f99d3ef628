// login and whoami.
#include "auth/credentials.h"
#include "auth/login.h"
#include "auth/session.h"
#include "cmd/commands.h"
#include "cmd/print_json.h"
#include "core/format.h"
#include "core/strings.h"
#include "httpclient/httpclient.h"
#include "json/record_impl.h"
#include "output/output.h"

namespace vel::cmd {
namespace {

struct loginOptions {
  std::string backendURL, orgID, orgSlug, profile, apiKey;
};

// One member list drives both the struct's fields and its JSON record and codec, so a member added
// here appears in both.
#define VEL_CMD_WHOAMI_ORGANIZATION_MEMBERS(X) \
  X(std::string, id, Always)                   \
  X(std::string, slug, Always)
struct whoamiOrganization {
  VEL_JSON_MEMBERS(VEL_CMD_WHOAMI_ORGANIZATION_MEMBERS)
};
VEL_JSON_RECORD(whoamiOrganization, VEL_CMD_WHOAMI_ORGANIZATION_MEMBERS)
VEL_JSON_CODEC(whoamiOrganization)

#define VEL_CMD_WHOAMI_VIEW_MEMBERS(X)        \
  X(std::string, backendUrl, Always)          \
  X(whoamiOrganization, organization, Always) \
  X(auth::UserProfile, user, Always)
struct whoamiView {
  // The --json document of whoami: the backend URL, the organization's id and slug, and the user
  // profile that the backend returned.
  VEL_JSON_MEMBERS(VEL_CMD_WHOAMI_VIEW_MEMBERS)
};
VEL_JSON_RECORD(whoamiView, VEL_CMD_WHOAMI_VIEW_MEMBERS)
VEL_JSON_CODEC(whoamiView)

Result<void> runLogin(const Deps& deps, const loginOptions& o) {
  std::string cwd = mustGetwd(deps);
  // Backend, organization and profile are resolved from the flags, the working folder and the
  // context before any sign-in starts; a failure ends through must.
  auto target = must(auth::ResolveContext(o.backendURL, o.orgID, o.orgSlug, o.profile, cwd, deps.ctx));
  // A blank --api-key selects the interactive browser sign-in. Any other value signs in with that
  // key and is stored through the credential store under the root options' Profile.
  auto record =
      must(core::IsBlank(o.apiKey) ? auth::LoginInteractive(target, BrowserLoginFor(deps))
                                   : auth::LoginWithAPIKey(target, o.apiKey, deps.options->Profile, deps.credentials));
  // The slug is preferred when present. For example, slug acme with id 42 prints "org acme", and a
  // record with no slug and id 42 prints "org 42".
  const std::string& org = record.organizationSlug.empty() ? record.organizationId : record.organizationSlug;
  output::OK(deps.ctx.Err(), "Logged in to %s as org %s.", httpclient::RedactURL(record.backendUrl), org);
  return {};
}

struct whoamiOptions {
  bool asJSON = false;
};

Result<void> runWhoami(const Deps& deps, const whoamiOptions& o) {
  // The current user is asked for with the credentials directly, not through an API client.
  auto record = must(auth::ResolveCommandCredentials(*deps.options, deps.ctx, deps.credentials));
  // The profile is fetched with the resolved record over the session built from deps.
  auto me = must(auth::GetMe(record, SessionFor(deps)));
  // In JSON mode, the organization is assembled from the record's id and slug and the text lines
  // are skipped.
  if (o.asJSON) return printJSON(deps, whoamiView{record.backendUrl, {record.organizationId, record.organizationSlug}, me});
  print(deps, SprintfLine("User: %s (%s)\n", me.name, me.email));
  print(deps, SprintfLine("Organization: %s (%s)\n", record.organizationSlug, record.organizationId));
  print(deps, SprintfLine("Backend: %s\n", record.backendUrl));
  return {};
}

}  // namespace

std::unique_ptr<cli::Command> newLoginCmd(const Deps& deps) {
  auto c = std::make_unique<cli::Command>("login", "Sign in to the Velmora");
  auto o = std::make_shared<loginOptions>();
  auto& f = c->Flags();
  f.String(&o->backendURL, "backend-url", "", "Platform backend URL (default prod)");
  f.String(&o->orgID, "org-id", "", "Organization ID");
  f.String(&o->orgSlug, "org-slug", "", "Organization slug");
  f.String(&o->profile, "profile", "", "Profile name to save credentials under");
  f.String(&o->apiKey, "api-key", "", "Authenticate with a user API key instead of OIDC");
  // The lambda holds deps by reference and the options by shared pointer, so the values the parser
  // writes into o are the ones runLogin reads.
  c->run = [&deps, o](cli::Command&, const cli::Args&) { return runLogin(deps, *o); };
  return c;
}

std::unique_ptr<cli::Command> newWhoamiCmd(const Deps& deps) {
  auto c = std::make_unique<cli::Command>("whoami", "Show the current Velmora user and organization");
  auto o = std::make_shared<whoamiOptions>();
  c->Flags().Bool(&o->asJSON, "json", false, "Print JSON");
  c->run = [&deps, o](cli::Command&, const cli::Args&) { return runWhoami(deps, *o); };
  return c;
}

}  // namespace vel::cmd
