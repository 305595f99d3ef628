// Organizations, their members and invitations, and the compliance pack.
#include <string>

#include "mcp/shared_inputs.h"
#include "mcp/tools.h"
#include "provisioning/provisioning.h"
#include "velapi/records_organizations.h"
#include "velapi/records_provisioning.h"

namespace vel::mcp {
namespace {

// The inputs below take their requests' members by the requests' names and
// types, listed in the order their schemas give them: X(member, presence, description).
#define ORG_CREATE_MEMBERS(X) X(name, Required, "") X(slug, Optional, "") X(description, Optional, "")
// ORG_CREATE_MEMBERS declares the members from OrganizationCreateRequest, so name, slug and
// description keep the request's types. Name is the only required one.
struct orgCreateInput {
  VEL_MCP_MIRROR_MEMBERS(velapi::OrganizationCreateRequest, ORG_CREATE_MEMBERS)
};
VEL_MCP_MIRROR_INPUT(orgCreateInput, ORG_CREATE_MEMBERS)

#define ORG_UPDATE_MEMBERS(X) X(name, Optional, "") X(description, Optional, "")
struct orgUpdateInput {
  // This is optional in the schema, and the handler passes it through CurrentOrgID. Every handler
  // below does the same except delete.
  std::string OrganizationID;
  VEL_MCP_MIRROR_MEMBERS(velapi::OrganizationUpdateRequest, ORG_UPDATE_MEMBERS)
};
// The organization id comes first in the schema, then the mirrored name and description.
VEL_MCP_INPUT(orgUpdateInput,
  VEL_MCP_FIELD("organizationId", OrganizationID, Optional) ORG_UPDATE_MEMBERS(VEL_MCP_MIRROR_FIELD))

struct orgDeleteInput {
  std::string OrganizationID;
  // This is required in the schema and also checked by the handler, which refuses false.
  bool Confirm = false;
};
// Here organizationId is Required, unlike in the other organization inputs.
VEL_MCP_INPUT(orgDeleteInput,
  VEL_MCP_FIELD("organizationId", OrganizationID, Required),
  VEL_MCP_FIELD("confirm", Confirm, Required))

#define INVITE_MEMBERS(X) X(email, Required, "") X(role, Optional, "")
struct inviteInput {
  std::string OrganizationID;
  VEL_MCP_MIRROR_MEMBERS(velapi::InvitationCreateRequest, INVITE_MEMBERS)
};
// The schema order is organizationId, email (required), then role (optional).
VEL_MCP_INPUT(inviteInput,
  VEL_MCP_FIELD("organizationId", OrganizationID, Optional) INVITE_MEMBERS(VEL_MCP_MIRROR_FIELD))

struct inviteRevokeInput {
  std::string OrganizationID;
  std::string InvitationID;
};
// Only the invitation id is required, and requirePathID also checks it before use.
VEL_MCP_INPUT(inviteRevokeInput,
  VEL_MCP_FIELD("organizationId", OrganizationID, Optional),
  VEL_MCP_FIELD("invitationId", InvitationID, Required))

#define MEMBER_UPDATE_MEMBERS(X) X(role, Required, "")
struct memberUpdateInput {
  std::string OrganizationID;
  std::string MembershipID;
  VEL_MCP_MIRROR_MEMBERS(velapi::RoleUpdateRequest, MEMBER_UPDATE_MEMBERS)
};
// membershipId and the mirrored role are both required. The organization may be left out.
VEL_MCP_INPUT(memberUpdateInput,
  VEL_MCP_FIELD("organizationId", OrganizationID, Optional),
  VEL_MCP_FIELD("membershipId", MembershipID, Required) MEMBER_UPDATE_MEMBERS(VEL_MCP_MIRROR_FIELD))

struct memberRemoveInput {
  std::string OrganizationID;
  std::string MembershipID;
  bool Confirm = false;
};
// The ids are the same as in memberUpdateInput, plus a required confirmation.
VEL_MCP_INPUT(memberRemoveInput,
  VEL_MCP_FIELD("organizationId", OrganizationID, Optional),
  VEL_MCP_FIELD("membershipId", MembershipID, Required),
  VEL_MCP_FIELD("confirm", Confirm, Required))

struct complianceLocaleInput {
  std::string Locale;
};
// The locale is optional and goes to the backend as given.
VEL_MCP_INPUT(complianceLocaleInput, VEL_MCP_FIELD("locale", Locale, Optional))

struct complianceOrgInput {
  std::string OrganizationID;
  std::string Locale;
};
VEL_MCP_INPUT(complianceOrgInput,
  VEL_MCP_FIELD("organizationId", OrganizationID, Optional),
  VEL_MCP_FIELD("locale", Locale, Optional))

using mcpserver::CallContext;
using mcpserver::CallResult;

// Errors go through toolError, since no organization id is involved.
CallResult organizationsList(const Deps& deps, const CallContext&, const emptyInput&) {
  auto client = requireClient(deps);
  if (!client) return toolError(client.error());
  auto list = client->ListOrganizations();
  if (!list) return toolError(list.error());
  return toolSuccess(*list);
}

CallResult organizationsGet(const Deps& deps, const CallContext&, const orgIDInput& in) {
  auto client = requireClient(deps);
  if (!client) return toolError(client.error());
  // The given id, or whatever CurrentOrgID yields for it, picks the organization. Errors go
  // through orgToolError, as in the other calls made with CurrentOrgID.
  auto org = client->GetOrganization(CurrentOrgID(*client, in.OrganizationID));
  if (!org) return orgToolError(org.error());
  return toolSuccess(*org);
}

// The organization as changed, with the setup the change started.
CallResult organizationChanged(const Deps& deps, const velapi::OrganizationMutationResult& res,
                               std::string_view phase) {
  const velapi::Organization& org = res.organization;
  // The status is built from the organization's id and name, the given phase, the sync the
  // mutation returned and the context's clock.
  auto status = provisioning::StatusFromSync(provisioning::kSubjectOrganization, org.id, org.name, phase, res.sync,
                                             deps.ctx.Now());
  // The organization and its provisioning status are encoded into one answer map.
  return toolSuccess(answerMap{{"organization", json::Encode(org)}, {"provisioning", json::Encode(status)}});
}

CallResult organizationsCreate(const Deps& deps, const CallContext&, const orgCreateInput& in) {
  auto client = requireClient(deps);
  if (!client) return toolError(client.error());
  // The name is passed as given, while slug and description go through NonEmpty.
  auto res = client->CreateOrganization(in.name, NonEmpty(in.slug), NonEmpty(in.description));
  if (!res) return toolError(res.error());
  // The creating phase labels the provisioning status of the answer.
  return organizationChanged(deps, *res, provisioning::kPhaseCreating);
}

CallResult organizationsUpdate(const Deps& deps, const CallContext&, const orgUpdateInput& in) {
  auto client = requireClient(deps);
  if (!client) return toolError(client.error());
  // Both optional members go through NonEmpty here as well, and the id goes through CurrentOrgID.
  auto res = client->UpdateOrganization(CurrentOrgID(*client, in.OrganizationID), NonEmpty(in.name),
                                        NonEmpty(in.description));
  if (!res) return orgToolError(res.error());
  return organizationChanged(deps, *res, provisioning::kPhaseUpdating);
}

// The id is taken as given: falling back to the current organization would
// delete one the agent never named.
CallResult organizationsDelete(const Deps& deps, const CallContext&, const orgDeleteInput& in) {
  // The confirmation is checked first and the id second, both before credentials are resolved, so
  // a refused call never reaches the backend.
  if (auto ok = RequireConfirmation(in.Confirm, "delete organization", kConfirmation); !ok) {
    return toolError(ok.error());
  }
  if (auto ok = requirePathID("organizationId", in.OrganizationID); !ok) return toolError(ok.error());
  auto client = requireClient(deps);
  if (!client) return toolError(client.error());
  auto sync = client->DeleteOrganization(in.OrganizationID);
  if (!sync) return toolError(sync.error());
  // The call yields only a sync, so the status gets the given id and an empty name.
  auto status = provisioning::StatusFromSync(provisioning::kSubjectOrganization, in.OrganizationID, "",
                                             provisioning::kPhaseDeleting, *sync, deps.ctx.Now());
  // The answer echoes the id it was given.
  return toolSuccess(answerMap{
      {"deleted", true}, {"organizationId", in.OrganizationID}, {"provisioning", json::Encode(status)}});
}

CallResult organizationsInvite(const Deps& deps, const CallContext&, const inviteInput& in) {
  auto client = requireClient(deps);
  if (!client) return toolError(client.error());
  // The email is passed as given and the role through NonEmpty.
  auto invitation = client->CreateInvitation(CurrentOrgID(*client, in.OrganizationID), in.email, NonEmpty(in.role));
  if (!invitation) return orgToolError(invitation.error());
  return toolSuccess(*invitation);
}

CallResult organizationsRevokeInvite(const Deps& deps, const CallContext&, const inviteRevokeInput& in) {
  // The invitation id is checked before credentials are resolved.
  if (auto ok = requirePathID("invitationId", in.InvitationID); !ok) return toolError(ok.error());
  auto client = requireClient(deps);
  if (!client) return toolError(client.error());
  // The call's result is only checked, so the answer echoes the input id.
  if (auto ok = client->RevokeInvitation(CurrentOrgID(*client, in.OrganizationID), in.InvitationID); !ok) {
    return orgToolError(ok.error());
  }
  return toolSuccess(answerMap{{"revoked", true}, {"invitationId", in.InvitationID}});
}

CallResult organizationsUpdateMember(const Deps& deps, const CallContext&, const memberUpdateInput& in) {
  if (auto ok = requirePathID("membershipId", in.MembershipID); !ok) return toolError(ok.error());
  auto client = requireClient(deps);
  if (!client) return toolError(client.error());
  // The role is passed as given, since the schema requires it.
  if (auto ok = client->UpdateMemberRole(CurrentOrgID(*client, in.OrganizationID), in.MembershipID, in.role); !ok) {
    return orgToolError(ok.error());
  }
  // The answer echoes the membership id and role from the input.
  return toolSuccess(answerMap{{"updated", true}, {"membershipId", in.MembershipID}, {"role", in.role}});
}

CallResult organizationsRemoveMember(const Deps& deps, const CallContext&, const memberRemoveInput& in) {
  // The confirmation is checked before the id, so an unconfirmed call fails the same way whatever
  // id it names.
  if (auto ok = RequireConfirmation(in.Confirm, "remove member", kConfirmation); !ok) return toolError(ok.error());
  if (auto ok = requirePathID("membershipId", in.MembershipID); !ok) return toolError(ok.error());
  auto client = requireClient(deps);
  if (!client) return toolError(client.error());
  if (auto ok = client->RemoveMember(CurrentOrgID(*client, in.OrganizationID), in.MembershipID); !ok) {
    return orgToolError(ok.error());
  }
  return toolSuccess(answerMap{{"removed", true}, {"membershipId", in.MembershipID}});
}

// Compliance answers are passed on as the backend words them.
CallResult complianceGetPack(const Deps& deps, const CallContext&, const complianceLocaleInput& in) {
  auto client = requireClient(deps);
  if (!client) return toolError(client.error());
  // An empty locale is passed on unchanged.
  auto pack = client->GetCompliancePack(in.Locale);
  if (!pack) return toolError(pack.error());
  return toolSuccess(*pack);
}

CallResult complianceGetOrganization(const Deps& deps, const CallContext&, const complianceOrgInput& in) {
  auto client = requireClient(deps);
  if (!client) return toolError(client.error());
  // The organization comes through CurrentOrgID and the locale as given. Errors go through
  // orgToolError.
  auto compliance = client->GetOrganizationCompliance(CurrentOrgID(*client, in.OrganizationID), in.Locale);
  if (!compliance) return orgToolError(compliance.error());
  return toolSuccess(*compliance);
}

}  // namespace

// Each addTool pairs a tool name and description with an input type and its handler.
void registerOrganizationTools(mcpserver::Server& server, const Deps& deps) {
  addTool<emptyInput>(server, deps, "platform_organizations_list", "List organizations for the current user.",
                             organizationsList);
  addTool<orgIDInput>(server, deps, "platform_organizations_get",
                             "Get organization details including credentials and members.", organizationsGet);
  addTool<orgCreateInput>(server, deps,
      "platform_organizations_create", "Create an organization.", organizationsCreate);
  addTool<orgUpdateInput>(server, deps,
      "platform_organizations_update", "Update an organization.", organizationsUpdate);
  // The description states the confirm requirement that the handler enforces.
  addTool<orgDeleteInput>(server, deps,
      "platform_organizations_delete", "Delete an organization. Requires confirm=true.",
                                 organizationsDelete);
  addTool<inviteInput>(server, deps, "platform_organizations_invite", "Invite a user to an organization.",
                              organizationsInvite);
  addTool<inviteRevokeInput>(server, deps, "platform_organizations_revoke_invite", "Revoke an invitation.",
                                    organizationsRevokeInvite);
  addTool<memberUpdateInput>(server, deps, "platform_organizations_update_member", "Update a member role.",
                                    organizationsUpdateMember);
  addTool<memberRemoveInput>(server, deps,
      "platform_organizations_remove_member", "Remove a member. Requires confirm=true.",
                                    organizationsRemoveMember);
}

// There are two compliance tools: the public pack by locale, and the pack for one organization.
void registerComplianceTools(mcpserver::Server& server, const Deps& deps) {
  addTool<complianceLocaleInput>(server, deps,
      "platform_compliance_get_pack",
      "Get the public Velmora compliance pack (AVV/DPA summaries, TOMs, subprocessors, processing locations).",
      complianceGetPack);
  addTool<complianceOrgInput>(server, deps, "platform_compliance_get_organization",
                                     "Get compliance pack plus organization-specific processing summary (hosting, "
                                     "admins, active optional subprocessors).",
                                     complianceGetOrganization);
}

}  // namespace vel::mcp
