// The project records' codecs and special members, apart from the client's
// operations, which instantiate the reader of the answers.
#include <string>
#include <string_view>

#include "json/record_impl.h"
#include "velapi/records_projects.h"

namespace vel::velapi {

VEL_JSON_CODEC(ProjectMember)
VEL_JSON_CODEC(ProjectCredentialRef)
VEL_JSON_CODEC(ProjectMembershipAssignment)
VEL_JSON_CODEC(ProjectRepository)
VEL_RECORD_MEMBERS_DEFAULTED(ProjectRepository)
VEL_JSON_CODEC(Project)
VEL_RECORD_MEMBERS_DEFAULTED(Project)
namespace shown {
VEL_JSON_CODEC(Project)
}  // namespace shown
VEL_JSON_CODEC(ProjectCreateRequest)
VEL_JSON_CODEC(ProjectUpdateRequest)
VEL_RECORD_MEMBERS_DEFAULTED(ProjectUpdateRequest)
VEL_JSON_CODEC(ProjectMutationResult)
VEL_JSON_CODEC(ImportAndroidKeystoreRequest)
VEL_JSON_CODEC(AndroidKeystoreStatus)
VEL_JSON_CODEC(ProjectCloneRepository)
VEL_JSON_CODEC(ProjectCloneRepositoriesPayload)
VEL_JSON_CODEC(EnsureNativeAppTokenRequest)
VEL_JSON_CODEC(EnsureNativeAppTokenResult)

std::string ProjectCloneRepository::GitlabRepositoryPath(std::string_view groupPath) const {
  if (!gitlabPath.empty()) return gitlabPath;
  if (!groupPath.empty()) return std::string(groupPath) + "/" + name;
  return name;
}

}  // namespace vel::velapi
