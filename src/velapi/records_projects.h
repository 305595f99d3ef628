// Projects, their repositories and members, the keystore import and what the
// project clone reads.
// Each record's members are declared once, in a list that the struct and its
// field table both expand (json/record.h): X(type, member, rule), in the order
// they are written, the rule saying when one is left out. The codecs are
// compiled in project_records.cpp.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "json/record.h"
#include "velapi/records_provisioning.h"

namespace vel::velapi {

#define VEL_PROJECT_MEMBER_MEMBERS(X) \
  X(std::string, userId, Always)      \
  X(std::string, accessLevel, Always)
// Read as an entry of Project.projectMembers; ProjectMembershipAssignment below has the same two
// members but is the type sent in requests, so the two can change apart.
struct ProjectMember {
  VEL_JSON_MEMBERS(VEL_PROJECT_MEMBER_MEMBERS)
};
VEL_JSON_RECORD(ProjectMember, VEL_PROJECT_MEMBER_MEMBERS)

#define VEL_PROJECT_CREDENTIAL_REF_MEMBERS(X) \
  X(std::string, id, Always)                  \
  X(std::string, name, SkipEmpty)             \
  X(std::string, slug, SkipEmpty)             \
  X(std::string, type, SkipEmpty)
struct ProjectCredentialRef {
  // Only id is always written; the four credential members of Project hold these, while the
  // requests refer to the same credentials by plain id members such as sshCredentialId.
  VEL_JSON_MEMBERS(VEL_PROJECT_CREDENTIAL_REF_MEMBERS)
};
VEL_JSON_RECORD(ProjectCredentialRef, VEL_PROJECT_CREDENTIAL_REF_MEMBERS)

#define VEL_PROJECT_MEMBERSHIP_ASSIGNMENT_MEMBERS(X) \
  X(std::string, userId, Always)                     \
  X(std::string, accessLevel, Always)
struct ProjectMembershipAssignment {
  // Sent in the memberships list of the create and update requests.
  VEL_JSON_MEMBERS(VEL_PROJECT_MEMBERSHIP_ASSIGNMENT_MEMBERS)
};
VEL_JSON_RECORD(ProjectMembershipAssignment, VEL_PROJECT_MEMBERSHIP_ASSIGNMENT_MEMBERS)

#define VEL_PROJECT_REPOSITORY_MEMBERS(X)                           \
  X(std::string, id, SkipEmpty)                                     \
  X(std::string, type, Always)                                      \
  X(std::string, techStack, Always)                                 \
  X(std::string, name, Always)                                      \
  X(std::string, repositoryName, SkipEmpty)                         \
  X(std::string, configurationId, SkipEmpty)                        \
  X(std::string, gitlabPath, SkipEmpty)                             \
  X(std::string, iosBundleId, SkipEmpty)                            \
  X(std::string, androidBundleId, SkipEmpty)                        \
  X(std::string, macosBundleId, SkipEmpty)                          \
  X(std::string, webProdDomain, SkipEmpty)                          \
  X(std::string, webUrl, SkipEmpty)                                 \
  X(std::optional<bool>, webEnabled, Optional)                      \
  X(std::optional<bool>, iosEnabled, Optional)                      \
  X(std::optional<bool>, macosEnabled, Optional)                    \
  X(std::optional<bool>, androidEnabled, Optional)                  \
  X(std::optional<bool>, windowsEnabled, Optional)                  \
  X(std::optional<bool>, linuxEnabled, Optional)                    \
  X(json::List<std::string>, redirectDomains, SkipEmpty)            \
  X(std::string, backendUrl, SkipEmpty)                             \
  X(json::List<std::string>, backendAdditionalDomains, SkipEmpty)   \
  X(std::optional<bool>, hasDatabase, Optional)                     \
  X(std::optional<bool>, smtpEnabled, Optional)                     \
  X(std::optional<bool>, whitelabelComponent, Optional)             \
  X(std::string, readAccessScope, SkipEmpty)                        \
  X(std::optional<bool>, publicS3Release, Optional)                 \
  X(std::optional<bool>, macosPublicS3Release, Optional)            \
  X(std::optional<bool>, macosSignWithDeveloperId, Optional)        \
  X(std::optional<bool>, macosPublishToAppStore, Optional)          \
  X(std::optional<bool>, windowsPublicS3Release, Optional)          \
  X(std::optional<bool>, linuxPublicS3Release, Optional)            \
  X(json::List<std::string>, desktopDownloadHomepageIds, SkipEmpty) \
  X(std::string, appStoreCredentialId, SkipEmpty)                   \
  X(std::string, macosAppStoreCredentialId, SkipEmpty)              \
  X(std::string, playStoreCredentialId, SkipEmpty)                  \
  X(std::string, microsoftStoreCredentialId, SkipEmpty)             \
  X(std::string, azureArtifactSigningCredentialId, SkipEmpty)       \
  X(std::string, microsoftStoreProductId, SkipEmpty)                \
  X(std::optional<bool>, firebaseEnabled, Optional)                 \
  X(std::string, googleFirebaseCredentialId, SkipEmpty)             \
  X(std::string, firebaseProjectId, SkipEmpty)                      \
  X(std::string, gcpProjectId, SkipEmpty)                           \
  X(std::string, firebaseFolderId, SkipEmpty)                       \
  X(std::string, firebaseBillingAccountId, SkipEmpty)               \
  X(std::optional<bool>, sentryEnabled, Optional)                   \
  X(std::string, sentryCredentialId, SkipEmpty)                     \
  X(std::string, sentryProjectSlug, SkipEmpty)                      \
  X(std::optional<bool>, sentryUseExistingProject, Optional)        \
  X(std::string, androidKeystoreSource, SkipEmpty)                  \
  X(std::string, androidKeystoreAlias, SkipEmpty)                   \
  X(std::string, androidKeystoreSha1, SkipEmpty)                    \
  X(std::string, androidKeystoreSha256, SkipEmpty)
struct ProjectRepository {
  // This record is read inside Project and also sent inside the create and update requests through
  // the shared list, so a change to its member list alters what is sent as well as what is read.
  VEL_RECORD_MEMBERS(ProjectRepository)

