// platform organizations (alias orgs): organizations, members and invitations.
#include <memory>
#include <optional>
#include <ostream>
#include <string>

#include "cmd/commands.h"
#include "cmd/platform_helpers.h"
#include "core/context.h"
#include "core/format.h"
#include "output/output.h"

namespace vel::cmd {
namespace {

struct organizationDeleteView {
  bool deleted = true;
  std::string organizationId;
  provisioning::Status provisioning;
};
VEL_JSON_FIELDS(organizationDeleteView, VEL_FIELD("deleted", deleted, Always),
                VEL_FIELD("organizationId", organizationId, Always),
                VEL_FIELD("provisioning", provisioning, Always))

std::optional<std::string> nonEmpty(const std::string& s) {
  if (s.empty()) return std::nullopt;
  return s;
}

// The argument when one is given and not empty, else the session's organization.
std::string orgFromArgs(const velapi::Client& client, const cli::Args& args) {
  if (!args.empty() && !args[0].empty()) return args[0];
  return currentOrgID(client);
}

std::string orgFromOption(const velapi::Client& client, const std::string& option) {
  return option.empty() ? currentOrgID(client) : option;
}

void addOrganizationIDFlag(cli::Command& c, std::string& target) {
  c.Flags().String(&target, "organization-id", "", "Organization ID (default: session org)");
}

std::unique_ptr<cli::Command> newOrgListCmd() {
  auto c = std::make_unique<cli::Command>("list", "List organizations for the current user");
  auto asJSON = std::make_shared<bool>(false);
  c->Flags().Bool(asJSON.get(), "json", false, "Print JSON");
  c->run = [asJSON](cli::Command&, const cli::Args&) -> Result<void> {
    auto client = requirePlatformClient();
    auto orgs = client->ListOrganizations();
    if (!orgs) output::Die(1, "%v", orgs.error());
    if (*asJSON) return printJSON(*orgs);
    std::ostream& out = core::Current().Out();
    for (const auto& o : *orgs) out << Sprintf("%s\t%s\t%s\n", o.id, o.slug, o.name);
    out.flush();
    return {};
  };
  return c;
}

std::unique_ptr<cli::Command> newOrgGetCmd() {
  auto c = std::make_unique<cli::Command>("get [organization-id]",
                                          "Get organization details (defaults to current session org)");
  c->args = cli::MaximumNArgs(1);
  auto asJSON = std::make_shared<bool>(false);
  c->Flags().Bool(asJSON.get(), "json", false, "Print JSON");
  c->run = [asJSON](cli::Command&, const cli::Args& args) -> Result<void> {
    auto client = requirePlatformClient();
    auto org = client->GetOrganization(orgFromArgs(*client, args));
    if (!org) output::Die(1, "%v", org.error());
    if (*asJSON) return printJSON(*org);
    std::ostream& out = core::Current().Out();
    out << Sprintf("Organization: %s (%s)\n", org->name, org->id);
    out << Sprintf("Credentials: %d, Members: %d\n", org->credentials.size(), org->memberships.size());
    out.flush();
    return {};
  };
  return c;
}

struct orgCreateOptions {
  std::string name, slug, description;
  watchOptions watch;
  bool asJSON = false;
};

std::unique_ptr<cli::Command> newOrgCreateCmd() {
  auto c = std::make_unique<cli::Command>("create", "Create an organization");
  auto o = std::make_shared<orgCreateOptions>();
  auto& f = c->Flags();
  f.String(&o->name, "name", "", "Organization name");
  f.String(&o->slug, "slug", "", "Organization slug");
  f.String(&o->description, "description", "", "Description");
  addWatchFlags(*c, o->watch);
  f.Bool(&o->asJSON, "json", false, "Print JSON");
  c->run = [o](cli::Command&, const cli::Args&) -> Result<void> {
    if (o->name.empty()) output::Die(1, "--name is required");
    auto client = requirePlatformClient();
    auto res = client->CreateOrganization(o->name, nonEmpty(o->slug), nonEmpty(o->description));
    if (!res) output::Die(1, "%v", res.error());
    const auto& org = res->organization;
    auto status = provisioning::StatusFromSync(provisioning::kSubjectOrganization, org.id, org.name,
                                               provisioning::kPhaseCreating, res->sync);
    if (auto r = printMutation(o->asJSON, "organization", org,
                               Sprintf("Created organization %s (%s).", org.name, org.id), status);
        !r) {
      return r;
    }
    return watchIfRequested(*client, o->watch, std::string(provisioning::kSubjectOrganization), org.id, o->asJSON);
  };
  return c;
}

struct orgUpdateOptions {
  std::string name, description;
  watchOptions watch;
  bool asJSON = false;
};

std::unique_ptr<cli::Command> newOrgUpdateCmd() {
  auto c = std::make_unique<cli::Command>("update [organization-id]", "Update an organization");
  c->args = cli::MaximumNArgs(1);
  auto o = std::make_shared<orgUpdateOptions>();
  auto& f = c->Flags();
  f.String(&o->name, "name", "", "Organization name");
  f.String(&o->description, "description", "", "Description");
  addWatchFlags(*c, o->watch);
  f.Bool(&o->asJSON, "json", false, "Print JSON");
  c->run = [o](cli::Command&, const cli::Args& args) -> Result<void> {
    auto client = requirePlatformClient();
    auto res = client->UpdateOrganization(orgFromArgs(*client, args), nonEmpty(o->name), nonEmpty(o->description));
    if (!res) output::Die(1, "%v", res.error());
    const auto& org = res->organization;
    auto status = provisioning::StatusFromSync(provisioning::kSubjectOrganization, org.id, org.name,
                                               provisioning::kPhaseUpdating, res->sync);
    if (auto r = printMutation(o->asJSON, "organization", org, Sprintf("Updated organization %s.", org.id), status);
        !r) {
      return r;
    }
    return watchIfRequested(*client, o->watch, std::string(provisioning::kSubjectOrganization), org.id, o->asJSON);
  };
  return c;
}

struct orgDeleteOptions {
  bool yes = false;
  watchOptions watch;
  bool asJSON = false;
};

std::unique_ptr<cli::Command> newOrgDeleteCmd() {
  auto c = std::make_unique<cli::Command>("delete <organization-id>", "Delete an organization");
  c->args = cli::ExactArgs(1);
  auto o = std::make_shared<orgDeleteOptions>();
  auto& f = c->Flags();
  f.Bool(&o->yes, "yes", false, "Confirm deletion");
  addWatchFlags(*c, o->watch);
  f.Bool(&o->asJSON, "json", false, "Print JSON");
  c->run = [o](cli::Command&, const cli::Args& args) -> Result<void> {
    requireYesFlag(o->yes, "delete organization");
    auto client = requirePlatformClient();
    const std::string& id = args[0];
    auto sync = client->DeleteOrganization(id);
    if (!sync) output::Die(1, "%v", sync.error());
    auto status = provisioning::StatusFromSync(provisioning::kSubjectOrganization, id, "",
                                               provisioning::kPhaseDeleting, *sync);
    if (o->asJSON) {
      if (auto r = printJSON(organizationDeleteView{true, id, status}); !r) return r;
    } else {
      output::OK("Deleted organization %s.", id);
    }
    return watchIfRequested(*client, o->watch, std::string(provisioning::kSubjectOrganization), id, o->asJSON);
  };
  return c;
}

struct orgInviteOptions {
  std::string email, role, organizationID;
  bool asJSON = false;
};

std::unique_ptr<cli::Command> newOrgInviteCmd() {
  auto c = std::make_unique<cli::Command>("invite", "Invite a user to an organization");
  auto o = std::make_shared<orgInviteOptions>();
  auto& f = c->Flags();
  f.String(&o->email, "email", "", "Invitee email");
  f.String(&o->role, "role", "", "Role");
  addOrganizationIDFlag(*c, o->organizationID);
  f.Bool(&o->asJSON, "json", false, "Print JSON");
  c->run = [o](cli::Command&, const cli::Args&) -> Result<void> {
    if (o->email.empty()) output::Die(1, "--email is required");
    auto client = requirePlatformClient();
    auto inv = client->CreateInvitation(orgFromOption(*client, o->organizationID), o->email, nonEmpty(o->role));
    if (!inv) output::Die(1, "%v", inv.error());
    if (o->asJSON) return printJSON(*inv);
    output::OK("Invitation created for %s.", o->email);
    return {};
  };
  return c;
}

std::unique_ptr<cli::Command> newOrgRevokeInviteCmd() {
  auto c = std::make_unique<cli::Command>("revoke-invite <invitation-id>", "Revoke an organization invitation");
  c->args = cli::ExactArgs(1);
  auto organizationID = std::make_shared<std::string>();
  addOrganizationIDFlag(*c, *organizationID);
  c->run = [organizationID](cli::Command&, const cli::Args& args) -> Result<void> {
    auto client = requirePlatformClient();
    if (auto r = client->RevokeInvitation(orgFromOption(*client, *organizationID), args[0]); !r) {
      output::Die(1, "%v", r.error());
    }
    output::OK("Revoked invitation %s.", args[0]);
    return {};
  };
  return c;
}

struct orgMemberOptions {
  std::string role, organizationID;
  bool yes = false;
};

std::unique_ptr<cli::Command> newOrgUpdateMemberCmd() {
  auto c = std::make_unique<cli::Command>("update-member <membership-id>", "Update a member role");
  c->args = cli::ExactArgs(1);
  auto o = std::make_shared<orgMemberOptions>();
  c->Flags().String(&o->role, "role", "", "Role");
  addOrganizationIDFlag(*c, o->organizationID);
  c->run = [o](cli::Command&, const cli::Args& args) -> Result<void> {
    if (o->role.empty()) output::Die(1, "--role is required");
    auto client = requirePlatformClient();
    if (auto r = client->UpdateMemberRole(orgFromOption(*client, o->organizationID), args[0], o->role); !r) {
      output::Die(1, "%v", r.error());
    }
    output::OK("Updated member %s.", args[0]);
    return {};
  };
  return c;
}

std::unique_ptr<cli::Command> newOrgRemoveMemberCmd() {
  auto c = std::make_unique<cli::Command>("remove-member <membership-id>", "Remove a member from an organization");
  c->args = cli::ExactArgs(1);
  auto o = std::make_shared<orgMemberOptions>();
  c->Flags().Bool(&o->yes, "yes", false, "Confirm removal");
  addOrganizationIDFlag(*c, o->organizationID);
  c->run = [o](cli::Command&, const cli::Args& args) -> Result<void> {
    requireYesFlag(o->yes, "remove member");
    auto client = requirePlatformClient();
    if (auto r = client->RemoveMember(orgFromOption(*client, o->organizationID), args[0]); !r) {
      output::Die(1, "%v", r.error());
    }
    output::OK("Removed member %s.", args[0]);
    return {};
  };
  return c;
}

}  // namespace

std::unique_ptr<cli::Command> newPlatformOrganizationsCmd() {
  auto c = std::make_unique<cli::Command>("organizations", "Manage organizations, members, and invitations");
  c->aliases = {"orgs"};
  c->Add(newOrgListCmd());
  c->Add(newOrgGetCmd());
  c->Add(newOrgCreateCmd());
  c->Add(newOrgUpdateCmd());
  c->Add(newOrgDeleteCmd());
  c->Add(newOrgInviteCmd());
  c->Add(newOrgRevokeInviteCmd());
  c->Add(newOrgUpdateMemberCmd());
  c->Add(newOrgRemoveMemberCmd());
  return c;
}

}  // namespace vel::cmd
