// Projects, their repositories and members, the keystore import and what the
// project clone reads.
// Each record is described once by its field table: the member order is the
// order in which it is written, the rule of each member says when it is left
// out. The codecs are compiled in project_records.cpp.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "json/record.h"
#include "velapi/records_provisioning.h"

namespace vel::velapi {

struct ProjectMember {
  std::string userId;
  std::string accessLevel;
};
VEL_JSON_FIELDS(ProjectMember,
  VEL_FIELD("userId", userId, Always),
  VEL_FIELD("accessLevel", accessLevel, Always))

struct ProjectCredentialRef {
  std::string id;
  std::string name;
  std::string slug;
  std::string type;
};
VEL_JSON_FIELDS(ProjectCredentialRef,
  VEL_FIELD("id", id, Always),
  VEL_FIELD("name", name, SkipEmpty),
  VEL_FIELD("slug", slug, SkipEmpty),
  VEL_FIELD("type", type, SkipEmpty))

struct ProjectMembershipAssignment {
  std::string userId;
  std::string accessLevel;
};
VEL_JSON_FIELDS(ProjectMembershipAssignment,
  VEL_FIELD("userId", userId, Always),
  VEL_FIELD("accessLevel", accessLevel, Always))

struct ProjectRepository {
  VEL_RECORD_MEMBERS(ProjectRepository)

