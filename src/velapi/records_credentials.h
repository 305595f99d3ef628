// Credentials of an organization; a credential of a server type is a server.
// Each record is described once by its field table: the member order is the
// order in which it is written, the rule of each member says when it is left
// out. The codecs are compiled in credentials.cpp.
#pragma once

#include <optional>
#include <string>

#include "json/record.h"
#include "velapi/records_provisioning.h"

namespace vel::velapi {

struct OrganizationCredential {
  std::string id;
  std::string type;
  std::string slug;
  std::string name;
  std::optional<std::string> description;
  bool monitorEnabled = false;
  json::Object configuration;
};
VEL_JSON_FIELDS(OrganizationCredential,
  VEL_FIELD("id", id, Always),
  VEL_FIELD("type", type, Always),
  VEL_FIELD("slug", slug, Always),
  VEL_FIELD("name", name, Always),
  VEL_FIELD("description", description, Nullable),
  VEL_FIELD("monitorEnabled", monitorEnabled, Always),
  VEL_FIELD("configuration", configuration, SkipEmpty))

struct CredentialCreateRequest {
  std::string type;
  std::string slug;
  std::string name;
  std::optional<std::string> description;
  json::StrMap configuration;
};
VEL_JSON_FIELDS(CredentialCreateRequest,
  VEL_FIELD("type", type, Always),
  VEL_FIELD("slug", slug, Always),
  VEL_FIELD("name", name, Always),
  VEL_FIELD("description", description, Optional),
  VEL_FIELD("configuration", configuration, Always))

struct CredentialUpdateRequest {
  std::optional<std::string> name;
  std::optional<std::string> description;
  json::StrMap configuration;
};
VEL_JSON_FIELDS(CredentialUpdateRequest,
  VEL_FIELD("name", name, Optional),
  VEL_FIELD("description", description, Optional),
  VEL_FIELD("configuration", configuration, SkipEmpty))

struct CredentialMutationResult {
  OrganizationCredential credential;
  std::optional<GitlabSync> sync;
};
VEL_JSON_FIELDS(CredentialMutationResult, VEL_FIELD("credential", credential, Always))

struct SentryProjectSummary {
  std::string slug;
  std::string name;
  std::string platform;
};
VEL_JSON_FIELDS(SentryProjectSummary,
  VEL_FIELD("slug", slug, Always),
  VEL_FIELD("name", name, Always),
  VEL_FIELD("platform", platform, SkipEmpty))

}  // namespace vel::velapi
