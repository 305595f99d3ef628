// Organizations, their members and invitations.
// Each record is described once by its field table: the member order is the
// order in which it is written, the rule of each member says when it is left
// out. The codecs are compiled in organizations.cpp.
#pragma once

#include <optional>
#include <string>

#include "json/record.h"
#include "velapi/records_credentials.h"
#include "velapi/records_provisioning.h"

namespace vel::velapi {

struct OrganizationMember {
  std::string id;  // the membership id
  std::string userId;
  std::string role;
  std::string email;
  std::string name;
};
VEL_JSON_FIELDS(OrganizationMember,
  VEL_FIELD("id", id, Always),
  VEL_FIELD("userId", userId, Always),
  VEL_FIELD("role", role, Always),
  VEL_FIELD("email", email, SkipEmpty),
  VEL_FIELD("name", name, SkipEmpty))

struct OrganizationInvitation {
  std::string id;
  std::string email;
  std::string role;
  std::string status;
};
VEL_JSON_FIELDS(OrganizationInvitation,
  VEL_FIELD("id", id, Always),
  VEL_FIELD("email", email, Always),
  VEL_FIELD("role", role, Always),
  VEL_FIELD("status", status, SkipEmpty))

struct Organization {
  std::string id;
  std::string slug;
  std::string name;
  std::optional<std::string> description;
  json::List<OrganizationCredential> credentials;
  json::List<OrganizationMember> memberships;
  json::List<OrganizationInvitation> invitations;
  std::string createdAt;
};
VEL_JSON_FIELDS(Organization,
  VEL_FIELD("id", id, Always),
  VEL_FIELD("slug", slug, Always),
  VEL_FIELD("name", name, Always),
  VEL_FIELD("description", description, Nullable),
  VEL_FIELD("credentials", credentials, SkipEmpty),
  VEL_FIELD("memberships", memberships, SkipEmpty),
  VEL_FIELD("invitations", invitations, SkipEmpty),
  VEL_FIELD("createdAt", createdAt, SkipEmpty))

struct OrganizationCreateRequest {
  std::string name;
  std::optional<std::string> slug;
  std::optional<std::string> description;
};
VEL_JSON_FIELDS(OrganizationCreateRequest,
  VEL_FIELD("name", name, Always),
  VEL_FIELD("slug", slug, Optional),
  VEL_FIELD("description", description, Optional))

struct OrganizationUpdateRequest {
  std::optional<std::string> name;
  std::optional<std::string> description;
};
VEL_JSON_FIELDS(OrganizationUpdateRequest,
  VEL_FIELD("name", name, Optional),
  VEL_FIELD("description", description, Optional))

struct InvitationCreateRequest {
  std::string email;
  std::optional<std::string> role;
};
VEL_JSON_FIELDS(InvitationCreateRequest,
  VEL_FIELD("email", email, Always),
  VEL_FIELD("role", role, Optional))

struct RoleUpdateRequest {
  std::string role;
};
VEL_JSON_FIELDS(RoleUpdateRequest, VEL_FIELD("role", role, Always))

// `sync` is filled from the change answer and never written.
struct OrganizationMutationResult {
  Organization organization;
  std::optional<GitlabSync> sync;
};
VEL_JSON_FIELDS(OrganizationMutationResult, VEL_FIELD("organization", organization, Always))

}  // namespace vel::velapi
