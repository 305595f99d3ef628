/*
 * Maps organization, invitation and member operations onto backend requests, encoding request
 * records as JSON bodies and decoding answers into the organization records. Each path that
 * carries an id goes through BuildPath, so every id is checked and escaped as one segment. Create
 * and update go through change, with parseOrganizationMutation as the answer reader that unwraps
 * the organization and any sync. Deletion keeps only the sync. Invitation revocation and member
 * changes go through send and return no record.
 */
#include "velapi/records_organizations.h"

#include "json/record_impl.h"
#include "velapi/internal.h"
#include "velapi/path.h"

namespace vel::velapi {

VEL_JSON_CODEC(OrganizationMember)
VEL_JSON_CODEC(OrganizationInvitation)
VEL_JSON_CODEC(Organization)
VEL_JSON_CODEC(OrganizationCreateRequest)
VEL_JSON_CODEC(OrganizationUpdateRequest)
VEL_JSON_CODEC(InvitationCreateRequest)
VEL_JSON_CODEC(RoleUpdateRequest)
VEL_JSON_CODEC(OrganizationMutationResult)

Result<OrganizationMutationResult> parseOrganizationMutation(const json::Value& answer, std::string_view fallbackId) {
  OrganizationMutationResult out;
  if (auto r = parseMutation(answer, "organization", fallbackId, out.organization, out.sync); !r) {
    return std::unexpected(r.error());
  }
  return out;
}

Result<json::List<Organization>> Client::ListOrganizations() const {
  return fetch<json::List<Organization>>("GET", std::string("/my/organizations"));
}

Result<Organization> Client::GetOrganization(std::string_view orgId) const {
  return fetch<Organization>("GET", BuildPath("/my/organizations/{}", {{"organization id", orgId}}));
}

Result<OrganizationMutationResult> Client::CreateOrganization(std::string_view name, std::optional<std::string> slug,
                                                              std::optional<std::string> description) const {
  json::Value body =
      json::Encode(OrganizationCreateRequest{std::string(name), std::move(slug), std::move(description)});
  // A new organization has no id yet, so the fallback id given to the answer reader is empty;
  // UpdateOrganization passes orgId instead.
  return change("POST", std::string("/my/organizations/create-organization"), body, parseOrganizationMutation, "");
}

Result<OrganizationMutationResult> Client::UpdateOrganization(std::string_view orgId, std::optional<std::string> name,
                                                              std::optional<std::string> description) const {
  json::Value body = json::Encode(OrganizationUpdateRequest{std::move(name), std::move(description)});
  return change("PATCH", BuildPath("/my/organizations/{}/update-organization", {{"organization id", orgId}}), body,
                parseOrganizationMutation, orgId);
}

Result<std::optional<GitlabSync>> Client::DeleteOrganization(std::string_view orgId) const {
  auto envelope = fetch<DeletionEnvelope>(
      "DELETE", BuildPath("/my/organizations/{}/delete-organization", {{"organization id", orgId}}));
  // Any error from fetch is returned as is; otherwise only the envelope's sync, which may be
  // empty, reaches the caller.
  if (!envelope) return std::unexpected(envelope.error());
  return std::move(envelope->sync);
}

Result<OrganizationInvitation> Client::CreateInvitation(std::string_view orgId, std::string_view email,
                                                        std::optional<std::string> role) const {
  json::Value body = json::Encode(InvitationCreateRequest{std::string(email), std::move(role)});
  return fetch<OrganizationInvitation>(
      "POST", BuildPath("/my/organizations/{}/invitations/create-invitation", {{"organization id", orgId}}), &body);
}

// Uses send rather than fetch, so no answer record is decoded. BuildPath checks the organization
// id before the invitation id, so when both are empty the organization id error is reported.
Result<void> Client::RevokeInvitation(std::string_view orgId, std::string_view invitationId) const {
  return send("DELETE", BuildPath("/my/organizations/{}/invitations/{}/revoke-invitation",
                                  {{"organization id", orgId}, {"invitation id", invitationId}}));
}

Result<void> Client::UpdateMemberRole(std::string_view orgId, std::string_view membershipId,
                                      std::string_view role) const {
  // The role is always written, so an empty role is sent as an empty string rather than left out.
  json::Value body = json::Encode(RoleUpdateRequest{std::string(role)});
  return send("PATCH",
              BuildPath("/my/organizations/{}/members/{}/update-role",
                        {{"organization id", orgId}, {"membership id", membershipId}}),
              &body);
}

Result<void> Client::RemoveMember(std::string_view orgId, std::string_view membershipId) const {
  return send("DELETE", BuildPath("/my/organizations/{}/members/{}/remove-member",
                                  {{"organization id", orgId}, {"membership id", membershipId}}));
}

}  // namespace vel::velapi