  std::string id;
  std::string type;
  std::string techStack;
  std::string name;
  std::string repositoryName;
  std::string configurationId;
  std::string gitlabPath;
  std::string iosBundleId;
  std::string androidBundleId;
  std::string macosBundleId;
  std::string webProdDomain;
  std::string webUrl;
  std::optional<bool> webEnabled;
  std::optional<bool> iosEnabled;
  std::optional<bool> macosEnabled;
  std::optional<bool> androidEnabled;
  std::optional<bool> windowsEnabled;
  std::optional<bool> linuxEnabled;
  json::List<std::string> redirectDomains;
  std::string backendUrl;
  json::List<std::string> backendAdditionalDomains;
  std::optional<bool> hasDatabase;
  std::optional<bool> smtpEnabled;
  std::optional<bool> whitelabelComponent;
  std::string readAccessScope;
  std::optional<bool> publicS3Release;
  std::optional<bool> macosPublicS3Release;
  std::optional<bool> macosSignWithDeveloperId;
  std::optional<bool> macosPublishToAppStore;
  std::optional<bool> windowsPublicS3Release;
  std::optional<bool> linuxPublicS3Release;
  json::List<std::string> desktopDownloadHomepageIds;
  std::string appStoreCredentialId;
  std::string macosAppStoreCredentialId;
  std::string playStoreCredentialId;
  std::string microsoftStoreCredentialId;
  std::string azureArtifactSigningCredentialId;
  std::string microsoftStoreProductId;
  std::optional<bool> firebaseEnabled;
  std::string googleFirebaseCredentialId;
  std::string firebaseProjectId;
  std::string gcpProjectId;
  std::string firebaseFolderId;
  std::string firebaseBillingAccountId;
  std::optional<bool> sentryEnabled;
  std::string sentryCredentialId;
  std::string sentryProjectSlug;
  std::optional<bool> sentryUseExistingProject;
  std::string androidKeystoreSource;
  std::string androidKeystoreAlias;
  std::string androidKeystoreSha1;
  std::string androidKeystoreSha256;
};
VEL_JSON_FIELDS(ProjectRepository,
  VEL_FIELD("id", id, SkipEmpty),
  VEL_FIELD("type", type, Always),
  VEL_FIELD("techStack", techStack, Always),
  VEL_FIELD("name", name, Always),
  VEL_FIELD("repositoryName", repositoryName, SkipEmpty),
  VEL_FIELD("configurationId", configurationId, SkipEmpty),
  VEL_FIELD("gitlabPath", gitlabPath, SkipEmpty),
  VEL_FIELD("iosBundleId", iosBundleId, SkipEmpty),
  VEL_FIELD("androidBundleId", androidBundleId, SkipEmpty),
  VEL_FIELD("macosBundleId", macosBundleId, SkipEmpty),
  VEL_FIELD("webProdDomain", webProdDomain, SkipEmpty),
  VEL_FIELD("webUrl", webUrl, SkipEmpty),
  VEL_FIELD("webEnabled", webEnabled, Optional),
  VEL_FIELD("iosEnabled", iosEnabled, Optional),
  VEL_FIELD("macosEnabled", macosEnabled, Optional),
  VEL_FIELD("androidEnabled", androidEnabled, Optional),
  VEL_FIELD("windowsEnabled", windowsEnabled, Optional),
  VEL_FIELD("linuxEnabled", linuxEnabled, Optional),
  VEL_FIELD("redirectDomains", redirectDomains, SkipEmpty),
  VEL_FIELD("backendUrl", backendUrl, SkipEmpty),
  VEL_FIELD("backendAdditionalDomains", backendAdditionalDomains, SkipEmpty),
  VEL_FIELD("hasDatabase", hasDatabase, Optional),
  VEL_FIELD("smtpEnabled", smtpEnabled, Optional),
  VEL_FIELD("whitelabelComponent", whitelabelComponent, Optional),
  VEL_FIELD("readAccessScope", readAccessScope, SkipEmpty),
  VEL_FIELD("publicS3Release", publicS3Release, Optional),
  VEL_FIELD("macosPublicS3Release", macosPublicS3Release, Optional),
  VEL_FIELD("macosSignWithDeveloperId", macosSignWithDeveloperId, Optional),
  VEL_FIELD("macosPublishToAppStore", macosPublishToAppStore, Optional),
  VEL_FIELD("windowsPublicS3Release", windowsPublicS3Release, Optional),
  VEL_FIELD("linuxPublicS3Release", linuxPublicS3Release, Optional),
  VEL_FIELD("desktopDownloadHomepageIds", desktopDownloadHomepageIds, SkipEmpty),
  VEL_FIELD("appStoreCredentialId", appStoreCredentialId, SkipEmpty),
  VEL_FIELD("macosAppStoreCredentialId", macosAppStoreCredentialId, SkipEmpty),
  VEL_FIELD("playStoreCredentialId", playStoreCredentialId, SkipEmpty),
  VEL_FIELD("microsoftStoreCredentialId", microsoftStoreCredentialId, SkipEmpty),
  VEL_FIELD("azureArtifactSigningCredentialId", azureArtifactSigningCredentialId, SkipEmpty),
  VEL_FIELD("microsoftStoreProductId", microsoftStoreProductId, SkipEmpty),
  VEL_FIELD("firebaseEnabled", firebaseEnabled, Optional),
  VEL_FIELD("googleFirebaseCredentialId", googleFirebaseCredentialId, SkipEmpty),
  VEL_FIELD("firebaseProjectId", firebaseProjectId, SkipEmpty),
  VEL_FIELD("gcpProjectId", gcpProjectId, SkipEmpty),
  VEL_FIELD("firebaseFolderId", firebaseFolderId, SkipEmpty),
  VEL_FIELD("firebaseBillingAccountId", firebaseBillingAccountId, SkipEmpty),
  VEL_FIELD("sentryEnabled", sentryEnabled, Optional),
  VEL_FIELD("sentryCredentialId", sentryCredentialId, SkipEmpty),
  VEL_FIELD("sentryProjectSlug", sentryProjectSlug, SkipEmpty),
  VEL_FIELD("sentryUseExistingProject", sentryUseExistingProject, Optional),
  VEL_FIELD("androidKeystoreSource", androidKeystoreSource, SkipEmpty),
  VEL_FIELD("androidKeystoreAlias", androidKeystoreAlias, SkipEmpty),
  VEL_FIELD("androidKeystoreSha1", androidKeystoreSha1, SkipEmpty),
  VEL_FIELD("androidKeystoreSha256", androidKeystoreSha256, SkipEmpty))

struct Project {
  VEL_RECORD_MEMBERS(Project)