  VEL_JSON_MEMBERS(VEL_PROJECT_REPOSITORY_MEMBERS)
};
// The optional flags keep unset apart from false: webEnabled left unset adds no key, while
// webEnabled set to false adds the key with false; the string ids and domains instead treat empty
// as unset, so an empty id and no id encode alike.
VEL_JSON_RECORD(ProjectRepository, VEL_PROJECT_REPOSITORY_MEMBERS)

#define VEL_PROJECT_MEMBERS(X)                                           \
  X(std::string, id, Always)                                             \
  X(std::string, name, Always)                                           \
  X(std::string, slug, Always)                                           \
  X(std::optional<std::string>, description, Nullable)                   \
  X(std::optional<std::string>, iconUrl, Nullable)                       \
  X(std::optional<std::string>, gitlabGroupId, Nullable)                 \
  X(std::string, gitlabGroupPath, Always)                                \
  X(std::string, hostingMode, Always)                                    \
  X(std::string, accessLevel, SkipEmpty)                                 \
  X(std::string, createdAt, Always)                                      \
  X(std::string, organizationId, SkipEmpty)                              \
  X(std::string, organizationName, SkipEmpty)                            \
  X(std::string, organizationSlug, SkipEmpty)                            \
  X(std::string, deploymentMode, SkipEmpty)                              \
  X(json::Object, whitelabelVariantSchema, SkipEmpty)                    \
  X(json::List<json::Object>, whitelabelVariants, SkipEmpty)             \
  X(json::List<ProjectRepository>, repositories, SkipEmpty)              \
  X(json::List<ProjectMember>, projectMembers, SkipEmpty)                \
  X(std::optional<std::string>, sentryUrl, Nullable)                     \
  X(std::optional<std::string>, phpmyadminUrl, Nullable)                 \
  X(std::optional<bool>, useCustomNonProdDomain, Optional)               \
  X(std::optional<std::string>, nonProdBaseDomain, Nullable)             \
  X(std::optional<ProjectCredentialRef>, sshCredential, Optional)        \
  X(std::optional<ProjectCredentialRef>, devSshCredential, Optional)     \
  X(std::optional<ProjectCredentialRef>, dynamicSshCredential, Optional) \
  X(std::optional<ProjectCredentialRef>, smtpCredential, Optional)       \
  X(std::optional<bool>, deferTerraformUserAccess, Optional)
struct Project {
  // Texts that may come as null, such as description, iconUrl and gitlabGroupId, are nullable
  // optionals, while gitlabGroupPath, hostingMode and createdAt are plain texts always written;
  // the four credential references use the Optional rule rather than Nullable.
  VEL_RECORD_MEMBERS(Project)

