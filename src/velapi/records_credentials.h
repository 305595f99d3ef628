// Credentials of an organization; a credential of a server type is a server.
// Each record's members are declared once, in a list that the struct and its
// field table both expand (json/record.h): X(type, member, rule), in the order
// they are written, the rule saying when one is left out. The codecs are
// compiled in credentials.cpp.
#pragma once

#include <optional>
#include <string>

#include "json/record.h"
#include "velapi/records_provisioning.h"

namespace vel::velapi {

#define VEL_ORGANIZATION_CREDENTIAL_MEMBERS(X)         \
  X(std::string, id, Always)                           \
  X(std::string, type, Always)                         \
  X(std::string, slug, Always)                         \
  X(std::string, name, Always)                         \
  X(std::optional<std::string>, description, Nullable) \
  X(bool, monitorEnabled, Always)                      \
  X(json::Object, configuration, SkipEmpty)
struct OrganizationCredential {
  VEL_JSON_MEMBERS(VEL_ORGANIZATION_CREDENTIAL_MEMBERS)
};
VEL_JSON_RECORD(OrganizationCredential, VEL_ORGANIZATION_CREDENTIAL_MEMBERS)

#define VEL_CREDENTIAL_CREATE_REQUEST_MEMBERS(X)       \
  X(std::string, type, Always)                         \
  X(std::string, slug, Always)                         \
  X(std::string, name, Always)                         \
  X(std::optional<std::string>, description, Optional) \
  X(json::StrMap, configuration, Always)
struct CredentialCreateRequest {
  VEL_JSON_MEMBERS(VEL_CREDENTIAL_CREATE_REQUEST_MEMBERS)
};
VEL_JSON_RECORD(CredentialCreateRequest, VEL_CREDENTIAL_CREATE_REQUEST_MEMBERS)

#define VEL_CREDENTIAL_UPDATE_REQUEST_MEMBERS(X)       \
  X(std::optional<std::string>, name, Optional)        \
  X(std::optional<std::string>, description, Optional) \
  X(json::StrMap, configuration, SkipEmpty)
struct CredentialUpdateRequest {
  VEL_JSON_MEMBERS(VEL_CREDENTIAL_UPDATE_REQUEST_MEMBERS)
};
VEL_JSON_RECORD(CredentialUpdateRequest, VEL_CREDENTIAL_UPDATE_REQUEST_MEMBERS)

#define VEL_CREDENTIAL_MUTATION_RESULT_MEMBERS(X) \
  X(OrganizationCredential, credential, Always)
struct CredentialMutationResult {
  VEL_JSON_MEMBERS(VEL_CREDENTIAL_MUTATION_RESULT_MEMBERS)
  std::optional<GitlabSync> sync;
};
VEL_JSON_RECORD(CredentialMutationResult, VEL_CREDENTIAL_MUTATION_RESULT_MEMBERS)

#define VEL_SENTRY_PROJECT_SUMMARY_MEMBERS(X) \
  X(std::string, slug, Always)                \
  X(std::string, name, Always)                \
  X(std::string, platform, SkipEmpty)
struct SentryProjectSummary {
  VEL_JSON_MEMBERS(VEL_SENTRY_PROJECT_SUMMARY_MEMBERS)
};
VEL_JSON_RECORD(SentryProjectSummary, VEL_SENTRY_PROJECT_SUMMARY_MEMBERS)

}  // namespace vel::velapi