  std::string id;
  std::string name;
  std::string slug;
  std::optional<std::string> description;
  std::optional<std::string> iconUrl;
  std::optional<std::string> gitlabGroupId;
  std::string gitlabGroupPath;
  std::string hostingMode;
  std::string accessLevel;
  std::string createdAt;
  std::string organizationId;
  std::string organizationName;
  std::string organizationSlug;
  std::string deploymentMode;
  json::Object whitelabelVariantSchema;
  json::List<json::Object> whitelabelVariants;
  json::List<ProjectRepository> repositories;
  json::List<ProjectMember> projectMembers;
  std::optional<std::string> sentryUrl;
  std::optional<std::string> phpmyadminUrl;
  std::optional<bool> useCustomNonProdDomain;
  std::optional<std::string> nonProdBaseDomain;
  std::optional<ProjectCredentialRef> sshCredential;
  std::optional<ProjectCredentialRef> devSshCredential;
  std::optional<ProjectCredentialRef> dynamicSshCredential;
  std::optional<ProjectCredentialRef> smtpCredential;
  std::optional<bool> deferTerraformUserAccess;
};
VEL_JSON_FIELDS(Project,
  VEL_FIELD("id", id, Always),
  VEL_FIELD("name", name, Always),
  VEL_FIELD("slug", slug, Always),
  VEL_FIELD("description", description, Nullable),
  VEL_FIELD("iconUrl", iconUrl, Nullable),
  VEL_FIELD("gitlabGroupId", gitlabGroupId, Nullable),
  VEL_FIELD("gitlabGroupPath", gitlabGroupPath, Always),
  VEL_FIELD("hostingMode", hostingMode, Always),
  VEL_FIELD("accessLevel", accessLevel, SkipEmpty),
  VEL_FIELD("createdAt", createdAt, Always),
  VEL_FIELD("organizationId", organizationId, SkipEmpty),
  VEL_FIELD("organizationName", organizationName, SkipEmpty),
  VEL_FIELD("organizationSlug", organizationSlug, SkipEmpty),
  VEL_FIELD("deploymentMode", deploymentMode, SkipEmpty),
  VEL_FIELD("whitelabelVariantSchema", whitelabelVariantSchema, SkipEmpty),
  VEL_FIELD("whitelabelVariants", whitelabelVariants, SkipEmpty),
  VEL_FIELD("repositories", repositories, SkipEmpty),
  VEL_FIELD("projectMembers", projectMembers, SkipEmpty),
  VEL_FIELD("sentryUrl", sentryUrl, Nullable),
  VEL_FIELD("phpmyadminUrl", phpmyadminUrl, Nullable),
  VEL_FIELD("useCustomNonProdDomain", useCustomNonProdDomain, Optional),
  VEL_FIELD("nonProdBaseDomain", nonProdBaseDomain, Nullable),
  VEL_FIELD("sshCredential", sshCredential, Optional),
  VEL_FIELD("devSshCredential", devSshCredential, Optional),
  VEL_FIELD("dynamicSshCredential", dynamicSshCredential, Optional),
  VEL_FIELD("smtpCredential", smtpCredential, Optional),
  VEL_FIELD("deferTerraformUserAccess", deferTerraformUserAccess, Optional))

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
struct ProjectCreateRequest {
  std::optional<std::string> slug;
  std::string name;
  VEL_JSON_MEMBERS(VEL_PROJECT_REQUEST_SHARED_MEMBERS)
};
VEL_JSON_FIELDS(ProjectCreateRequest,
  VEL_FIELD("slug", slug, Optional),
  VEL_FIELD("name", name, Always)
  VEL_PROJECT_REQUEST_SHARED_MEMBERS(VEL_JSON_LISTED_FIELD))

// Every member may be absent; only the present ones are sent.
struct ProjectUpdateRequest {
  VEL_RECORD_MEMBERS(ProjectUpdateRequest)