  VEL_JSON_MEMBERS(VEL_PROJECT_MEMBERS)
};
// whitelabelVariantSchema and whitelabelVariants stay untyped JSON objects, so their inner keys
// have no members in this record.
VEL_JSON_RECORD(Project, VEL_PROJECT_MEMBERS)

// What the text listing of projects shows of each project. A list answer read
// into these decodes the three members and checks every other member of the
// full record against its type while stepping over it, by the same lenient
// rules and in the same order, so it refuses what the full records refuse
// with the same error; the name is the full record's, so the errors read alike.
namespace shown {
// id, name and slug are std::string and Always here, just as in VEL_PROJECT_MEMBERS.
#define VEL_SHOWN_PROJECT_MEMBERS(X) \
  X(std::string, id, Always)         \
  X(std::string, name, Always)       \
  X(std::string, slug, Always)
// Inside namespace shown the bare name Project means this three-member struct, so the full record
// has to be named velapi::Project, as the line after the field table does.
struct Project {
  VEL_JSON_MEMBERS(VEL_SHOWN_PROJECT_MEMBERS)
};
VEL_JSON_RECORD(Project, VEL_SHOWN_PROJECT_MEMBERS)
VEL_JSON_PART_OF(Project, velapi::Project)
}  // namespace shown

// The members that the create and the update request share, in the order
// they are sent, each under its own name: X(type, member, rule).
#define VEL_PROJECT_REQUEST_SHARED_MEMBERS(X)                                \
  X(std::optional<std::string>, description, Optional)                     \
  X(std::optional<std::string>, gitlabGroupId, Optional)                   \
  X(std::optional<std::string>, hostingMode, Optional)                     \
  X(std::optional<std::string>, sshCredentialId, Optional)                 \
  X(std::optional<std::string>, devSshCredentialId, Optional)              \
  X(std::optional<std::string>, dynamicSshCredentialId, Optional)          \
  X(std::optional<std::string>, smtpCredentialId, Optional)                \
  X(std::optional<std::string>, appStoreCredentialId, Optional)            \
  X(std::optional<std::string>, playStoreCredentialId, Optional)           \
  X(std::optional<std::string>, sentryUrl, Optional)                       \
  X(std::optional<std::string>, phpmyadminUrl, Optional)                   \
  X(std::optional<bool>, useCustomNonProdDomain, Optional)                 \
  X(std::optional<std::string>, nonProdBaseDomain, Optional)               \
  X(json::List<ProjectRepository>, repositories, SkipEmpty)                \
  X(json::List<ProjectMembershipAssignment>, memberships, SkipEmpty)       \
  X(std::optional<std::string>, deploymentMode, Optional)                  \
  X(json::Object, whitelabelVariantSchema, SkipEmpty)                      \
  X(json::List<json::Object>, whitelabelVariants, SkipEmpty)

// Also the content of a project file and of the demo template.
#define VEL_PROJECT_CREATE_REQUEST_MEMBERS(X) \
  X(std::optional<std::string>, slug, Optional) \
  X(std::string, name, Always)                  \
  VEL_PROJECT_REQUEST_SHARED_MEMBERS(X)
// The nested shared list expands in place, so the encoded order is slug, name, then the shared
// members as listed, and reordering either list reorders the keys; name is the only Always member,
// so every create body carries it.
struct ProjectCreateRequest {
  VEL_JSON_MEMBERS(VEL_PROJECT_CREATE_REQUEST_MEMBERS)
};
VEL_JSON_RECORD(ProjectCreateRequest, VEL_PROJECT_CREATE_REQUEST_MEMBERS)

// Every member may be absent; only the present ones are sent.
#define VEL_PROJECT_UPDATE_REQUEST_MEMBERS(X) \
  X(std::optional<std::string>, name, Optional) \
  VEL_PROJECT_REQUEST_SHARED_MEMBERS(X)
struct ProjectUpdateRequest {
  // Differs from the create request only in having no slug and an optional name, so any change to
  // the shared list changes both requests alike.
  VEL_RECORD_MEMBERS(ProjectUpdateRequest)

