// The signed-in account and GitLab's public addresses.
// Each record is described once by its field table: the member order is the
// order in which it is written, the rule of each member says when it is left
// out. The codecs are compiled in account.cpp.
#pragma once

#include <string>

#include "json/record.h"

namespace vel::velapi {

struct AccountProfile {
  std::string id;
  std::string username;
  std::string email;
  std::string name;
  std::string language;
  bool isSystemAdmin = false;
};
VEL_JSON_FIELDS(AccountProfile,
  VEL_FIELD("id", id, Always),
  VEL_FIELD("username", username, Always),
  VEL_FIELD("email", email, Always),
  VEL_FIELD("name", name, Always),
  VEL_FIELD("language", language, Always),
  VEL_FIELD("is_system_admin", isSystemAdmin, Always))

struct GitlabPublicConfig {
  std::string webOrigin;
  std::string apiBaseUrl;
};
VEL_JSON_FIELDS(GitlabPublicConfig,
  VEL_FIELD("webOrigin", webOrigin, Always),
  VEL_FIELD("apiBaseUrl", apiBaseUrl, Always))

}  // namespace vel::velapi
