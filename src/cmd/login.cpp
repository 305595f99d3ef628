// login and whoami.
#include <ostream>

#include "auth/credentials.h"
#include "auth/login.h"
#include "auth/session.h"
#include "cmd/commands.h"
#include "core/context.h"
#include "core/format.h"
#include "core/strings.h"
#include "output/output.h"

namespace vel::cmd {
namespace {

struct loginOptions {
  std::string backendURL, orgID, orgSlug, profile, apiKey;
};

struct whoamiOrganization {
  std::string id;
  std::string slug;
};
VEL_JSON_FIELDS(whoamiOrganization, VEL_FIELD("id", id, Always), VEL_FIELD("slug", slug, Always))

struct whoamiView {
  std::string backendUrl;
  whoamiOrganization organization;
  auth::UserProfile user;
};
VEL_JSON_FIELDS(whoamiView, VEL_FIELD("backendUrl", backendUrl, Always),
                VEL_FIELD("organization", organization, Always), VEL_FIELD("user", user, Always))

}  // namespace

std::unique_ptr<cli::Command> newLoginCmd() {
  auto c = std::make_unique<cli::Command>("login", "Sign in to the Velmora");
  auto o = std::make_shared<loginOptions>();
  auto& f = c->Flags();
  f.String(&o->backendURL, "backend-url", "", "Platform backend URL (default prod)");
  f.String(&o->orgID, "org-id", "", "Organization ID");
  f.String(&o->orgSlug, "org-slug", "", "Organization slug");
  f.String(&o->profile, "profile", "", "Profile name to save credentials under");
  f.String(&o->apiKey, "api-key", "", "Authenticate with a user API key instead of OIDC");
  c->run = [o](cli::Command&, const cli::Args&) -> Result<void> {
    std::string cwd = mustCWD();
    auto target = auth::ResolveContext(o->backendURL, o->orgID, o->orgSlug, o->profile, cwd);
    if (!target) output::Die(1, "%v", target.error());
    Result<auth::StoredCredentials> record = core::IsBlank(o->apiKey) ? auth::LoginInteractive(*target)
                                                                      : auth::LoginWithAPIKey(*target, o->apiKey);
    if (!record) output::Die(1, "%v", record.error());
    const std::string& org = record->organizationSlug.empty() ? record->organizationId : record->organizationSlug;
    output::OK("Logged in to %s as org %s.", record->backendUrl, org);
    return {};
  };
  return c;
}

std::unique_ptr<cli::Command> newWhoamiCmd() {
  auto c = std::make_unique<cli::Command>("whoami", "Show the current Velmora user and organization");
  auto asJSON = std::make_shared<bool>(false);
  c->Flags().Bool(asJSON.get(), "json", false, "Print JSON");
  c->run = [asJSON](cli::Command&, const cli::Args&) -> Result<void> {
    auto record = auth::ResolveCommandCredentials();
    if (!record) output::Die(1, "%v", record.error());
    auto me = auth::GetMe(*record);
    if (!me) output::Die(1, "%v", me.error());
    if (*asJSON) {
      return printJSON(whoamiView{record->backendUrl, {record->organizationId, record->organizationSlug}, *me});
    }
    std::ostream& out = core::Current().Out();
    out << Sprintf("User: %s (%s)\n", me->name, me->email);
    out << Sprintf("Organization: %s (%s)\n", record->organizationSlug, record->organizationId);
    out << Sprintf("Backend: %s\n", record->backendUrl);
    out.flush();
    return {};
  };
  return c;
}

}  // namespace vel::cmd
