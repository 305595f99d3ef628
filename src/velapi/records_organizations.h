// Organizations, their members and invitations.
// Each record's members are declared once, in a list that the struct and its
// field table both expand (json/record.h): X(type, member, rule), in the order
// they are written, the rule saying when one is left out. The codecs are
// compiled in organizations.cpp.
#pragma once

#include <optional>
#include <string>

#include "json/record.h"
#include "velapi/records_credentials.h"
#include "velapi/records_provisioning.h"

namespace vel::velapi {

// Encoding always writes id, userId and role, while an empty email or name is left out, so an
// encoded member has three to five keys.
#define VEL_ORGANIZATION_MEMBER_MEMBERS(X)           \
  X(std::string, id, Always) /* the membership id */ \
  X(std::string, userId, Always)                     \
  X(std::string, role, Always)                       \
  X(std::string, email, SkipEmpty)                   \
  X(std::string, name, SkipEmpty)
// Members come only from the list above, so a new field is one more X line there; the struct
// member and its field-table entry then change together and cannot drift apart.
struct OrganizationMember {
  VEL_JSON_MEMBERS(VEL_ORGANIZATION_MEMBER_MEMBERS)
};
VEL_JSON_RECORD(OrganizationMember, VEL_ORGANIZATION_MEMBER_MEMBERS)

#define VEL_ORGANIZATION_INVITATION_MEMBERS(X) \
  X(std::string, id, Always)                   \
  X(std::string, email, Always)                \
  X(std::string, role, Always)                 \
  X(std::string, status, SkipEmpty)
struct OrganizationInvitation {
  VEL_JSON_MEMBERS(VEL_ORGANIZATION_INVITATION_MEMBERS)
};
VEL_JSON_RECORD(OrganizationInvitation, VEL_ORGANIZATION_INVITATION_MEMBERS)

#define VEL_ORGANIZATION_MEMBERS(X)                             \
  X(std::string, id, Always)                                    \
  X(std::string, slug, Always)                                  \
  X(std::string, name, Always)                                  \
  X(std::optional<std::string>, description, Nullable)          \
  X(json::List<OrganizationCredential>, credentials, SkipEmpty) \
  X(json::List<OrganizationMember>, memberships, SkipEmpty)     \
  X(json::List<OrganizationInvitation>, invitations, SkipEmpty) \
  X(std::string, createdAt, SkipEmpty)
struct Organization {
  // description is an optional text read by the Nullable rule, so no description and an empty one
  // are distinct values; the three lists are left out of the encoding when they hold nothing.
  VEL_JSON_MEMBERS(VEL_ORGANIZATION_MEMBERS)
};
VEL_JSON_RECORD(Organization, VEL_ORGANIZATION_MEMBERS)

#define VEL_ORGANIZATION_CREATE_REQUEST_MEMBERS(X)     \
  X(std::string, name, Always)                         \
  X(std::optional<std::string>, slug, Optional)        \
  X(std::optional<std::string>, description, Optional)
struct OrganizationCreateRequest {
  // Only name is Always; slug and description are left out when not set, and the update request
  // below makes name optional too, so an update may send no key at all.
  VEL_JSON_MEMBERS(VEL_ORGANIZATION_CREATE_REQUEST_MEMBERS)
};
VEL_JSON_RECORD(OrganizationCreateRequest, VEL_ORGANIZATION_CREATE_REQUEST_MEMBERS)

#define VEL_ORGANIZATION_UPDATE_REQUEST_MEMBERS(X)     \
  X(std::optional<std::string>, name, Optional)        \
  X(std::optional<std::string>, description, Optional)
struct OrganizationUpdateRequest {
  VEL_JSON_MEMBERS(VEL_ORGANIZATION_UPDATE_REQUEST_MEMBERS)
};
VEL_JSON_RECORD(OrganizationUpdateRequest, VEL_ORGANIZATION_UPDATE_REQUEST_MEMBERS)

#define VEL_INVITATION_CREATE_REQUEST_MEMBERS(X) \
  X(std::string, email, Always)                  \
  X(std::optional<std::string>, role, Optional)
struct InvitationCreateRequest {
  VEL_JSON_MEMBERS(VEL_INVITATION_CREATE_REQUEST_MEMBERS)
};
VEL_JSON_RECORD(InvitationCreateRequest, VEL_INVITATION_CREATE_REQUEST_MEMBERS)

#define VEL_ROLE_UPDATE_REQUEST_MEMBERS(X) \
  X(std::string, role, Always)
struct RoleUpdateRequest {
  // role is the only member and is written even when empty.
  VEL_JSON_MEMBERS(VEL_ROLE_UPDATE_REQUEST_MEMBERS)
};
VEL_JSON_RECORD(RoleUpdateRequest, VEL_ROLE_UPDATE_REQUEST_MEMBERS)

// `sync` is filled from the change answer and never written.
#define VEL_ORGANIZATION_MUTATION_RESULT_MEMBERS(X) \
  X(Organization, organization, Always)
struct OrganizationMutationResult {
  // sync stands outside the member list, so the field table built below has an entry only for
  // organization and none for sync.
  VEL_JSON_MEMBERS(VEL_ORGANIZATION_MUTATION_RESULT_MEMBERS)
  std::optional<GitlabSync> sync;
};
VEL_JSON_RECORD(OrganizationMutationResult, VEL_ORGANIZATION_MUTATION_RESULT_MEMBERS)

}  // namespace vel::velapi
