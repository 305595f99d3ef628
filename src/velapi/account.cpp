/*
 * Defines the account profile and compliance calls of Client, each a GET whose answer is decoded
 * through fetch.
 */
#include "velapi/records_account.h"

#include "core/strings.h"
#include "json/record_impl.h"
#include "velapi/internal.h"
#include "velapi/path.h"

namespace vel::velapi {

VEL_JSON_CODEC(AccountProfile)
VEL_JSON_CODEC(GitlabPublicConfig)

Result<AccountProfile> Client::GetAccountProfile() const {
  return fetch<AccountProfile>("GET", std::string("/my/account/profile"));
}

Result<json::Object> Client::GetCompliancePack(std::string_view locale) const {
  // A blank or all-space locale adds no query string, because query returns nothing for an empty
  // value.
  return fetch<json::Object>("GET", "/platform/compliance" + query("locale", core::TrimSpace(locale)));
}

Result<json::Object> Client::GetOrganizationCompliance(std::string_view orgId, std::string_view locale) const {
  auto path = BuildPath("/my/organizations/{}/compliance", {{"organization id", orgId}});
  // The locale is appended only to a built path. A BuildPath failure goes on to fetch unchanged.
  if (path) *path += query("locale", core::TrimSpace(locale));
  return fetch<json::Object>("GET", path);
}

}  // namespace vel::velapi