  VEL_JSON_MEMBERS(VEL_PROJECT_UPDATE_REQUEST_MEMBERS)
};
VEL_JSON_RECORD(ProjectUpdateRequest, VEL_PROJECT_UPDATE_REQUEST_MEMBERS)

// After CreateProject and UpdateProject `sync` is always present (empty when
// the answer had none).
#define VEL_PROJECT_MUTATION_RESULT_MEMBERS(X) \
  X(Project, project, Always)
struct ProjectMutationResult {
  // As with the organization result, sync sits outside the list, so the field table built below
  // covers only project.
  VEL_JSON_MEMBERS(VEL_PROJECT_MUTATION_RESULT_MEMBERS)
  std::optional<GitlabSync> sync;
};
VEL_JSON_RECORD(ProjectMutationResult, VEL_PROJECT_MUTATION_RESULT_MEMBERS)

#define VEL_IMPORT_ANDROID_KEYSTORE_REQUEST_MEMBERS(X) \
  X(std::string, frontendConfigurationId, Always)      \
  X(std::string, variantId, SkipEmpty)                 \
  X(std::string, keystoreBase64, Always)               \
  X(std::string, keystorePassword, Always)             \
  X(std::string, keyPassword, SkipEmpty)               \
  X(std::string, keyAlias, SkipEmpty)
struct ImportAndroidKeystoreRequest {
  // frontendConfigurationId, keystoreBase64 and keystorePassword are always written; variantId,
  // keyPassword and keyAlias are dropped when empty.
  VEL_JSON_MEMBERS(VEL_IMPORT_ANDROID_KEYSTORE_REQUEST_MEMBERS)
};
VEL_JSON_RECORD(ImportAndroidKeystoreRequest, VEL_IMPORT_ANDROID_KEYSTORE_REQUEST_MEMBERS)

#define VEL_ANDROID_KEYSTORE_STATUS_MEMBERS(X)    \
  X(std::string, source, Always)                  \
  X(std::optional<std::string>, alias, Optional)  \
  X(std::optional<std::string>, sha1, Optional)   \
  X(std::optional<std::string>, sha256, Optional)
struct AndroidKeystoreStatus {
  // source is always present; alias, sha1 and sha256 are optionals, unlike the androidKeystore
  // members of ProjectRepository, which are plain texts left out when empty.
  VEL_JSON_MEMBERS(VEL_ANDROID_KEYSTORE_STATUS_MEMBERS)
};
VEL_JSON_RECORD(AndroidKeystoreStatus, VEL_ANDROID_KEYSTORE_STATUS_MEMBERS)

#define VEL_PROJECT_CLONE_REPOSITORY_MEMBERS(X) \
  X(std::string, name, Always)                  \
  X(std::string, source, Always)                \
  X(std::string, gitlabPath, SkipEmpty)         \
  X(std::string, componentType, SkipEmpty)      \
  X(std::string, techStack, SkipEmpty)          \
  X(std::string, readAccessScope, SkipEmpty)
struct ProjectCloneRepository {
  // name and source are always written; gitlabPath, componentType, techStack and readAccessScope
  // are left out when empty.
  VEL_JSON_MEMBERS(VEL_PROJECT_CLONE_REPOSITORY_MEMBERS)

  // The repository's path on GitLab: its own path, else below the group.
  std::string GitlabRepositoryPath(std::string_view groupPath) const;
  // Validity needs only a non-empty name: a repository with source and gitlabPath set but an empty
  // name is invalid, and one with only a name is valid.
  bool IsValid() const { return !name.empty(); }
};
// IsValid and GitlabRepositoryPath are ordinary methods outside the list, so they add nothing to
// the field table.
VEL_JSON_RECORD(ProjectCloneRepository, VEL_PROJECT_CLONE_REPOSITORY_MEMBERS)

#define VEL_PROJECT_CLONE_REPOSITORIES_PAYLOAD_MEMBERS(X)     \
  X(std::string, organizationId, Always)                      \
  X(std::string, projectId, Always)                           \
  X(std::string, gitlabGroupPath, Always)                     \
  X(json::List<ProjectCloneRepository>, repositories, Always)
struct ProjectCloneRepositoriesPayload {
  // Every member is Always, so repositories is written even when the list is empty.
  VEL_JSON_MEMBERS(VEL_PROJECT_CLONE_REPOSITORIES_PAYLOAD_MEMBERS)
};
VEL_JSON_RECORD(ProjectCloneRepositoriesPayload, VEL_PROJECT_CLONE_REPOSITORIES_PAYLOAD_MEMBERS)

#define VEL_ENSURE_NATIVE_APP_TOKEN_REQUEST_MEMBERS(X) \
  X(std::string, hostname, Always)                     \
  X(bool, hasLocalToken, Always)
struct EnsureNativeAppTokenRequest {
  // hasLocalToken is a plain bool, so false is written as well as true.
  VEL_JSON_MEMBERS(VEL_ENSURE_NATIVE_APP_TOKEN_REQUEST_MEMBERS)
};
VEL_JSON_RECORD(EnsureNativeAppTokenRequest, VEL_ENSURE_NATIVE_APP_TOKEN_REQUEST_MEMBERS)

#define VEL_ENSURE_NATIVE_APP_TOKEN_RESULT_MEMBERS(X) \
  X(std::string, patName, Always)                     \
  X(bool, patExists, Always)                          \
  X(std::string, action, Always)                      \
  X(std::optional<std::string>, token, Nullable)
struct EnsureNativeAppTokenResult {
  // token is the one nullable member; patName, patExists and action are plain values always
  // written.
  VEL_JSON_MEMBERS(VEL_ENSURE_NATIVE_APP_TOKEN_RESULT_MEMBERS)
};
VEL_JSON_RECORD(EnsureNativeAppTokenResult, VEL_ENSURE_NATIVE_APP_TOKEN_RESULT_MEMBERS)

}  // namespace vel::velapi
