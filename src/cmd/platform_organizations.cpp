// platform organizations (alias orgs): organizations, members and invitations.
#include <memory>
#include <string>

#include "cmd/commands.h"
#include "cmd/platform_helpers.h"
#include "cmd/print_json.h"
#include "core/format.h"
#include "json/record_impl.h"
#include "output/output.h"
#include "velapi/records_organizations.h"
#include "velapi/records_provisioning.h"

namespace vel::cmd {
namespace {

const std::string kOrganizationSubject(provisioning::kSubjectOrganization);

// The deletion answer the command builds itself (deleted always true).
#define VEL_CMD_ORGANIZATION_DELETE_VIEW_MEMBERS(X) \
  X(bool, deleted, Always)                          \
  X(std::string, organizationId, Always)            \
  X(provisioning::Status, provisioning, Always)
struct organizationDeleteView {
  VEL_JSON_MEMBERS(VEL_CMD_ORGANIZATION_DELETE_VIEW_MEMBERS)
};
VEL_JSON_RECORD(organizationDeleteView, VEL_CMD_ORGANIZATION_DELETE_VIEW_MEMBERS)
VEL_JSON_CODEC(organizationDeleteView)

// The given organization when not empty, else the session's.
std::string orgOrSession(const velapi::Client& client, const std::string& given) {
  // Both an omitted flag or argument and an explicitly empty one arrive here as an empty string,
  // so both fall back to the session organization; CurrentOrgID is called only in that case.
  return given.empty() ? CurrentOrgID(client) : given;
}

// Used by invite, revoke-invite, update-member and remove-member. The default of "" is what lets
// orgOrSession fall back to the session organization. The get and update commands take the
// organization as an optional positional argument instead of this flag.
void addOrganizationIDFlag(cli::Command& c, std::string& target) {
  c.Flags().String(&target, "organization-id", "", "Organization ID (default: session org)");
}

struct orgListOptions {
  bool asJSON = false;
};

// With --json the whole list is printed as one JSON document; otherwise each organization becomes
// one tab-separated line of id, slug and name, so an empty list prints nothing at all.
Result<void> runOrgList(const Deps& deps, const orgListOptions& o) {
  auto client = requirePlatformClient(deps);
  auto orgs = must(client->ListOrganizations());
  if (o.asJSON) return printJSON(deps, orgs);
  for (const auto& org : orgs) print(deps, SprintfLine("%s\t%s\t%s\n", org.id, org.slug, org.name));
  return {};
}

std::unique_ptr<cli::Command> newOrgListCmd(const Deps& deps) {
  auto c = std::make_unique<cli::Command>("list", "List organizations for the current user");
  // The options live behind a shared_ptr so the flag targets registered below stay valid after
  // this function returns, and the run lambda holds the same object the parser fills. deps is
  // captured by reference, so it must outlive the command.
  auto o = std::make_shared<orgListOptions>();
  c->Flags().Bool(&o->asJSON, "json", false, "Print JSON");
  c->run = [&deps, o](cli::Command&, const cli::Args&) { return runOrgList(deps, *o); };
  return c;
}

struct orgGetOptions {
  std::string organizationID;  // empty: the session's
  bool asJSON = false;
};

Result<void> runOrgGet(const Deps& deps, const orgGetOptions& o) {
  auto client = requirePlatformClient(deps);
  auto org = must(client->GetOrganization(orgOrSession(*client, o.organizationID)));
  if (o.asJSON) return printJSON(deps, org);
  print(deps, SprintfLine("Organization: %s (%s)\n", org.name, org.id));
  // Only the sizes of the credentials and memberships arrays are shown here; --json is the way to
  // see their contents.
  print(deps, SprintfLine("Credentials: %d, Members: %d\n", org.credentials.size(), org.memberships.size()));
  return {};
}

std::unique_ptr<cli::Command> newOrgGetCmd(const Deps& deps) {
  auto c = std::make_unique<cli::Command>("get [organization-id]",
                                          "Get organization details (defaults to current session org)");
  // Zero or one positional argument; with none, the session organization is used.
  c->args = cli::MaximumNArgs(1);
  auto o = std::make_shared<orgGetOptions>();
  c->Flags().Bool(&o->asJSON, "json", false, "Print JSON");
  c->run = [&deps, o](cli::Command&, const cli::Args& args) {
    // Reassigned on every run, so an empty value from a missing argument always reaches
    // orgOrSession rather than an id left over from an earlier run.
    o->organizationID = args.empty() ? "" : args[0];
    return runOrgGet(deps, *o);
  };
  return c;
}

struct orgCreateOptions {
  std::string name, slug, description;
  watchOptions watch;
  bool asJSON = false;
};

Result<void> runOrgCreate(const Deps& deps, const orgCreateOptions& o) {
  // The name check comes before requirePlatformClient, so a missing --name is reported through
  // output::Die with code 1 before any client is obtained.
  if (o.name.empty()) output::Die(1, "--name is required");
  auto client = requirePlatformClient(deps);
  // The slug and description are passed through NonEmpty, while name goes through unchanged
  // because it has already been checked as non-empty.
  auto res = must(client->CreateOrganization(o.name, NonEmpty(o.slug), NonEmpty(o.description)));
  const auto& org = res.organization;
  // The status is built from the sync part of the create answer, in the creating phase and stamped
  // with deps.ctx.Now(). printMutation prints it together with the organization.
  auto status = provisioning::StatusFromSync(kOrganizationSubject, org.id, org.name, provisioning::kPhaseCreating,
                                             res.sync, deps.ctx.Now());
  // If printing fails, that result is returned at once and no watch is started.
  if (auto r = printMutation(deps, o.asJSON, "organization", org,
                             SprintfLine("Created organization %s (%s).", org.name, org.id), status);
      !r) {
    return r;
  }
  // asJSON is passed along so the watch can match the output mode chosen for the mutation.
  return watchIfRequested(deps, *client, o.watch, kOrganizationSubject, org.id, o.asJSON);
}

std::unique_ptr<cli::Command> newOrgCreateCmd(const Deps& deps) {
  auto c = std::make_unique<cli::Command>("create", "Create an organization");
  auto o = std::make_shared<orgCreateOptions>();
  auto& f = c->Flags();
  f.String(&o->name, "name", "", "Organization name");
  f.String(&o->slug, "slug", "", "Organization slug");
  f.String(&o->description, "description", "", "Description");
  addWatchFlags(*c, o->watch);
  f.Bool(&o->asJSON, "json", false, "Print JSON");
  c->run = [&deps, o](cli::Command&, const cli::Args&) { return runOrgCreate(deps, *o); };
  return c;
}

struct orgUpdateOptions {
  std::string organizationID;  // empty: the session's
  std::string name, description;
  watchOptions watch;
  bool asJSON = false;
};

// There is no required-field check. An update with neither --name nor --description is still sent,
// with both values passed through NonEmpty.
Result<void> runOrgUpdate(const Deps& deps, const orgUpdateOptions& o) {
  auto client = requirePlatformClient(deps);
  auto res = must(client->UpdateOrganization(orgOrSession(*client, o.organizationID), NonEmpty(o.name),
                                             NonEmpty(o.description)));
  const auto& org = res.organization;
  auto status = provisioning::StatusFromSync(kOrganizationSubject, org.id, org.name, provisioning::kPhaseUpdating,
                                             res.sync, deps.ctx.Now());
  if (auto r =
          printMutation(deps, o.asJSON, "organization", org, SprintfLine("Updated organization %s.", org.id), status);
      !r) {
    return r;
  }
  return watchIfRequested(deps, *client, o.watch, kOrganizationSubject, org.id, o.asJSON);
}

std::unique_ptr<cli::Command> newOrgUpdateCmd(const Deps& deps) {
  auto c = std::make_unique<cli::Command>("update [organization-id]", "Update an organization");
  // The positional id is optional and, like get, falls back to the session organization.
  c->args = cli::MaximumNArgs(1);
  auto o = std::make_shared<orgUpdateOptions>();
  auto& f = c->Flags();
  f.String(&o->name, "name", "", "Organization name");
  f.String(&o->description, "description", "", "Description");
  addWatchFlags(*c, o->watch);
  f.Bool(&o->asJSON, "json", false, "Print JSON");
  c->run = [&deps, o](cli::Command&, const cli::Args& args) {
    o->organizationID = args.empty() ? "" : args[0];
    return runOrgUpdate(deps, *o);
  };
  return c;
}

struct orgDeleteOptions {
  std::string organizationID;
  bool yes = false;
  watchOptions watch;
  bool asJSON = false;
};

Result<void> runOrgDelete(const Deps& deps, const orgDeleteOptions& o) {
  // Confirmation is checked before a client is obtained. Unlike get and update, delete takes an
  // exact organization id (ExactArgs(1)) with no session fallback.
  requireYesFlag(o.yes, "delete organization");
  auto client = requirePlatformClient(deps);
  const std::string& id = o.organizationID;
  auto sync = must(client->DeleteOrganization(id));
  auto status =
      provisioning::StatusFromSync(kOrganizationSubject, id, "", provisioning::kPhaseDeleting, sync, deps.ctx.Now());
  if (o.asJSON) {
    // deleted is always true because this point is reached only after must has accepted the
    // DeleteOrganization result. The brace order follows the member macro: deleted,
    // organizationId, provisioning.
    if (auto r = printJSON(deps, organizationDeleteView{true, id, status}); !r) return r;
  } else {
    // The plain-text confirmation goes to the deps.ctx.Err() stream rather than through print.
    output::OK(deps.ctx.Err(), "Deleted organization %s.", id);
  }
  return watchIfRequested(deps, *client, o.watch, kOrganizationSubject, id, o.asJSON);
}

std::unique_ptr<cli::Command> newOrgDeleteCmd(const Deps& deps) {
  auto c = std::make_unique<cli::Command>("delete <organization-id>", "Delete an organization");
  c->args = cli::ExactArgs(1);
  auto o = std::make_shared<orgDeleteOptions>();
  auto& f = c->Flags();
  f.Bool(&o->yes, "yes", false, "Confirm deletion");
  addWatchFlags(*c, o->watch);
  f.Bool(&o->asJSON, "json", false, "Print JSON");
  c->run = [&deps, o](cli::Command&, const cli::Args& args) {
    o->organizationID = args[0];
    return runOrgDelete(deps, *o);
  };
  return c;
}

struct orgInviteOptions {
  std::string email, role, organizationID;
  bool asJSON = false;
};

Result<void> runOrgInvite(const Deps& deps, const orgInviteOptions& o) {
  // Email is the only required flag; role is optional and is passed through NonEmpty.
  if (o.email.empty()) output::Die(1, "--email is required");
  auto client = requirePlatformClient(deps);
  auto inv = must(client->CreateInvitation(orgOrSession(*client, o.organizationID), o.email, NonEmpty(o.role)));
  if (o.asJSON) return printJSON(deps, inv);
  // The confirmation names the invitee email, not the invitation id; --json prints the returned
  // invitation.
  output::OK(deps.ctx.Err(), "Invitation created for %s.", o.email);
  return {};
}

std::unique_ptr<cli::Command> newOrgInviteCmd(const Deps& deps) {
  auto c = std::make_unique<cli::Command>("invite", "Invite a user to an organization");
  auto o = std::make_shared<orgInviteOptions>();
  auto& f = c->Flags();
  f.String(&o->email, "email", "", "Invitee email");
  f.String(&o->role, "role", "", "Role");
  addOrganizationIDFlag(*c, o->organizationID);
  f.Bool(&o->asJSON, "json", false, "Print JSON");
  c->run = [&deps, o](cli::Command&, const cli::Args&) { return runOrgInvite(deps, *o); };
  return c;
}

struct orgRevokeInviteOptions {
  std::string invitationID, organizationID;
};

Result<void> runOrgRevokeInvite(const Deps& deps, const orgRevokeInviteOptions& o) {
  auto client = requirePlatformClient(deps);
  // The result value is discarded; only success matters before the confirmation is printed.
  must(client->RevokeInvitation(orgOrSession(*client, o.organizationID), o.invitationID));
  output::OK(deps.ctx.Err(), "Revoked invitation %s.", o.invitationID);
  return {};
}

std::unique_ptr<cli::Command> newOrgRevokeInviteCmd(const Deps& deps) {
  auto c = std::make_unique<cli::Command>("revoke-invite <invitation-id>", "Revoke an organization invitation");
  c->args = cli::ExactArgs(1);
  auto o = std::make_shared<orgRevokeInviteOptions>();
  addOrganizationIDFlag(*c, o->organizationID);
  c->run = [&deps, o](cli::Command&, const cli::Args& args) {
    o->invitationID = args[0];
    return runOrgRevokeInvite(deps, *o);
  };
  return c;
}

// Shared by update-member, which reads role, and remove-member, which reads yes. Each command
// registers only its own flags, so the other field keeps its default.
struct orgMemberOptions {
  std::string membershipID, role, organizationID;
  bool yes = false;
};

Result<void> runOrgUpdateMember(const Deps& deps, const orgMemberOptions& o) {
  // Role is checked before the client is obtained; an empty role would give the update nothing to
  // set.
  if (o.role.empty()) output::Die(1, "--role is required");
  auto client = requirePlatformClient(deps);
  must(client->UpdateMemberRole(orgOrSession(*client, o.organizationID), o.membershipID, o.role));
  output::OK(deps.ctx.Err(), "Updated member %s.", o.membershipID);
  return {};
}

std::unique_ptr<cli::Command> newOrgUpdateMemberCmd(const Deps& deps) {
  auto c = std::make_unique<cli::Command>("update-member <membership-id>", "Update a member role");
  c->args = cli::ExactArgs(1);
  auto o = std::make_shared<orgMemberOptions>();
  c->Flags().String(&o->role, "role", "", "Role");
  addOrganizationIDFlag(*c, o->organizationID);
  c->run = [&deps, o](cli::Command&, const cli::Args& args) {
    o->membershipID = args[0];
    return runOrgUpdateMember(deps, *o);
  };
  return c;
}

Result<void> runOrgRemoveMember(const Deps& deps, const orgMemberOptions& o) {
  // Removal needs --yes, checked before any client is obtained, in the same way as delete.
  requireYesFlag(o.yes, "remove member");
  auto client = requirePlatformClient(deps);
  must(client->RemoveMember(orgOrSession(*client, o.organizationID), o.membershipID));
  output::OK(deps.ctx.Err(), "Removed member %s.", o.membershipID);
  return {};
}

std::unique_ptr<cli::Command> newOrgRemoveMemberCmd(const Deps& deps) {
  auto c = std::make_unique<cli::Command>("remove-member <membership-id>", "Remove a member from an organization");
  c->args = cli::ExactArgs(1);
  auto o = std::make_shared<orgMemberOptions>();
  c->Flags().Bool(&o->yes, "yes", false, "Confirm removal");
  addOrganizationIDFlag(*c, o->organizationID);
  c->run = [&deps, o](cli::Command&, const cli::Args& args) {
    o->membershipID = args[0];
    return runOrgRemoveMember(deps, *o);
  };
  return c;
}

}  // namespace

// The subcommands are created only when AddOnDemand's callback runs, and that callback captures
// deps by reference, so deps must outlive this command tree. Nine subcommands are added, reachable
// under the name organizations or the alias orgs.
std::unique_ptr<cli::Command> newPlatformOrganizationsCmd(const Deps& deps) {
  auto c = std::make_unique<cli::Command>("organizations", "Manage organizations, members, and invitations");
  c->aliases = {"orgs"};
  c->AddOnDemand([&deps](cli::Command& sub) {
    sub.Add(newOrgListCmd(deps));
    sub.Add(newOrgGetCmd(deps));
    sub.Add(newOrgCreateCmd(deps));
    sub.Add(newOrgUpdateCmd(deps));
    sub.Add(newOrgDeleteCmd(deps));
    sub.Add(newOrgInviteCmd(deps));
    sub.Add(newOrgRevokeInviteCmd(deps));
    sub.Add(newOrgUpdateMemberCmd(deps));
    sub.Add(newOrgRemoveMemberCmd(deps));
  });
  return c;
}

}  // namespace vel::cmd
