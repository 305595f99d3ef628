// The signed-in account and GitLab's public addresses.
// Each record's members are declared once, in a list that the struct and its
// field table both expand (json/record.h): X(type, member, rule), in the order
// they are written, the rule saying when one is left out. The codecs are
// compiled in account.cpp.
#pragma once

#include <string>

#include "json/record.h"

namespace vel::velapi {

#define VEL_ACCOUNT_PROFILE_MEMBERS(X)              \
  X(std::string, id, Always)                        \
  X(std::string, username, Always)                  \
  X(std::string, email, Always)                     \
  X(std::string, name, Always)                      \
  X(std::string, language, Always)                  \
  X(bool, isSystemAdmin, Always, "is_system_admin")
struct AccountProfile {
  VEL_JSON_MEMBERS(VEL_ACCOUNT_PROFILE_MEMBERS)
};
VEL_JSON_RECORD(AccountProfile, VEL_ACCOUNT_PROFILE_MEMBERS)

#define VEL_GITLAB_PUBLIC_CONFIG_MEMBERS(X) \
  X(std::string, webOrigin, Always)         \
  X(std::string, apiBaseUrl, Always)
struct GitlabPublicConfig {
  VEL_JSON_MEMBERS(VEL_GITLAB_PUBLIC_CONFIG_MEMBERS)
};
VEL_JSON_RECORD(GitlabPublicConfig, VEL_GITLAB_PUBLIC_CONFIG_MEMBERS)

}  // namespace vel::velapi