  std::optional<std::string> name;
  VEL_JSON_MEMBERS(VEL_PROJECT_REQUEST_SHARED_MEMBERS)
};
VEL_JSON_FIELDS(ProjectUpdateRequest,
  VEL_FIELD("name", name, Optional)
  VEL_PROJECT_REQUEST_SHARED_MEMBERS(VEL_JSON_LISTED_FIELD))

// After CreateProject and UpdateProject `sync` is always present (empty when
// the answer had none).
struct ProjectMutationResult {
  Project project;
  std::optional<GitlabSync> sync;
};
VEL_JSON_FIELDS(ProjectMutationResult, VEL_FIELD("project", project, Always))

struct ImportAndroidKeystoreRequest {
  std::string frontendConfigurationId;
  std::string variantId;
  std::string keystoreBase64;
  std::string keystorePassword;
  std::string keyPassword;
  std::string keyAlias;
};
VEL_JSON_FIELDS(ImportAndroidKeystoreRequest,
  VEL_FIELD("frontendConfigurationId", frontendConfigurationId, Always),
  VEL_FIELD("variantId", variantId, SkipEmpty),
  VEL_FIELD("keystoreBase64", keystoreBase64, Always),
  VEL_FIELD("keystorePassword", keystorePassword, Always),
  VEL_FIELD("keyPassword", keyPassword, SkipEmpty),
  VEL_FIELD("keyAlias", keyAlias, SkipEmpty))

struct AndroidKeystoreStatus {
  std::string source;
  std::optional<std::string> alias;
  std::optional<std::string> sha1;
  std::optional<std::string> sha256;
};
VEL_JSON_FIELDS(AndroidKeystoreStatus,
  VEL_FIELD("source", source, Always),
  VEL_FIELD("alias", alias, Optional),
  VEL_FIELD("sha1", sha1, Optional),
  VEL_FIELD("sha256", sha256, Optional))

struct ProjectCloneRepository {
  std::string name;
  std::string source;
  std::string gitlabPath;
  std::string componentType;
  std::string techStack;
  std::string readAccessScope;

  // The repository's path on GitLab: its own path, else below the group.
  std::string GitlabRepositoryPath(std::string_view groupPath) const;
  bool IsValid() const { return !name.empty(); }
};
VEL_JSON_FIELDS(ProjectCloneRepository,
  VEL_FIELD("name", name, Always),
  VEL_FIELD("source", source, Always),
  VEL_FIELD("gitlabPath", gitlabPath, SkipEmpty),
  VEL_FIELD("componentType", componentType, SkipEmpty),
  VEL_FIELD("techStack", techStack, SkipEmpty),
  VEL_FIELD("readAccessScope", readAccessScope, SkipEmpty))

struct ProjectCloneRepositoriesPayload {
  std::string organizationId;
  std::string projectId;
  std::string gitlabGroupPath;
  json::List<ProjectCloneRepository> repositories;
};
VEL_JSON_FIELDS(ProjectCloneRepositoriesPayload,
  VEL_FIELD("organizationId", organizationId, Always),
  VEL_FIELD("projectId", projectId, Always),
  VEL_FIELD("gitlabGroupPath", gitlabGroupPath, Always),
  VEL_FIELD("repositories", repositories, Always))

struct EnsureNativeAppTokenRequest {
  std::string hostname;
  bool hasLocalToken = false;
};
VEL_JSON_FIELDS(EnsureNativeAppTokenRequest,
  VEL_FIELD("hostname", hostname, Always),
  VEL_FIELD("hasLocalToken", hasLocalToken, Always))

struct EnsureNativeAppTokenResult {
  std::string patName;
  bool patExists = false;
  std::string action;
  std::optional<std::string> token;
};
VEL_JSON_FIELDS(EnsureNativeAppTokenResult,
  VEL_FIELD("patName", patName, Always),
  VEL_FIELD("patExists", patExists, Always),
  VEL_FIELD("action", action, Always),
  VEL_FIELD("token", token, Nullable))

}  // namespace vel::velapi
