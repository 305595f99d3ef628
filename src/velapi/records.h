// The records the platform backend sends and receives. Each record is
// described once by its field table; the member order of a table is the order
// in which the record is written, and the rule of each member says when it is
// left out.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"
#include "json/record.h"
#include "json/value.h"

namespace vel::velapi {

// An integer that the backend sends as a number, a numeric text or null.
struct FlexInt {
  // Starts at 0 and is left untouched by null or empty text, so a freshly made record decodes
  // either of them to 0.
  std::int64_t value = 0;
  // There is no separate absent state, so a received 0 and nothing received look the same through
  // this accessor.
  std::int64_t Int64() const { return value; }
  // Compares value only, so 42 decoded from "42" equals 42 decoded from a number.
  friend bool operator==(const FlexInt&, const FlexInt&) = default;
};
// Always writes a JSON number, so an id received as text, e.g. "42", is written back as 42.
json::Value JsonEncode(const FlexInt& v);
// null and the empty text leave the value unchanged.
Result<void> JsonDecode(const json::Value& v, FlexInt& out);

// ---- Account ----

struct AccountProfile {
  std::string id;
  std::string username;
  std::string email;
  std::string name;
  std::string language;
  // Keyed "is_system_admin" in snake case, while the other keys here are single words and the
  // records below use camelCase; the table, not the member name, fixes the key.
  bool isSystemAdmin = false;
};
// All six members are written every time, empty strings and false included.
VEL_JSON_FIELDS(AccountProfile,
  VEL_FIELD("id", id, Always),
  VEL_FIELD("username", username, Always),
  VEL_FIELD("email", email, Always),
  VEL_FIELD("name", name, Always),
  VEL_FIELD("language", language, Always),
  VEL_FIELD("is_system_admin", isSystemAdmin, Always))

// ---- Provisioning ----

// The commit and pipeline that a configuration change started.
struct GitlabSync {
  // branch and commitId are the only plain text members here and are always written.
  std::string branch;
  std::string commitId;
  // Optional, unlike PendingProvision's pipelineId. Absence stays distinct from a present id until
  // PipelineIDValue folds it to 0.
  std::optional<FlexInt> pipelineId;
  std::optional<std::string> pipelineWebUrl;
  std::optional<std::string> pipelineName;
  std::optional<std::string> projectRef;
  std::optional<std::string> filePath;
  // Always written, as an empty list when there are no paths.
  json::List<std::string> filePaths;

  // An absent id gives 0, the same as a present id of 0.
  std::int64_t PipelineIDValue() const { return pipelineId ? pipelineId->Int64() : 0; }
  std::string ProjectRefValue() const { return projectRef.value_or(""); }
};
// The five optional members are all marked Nullable.
VEL_JSON_FIELDS(GitlabSync,
  VEL_FIELD("branch", branch, Always),
  VEL_FIELD("commitId", commitId, Always),
  VEL_FIELD("pipelineId", pipelineId, Nullable),
  VEL_FIELD("pipelineWebUrl", pipelineWebUrl, Nullable),
  VEL_FIELD("pipelineName", pipelineName, Nullable),
  VEL_FIELD("projectRef", projectRef, Nullable),
  VEL_FIELD("filePath", filePath, Nullable),
  VEL_FIELD("filePaths", filePaths, Always))

struct PendingProvision {
  std::string id;
  std::string userId;
  std::optional<std::string> organizationId;
  std::string subject;
  std::string entityId;
  std::string entityLabel;
  std::string uiAnchorId;
  std::optional<std::string> credentialId;
  std::optional<std::string> workspaceId;
  bool serverCredentialDeletion = false;
  // A plain FlexInt here, so null or empty text in the answer leaves it at 0 instead of producing
  // an absent optional as in GitlabSync.
  FlexInt pipelineId;
  std::optional<std::string> pipelineWebUrl;
  // projectRef, pipelineName, branch and commitId are plain strings here, unlike GitlabSync's
  // optional ref and name.
  std::string projectRef;
  std::string pipelineName;
  std::string branch;
  std::string commitId;
  // isEdit and isDeletion are separate flags, each false by default.
  bool isEdit = false;
  bool isDeletion = false;
  // Kept as the received text; nothing here parses it as a time.
  std::string startedAt;
};
// Only the four optional members are Nullable; every plain member, the bools and pipelineId
// included, is always written.
VEL_JSON_FIELDS(PendingProvision,
  VEL_FIELD("id", id, Always),
  VEL_FIELD("userId", userId, Always),
  VEL_FIELD("organizationId", organizationId, Nullable),
  VEL_FIELD("subject", subject, Always),
  VEL_FIELD("entityId", entityId, Always),
  VEL_FIELD("entityLabel", entityLabel, Always),
  VEL_FIELD("uiAnchorId", uiAnchorId, Always),
  VEL_FIELD("credentialId", credentialId, Nullable),
  VEL_FIELD("workspaceId", workspaceId, Nullable),
  VEL_FIELD("serverCredentialDeletion", serverCredentialDeletion, Always),
  VEL_FIELD("pipelineId", pipelineId, Always),
  VEL_FIELD("pipelineWebUrl", pipelineWebUrl, Nullable),
  VEL_FIELD("projectRef", projectRef, Always),
  VEL_FIELD("pipelineName", pipelineName, Always),
  VEL_FIELD("branch", branch, Always),
  VEL_FIELD("commitId", commitId, Always),
  VEL_FIELD("isEdit", isEdit, Always),
  VEL_FIELD("isDeletion", isDeletion, Always),
  VEL_FIELD("startedAt", startedAt, Always))

struct PipelineStatus {
  // Goes through FlexInt, so a number, numeric text or null all decode.
  FlexInt id;
  // Free text; no set of states is checked here.
  std::string status;
  std::string ref;
  std::string sha;
  std::string webUrl;
  std::string createdAt;
  std::string updatedAt;
  // Like createdAt and updatedAt, kept as text and always written, even when empty.
  std::string finishedAt;
};
VEL_JSON_FIELDS(PipelineStatus,
  VEL_FIELD("id", id, Always),
  VEL_FIELD("status", status, Always),
  VEL_FIELD("ref", ref, Always),
  VEL_FIELD("sha", sha, Always),
  VEL_FIELD("webUrl", webUrl, Always),
  VEL_FIELD("createdAt", createdAt, Always),
  VEL_FIELD("updatedAt", updatedAt, Always),
  VEL_FIELD("finishedAt", finishedAt, Always))

// ---- Organizations and credentials ----

struct OrganizationCredential {
  std::string id;
  std::string type;
  std::string slug;
  std::string name;
  // Optional, so a missing description is kept apart from an empty one.
  std::optional<std::string> description;
  bool monitorEnabled = false;
  // A free-form object; nothing in these records checks its keys.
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

struct OrganizationMember {
  std::string id;  // the membership id
  // This is not the membership id: UpdateMemberRole and RemoveMember take the id above, not this
  // one.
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
  // The id that RevokeInvitation takes as invitationId.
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
  // Decoded by ListOrganizations and GetOrganization, and nested in OrganizationMutationResult.
  std::string id;
  std::string slug;
  std::string name;
  std::optional<std::string> description;
  // Credentials, memberships and invitations come embedded in the organization record, and each
  // list is left out of the written form when empty.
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
  // Left out when unset, so CreateOrganization with no slug sends only the name and any
  // description given.
  std::optional<std::string> slug;
  std::optional<std::string> description;
};
VEL_JSON_FIELDS(OrganizationCreateRequest,
  VEL_FIELD("name", name, Always),
  VEL_FIELD("slug", slug, Optional),
  VEL_FIELD("description", description, Optional))

struct OrganizationUpdateRequest {
  // With both unset, UpdateOrganization sends {}. An empty string, unlike nullopt, is sent, so it
  // differs from leaving the member alone.
  std::optional<std::string> name;
  std::optional<std::string> description;
};
VEL_JSON_FIELDS(OrganizationUpdateRequest,
  VEL_FIELD("name", name, Optional),
  VEL_FIELD("description", description, Optional))

struct InvitationCreateRequest {
  std::string email;
  // An unset role is left out of the body; CreateInvitation passes it through unchanged.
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
  // Filled by parseOrganizationMutation from the answer's "organization" member.
  Organization organization;
  std::optional<GitlabSync> sync;
};
VEL_JSON_FIELDS(OrganizationMutationResult, VEL_FIELD("organization", organization, Always))

struct CredentialCreateRequest {
  // type, slug and name are always sent, even when empty.
  std::string type;
  std::string slug;
  std::string name;
  std::optional<std::string> description;
  // Written even when empty, so a new credential always carries a configuration object.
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
  // Left out when empty, so an empty map sends no configuration at all rather than an empty one.
  json::StrMap configuration;
};
VEL_JSON_FIELDS(CredentialUpdateRequest,
  VEL_FIELD("name", name, Optional),
  VEL_FIELD("description", description, Optional),
  VEL_FIELD("configuration", configuration, SkipEmpty))

struct CredentialMutationResult {
  OrganizationCredential credential;
  // Not in the table, so it never appears when the result is written.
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

// ---- Projects ----

struct ProjectMember {
  std::string userId;
  // Same shape and keys as ProjectMembershipAssignment. This one is read from
  // Project.projectMembers; the assignment is sent in create and update requests.
  std::string accessLevel;
};
VEL_JSON_FIELDS(ProjectMember,
  VEL_FIELD("userId", userId, Always),
  VEL_FIELD("accessLevel", accessLevel, Always))

struct ProjectCredentialRef {
  // Only id is always written; name, slug and type are left out when empty.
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
  // Left out when empty, so a repository without an id in a create request is sent without one.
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
  // The platform switches are optional bools. Unset ones are left out, so only switches that were
  // set, true or false, are written.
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
  // Credential references are ids held as plain strings and left out when empty.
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
  // These keystore fields parallel AndroidKeystoreStatus, which ImportAndroidKeystore returns.
  std::string androidKeystoreSource;
  std::string androidKeystoreAlias;
  std::string androidKeystoreSha1;
  std::string androidKeystoreSha256;
};
// Only type, techStack and name are always written; every other member is left out when empty or
// unset.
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
  // Compared exactly, without trimming, by GetProject and ResolveProject.
  std::string id;
  std::string name;
  // Matched by ResolveProject both alone and as the second part of an org/project reference.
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
  // Compared with the first part of an org/project reference. That part must be non-empty, so a
  // project with an empty organizationSlug never matches that form.
  std::string organizationSlug;
  std::string deploymentMode;
  // Free-form objects; nothing in this record checks the variants against the schema.
  json::Object whitelabelVariantSchema;
  json::List<json::Object> whitelabelVariants;
  json::List<ProjectRepository> repositories;
  json::List<ProjectMember> projectMembers;
  std::optional<std::string> sentryUrl;
  std::optional<std::string> phpmyadminUrl;
  std::optional<bool> useCustomNonProdDomain;
  std::optional<std::string> nonProdBaseDomain;
  // The four credential references are optional and left out when unset; when present, each writes
  // at least its id.
  std::optional<ProjectCredentialRef> sshCredential;
  std::optional<ProjectCredentialRef> devSshCredential;
  std::optional<ProjectCredentialRef> dynamicSshCredential;
  std::optional<ProjectCredentialRef> smtpCredential;
  std::optional<bool> deferTerraformUserAccess;
};
// The members always written are id, name, slug, gitlabGroupPath, hostingMode and createdAt; the
// rest are Nullable, Optional or left out when empty.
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

// Also the content of a project file and of the demo template.
struct ProjectCreateRequest {
  // Optional and first in the table, so when set it is written before name.
  std::optional<std::string> slug;
  std::string name;
  std::optional<std::string> description;
  std::optional<std::string> gitlabGroupId;
  std::optional<std::string> hostingMode;
  std::optional<std::string> sshCredentialId;
  std::optional<std::string> devSshCredentialId;
  std::optional<std::string> dynamicSshCredentialId;
  std::optional<std::string> smtpCredentialId;
  std::optional<std::string> appStoreCredentialId;
  std::optional<std::string> playStoreCredentialId;
  std::optional<std::string> sentryUrl;
  std::optional<std::string> phpmyadminUrl;
  std::optional<bool> useCustomNonProdDomain;
  std::optional<std::string> nonProdBaseDomain;
  // Repositories and memberships are left out when empty, so a request naming neither sends
  // neither key.
  json::List<ProjectRepository> repositories;
  json::List<ProjectMembershipAssignment> memberships;
  std::optional<std::string> deploymentMode;
  json::Object whitelabelVariantSchema;
  json::List<json::Object> whitelabelVariants;
};
VEL_JSON_FIELDS(ProjectCreateRequest,
  VEL_FIELD("slug", slug, Optional),
  VEL_FIELD("name", name, Always),
  VEL_FIELD("description", description, Optional),
  VEL_FIELD("gitlabGroupId", gitlabGroupId, Optional),
  VEL_FIELD("hostingMode", hostingMode, Optional),
  VEL_FIELD("sshCredentialId", sshCredentialId, Optional),
  VEL_FIELD("devSshCredentialId", devSshCredentialId, Optional),
  VEL_FIELD("dynamicSshCredentialId", dynamicSshCredentialId, Optional),
  VEL_FIELD("smtpCredentialId", smtpCredentialId, Optional),
  VEL_FIELD("appStoreCredentialId", appStoreCredentialId, Optional),
  VEL_FIELD("playStoreCredentialId", playStoreCredentialId, Optional),
  VEL_FIELD("sentryUrl", sentryUrl, Optional),
  VEL_FIELD("phpmyadminUrl", phpmyadminUrl, Optional),
  VEL_FIELD("useCustomNonProdDomain", useCustomNonProdDomain, Optional),
  VEL_FIELD("nonProdBaseDomain", nonProdBaseDomain, Optional),
  VEL_FIELD("repositories", repositories, SkipEmpty),
  VEL_FIELD("memberships", memberships, SkipEmpty),
  VEL_FIELD("deploymentMode", deploymentMode, Optional),
  VEL_FIELD("whitelabelVariantSchema", whitelabelVariantSchema, SkipEmpty),
  VEL_FIELD("whitelabelVariants", whitelabelVariants, SkipEmpty))

// Every member may be absent; only the present ones are sent.
struct ProjectUpdateRequest {
  // There is no slug member, so an update never sends a slug.
  std::optional<std::string> name;
  std::optional<std::string> description;
  std::optional<std::string> gitlabGroupId;
  std::optional<std::string> hostingMode;
  std::optional<std::string> sshCredentialId;
  std::optional<std::string> devSshCredentialId;
  std::optional<std::string> dynamicSshCredentialId;
  std::optional<std::string> smtpCredentialId;
  std::optional<std::string> appStoreCredentialId;
  std::optional<std::string> playStoreCredentialId;
  std::optional<std::string> sentryUrl;
  std::optional<std::string> phpmyadminUrl;
  std::optional<bool> useCustomNonProdDomain;
  std::optional<std::string> nonProdBaseDomain;
  // Left out when empty, so an update cannot send an empty repository list; an empty list leaves
  // the key out of the body.
  json::List<ProjectRepository> repositories;
  json::List<ProjectMembershipAssignment> memberships;
  std::optional<std::string> deploymentMode;
  json::Object whitelabelVariantSchema;
  json::List<json::Object> whitelabelVariants;
};
VEL_JSON_FIELDS(ProjectUpdateRequest,
  VEL_FIELD("name", name, Optional),
  VEL_FIELD("description", description, Optional),
  VEL_FIELD("gitlabGroupId", gitlabGroupId, Optional),
  VEL_FIELD("hostingMode", hostingMode, Optional),
  VEL_FIELD("sshCredentialId", sshCredentialId, Optional),
  VEL_FIELD("devSshCredentialId", devSshCredentialId, Optional),
  VEL_FIELD("dynamicSshCredentialId", dynamicSshCredentialId, Optional),
  VEL_FIELD("smtpCredentialId", smtpCredentialId, Optional),
  VEL_FIELD("appStoreCredentialId", appStoreCredentialId, Optional),
  VEL_FIELD("playStoreCredentialId", playStoreCredentialId, Optional),
  VEL_FIELD("sentryUrl", sentryUrl, Optional),
  VEL_FIELD("phpmyadminUrl", phpmyadminUrl, Optional),
  VEL_FIELD("useCustomNonProdDomain", useCustomNonProdDomain, Optional),
  VEL_FIELD("nonProdBaseDomain", nonProdBaseDomain, Optional),
  VEL_FIELD("repositories", repositories, SkipEmpty),
  VEL_FIELD("memberships", memberships, SkipEmpty),
  VEL_FIELD("deploymentMode", deploymentMode, Optional),
  VEL_FIELD("whitelabelVariantSchema", whitelabelVariantSchema, SkipEmpty),
  VEL_FIELD("whitelabelVariants", whitelabelVariants, SkipEmpty))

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
  // Sent whole in the body, next to both passwords.
  std::string keystoreBase64;
  std::string keystorePassword;
  // keyPassword and keyAlias are left out when empty, unlike keystorePassword.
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
  // source is always present; alias and the two fingerprints are optional.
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
  // When set, GitlabRepositoryPath returns it unchanged and ignores the group. With it empty, name
  // "web" and group "acme/shop" give "acme/shop/web", and an empty group gives "web".
  std::string gitlabPath;
  std::string componentType;
  std::string techStack;
  std::string readAccessScope;

  // The repository's path on GitLab: its own path, else below the group.
  std::string GitlabRepositoryPath(std::string_view groupPath) const;
  // Only name is checked; source and the other members may be empty.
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
  // All four members are always written.
  std::string organizationId;
  std::string projectId;
  std::string gitlabGroupPath;
  // Always written, as an empty list when there are none.
  json::List<ProjectCloneRepository> repositories;
};
VEL_JSON_FIELDS(ProjectCloneRepositoriesPayload,
  VEL_FIELD("organizationId", organizationId, Always),
  VEL_FIELD("projectId", projectId, Always),
  VEL_FIELD("gitlabGroupPath", gitlabGroupPath, Always),
  VEL_FIELD("repositories", repositories, Always))

struct GitlabPublicConfig {
  std::string webOrigin;
  std::string apiBaseUrl;
};
VEL_JSON_FIELDS(GitlabPublicConfig,
  VEL_FIELD("webOrigin", webOrigin, Always),
  VEL_FIELD("apiBaseUrl", apiBaseUrl, Always))

struct EnsureNativeAppTokenRequest {
  std::string hostname;
  // Always written, false included.
  bool hasLocalToken = false;
};
VEL_JSON_FIELDS(EnsureNativeAppTokenRequest,
  VEL_FIELD("hostname", hostname, Always),
  VEL_FIELD("hasLocalToken", hasLocalToken, Always))

struct EnsureNativeAppTokenResult {
  std::string patName;
  bool patExists = false;
  std::string action;
  // An optional token next to patExists and action; absence is kept apart from an empty token.
  std::optional<std::string> token;
};
VEL_JSON_FIELDS(EnsureNativeAppTokenResult,
  VEL_FIELD("patName", patName, Always),
  VEL_FIELD("patExists", patExists, Always),
  VEL_FIELD("action", action, Always),
  VEL_FIELD("token", token, Nullable))

// ---- Load tests ----

struct K6LoadTestScenario {
  std::string id;
  std::string title;
  std::string file;
  std::string profile;
  // A plain int64, not a FlexInt, so FlexInt's acceptance of numeric text does not apply here.
  std::int64_t defaultVus = 0;
  bool prodAllowed = false;
};
// All six members are always written.
VEL_JSON_FIELDS(K6LoadTestScenario,
  VEL_FIELD("id", id, Always),
  VEL_FIELD("title", title, Always),
  VEL_FIELD("file", file, Always),
  VEL_FIELD("profile", profile, Always),
  VEL_FIELD("defaultVus", defaultVus, Always),
  VEL_FIELD("prodAllowed", prodAllowed, Always))

struct K6LoadTestRun {
  std::string id;
  std::string projectId;
  // A plain int64 defaulting to 0, unlike the FlexInt pipeline ids of the provisioning records.
  std::int64_t pipelineId = 0;
  std::optional<std::string> pipelineWebUrl;
  std::string environment;
  std::optional<std::string> dynamicSlug;
  std::string scenario;
  std::string profile;
  std::string status;
  std::optional<std::int64_t> vus;
  std::optional<std::string> duration;
  // Measurements are optional doubles and counts, each Nullable in the table.
  std::optional<double> p95Ms;
  std::optional<double> httpReqFailedRate;
  std::optional<std::int64_t> httpReqs;
  std::optional<double> requestsPerSecond;
  std::optional<bool> passed;
  std::optional<std::string> errorMessage;
  std::string startedAt;
  std::optional<std::string> finishedAt;
  // reportHtml and summaryJson are the only members marked Optional; the others are Always or
  // Nullable.
  bool hasReport = false;
  std::optional<std::string> reportHtml;
  std::optional<std::string> summaryJson;
};
VEL_JSON_FIELDS(K6LoadTestRun,
  VEL_FIELD("id", id, Always),
  VEL_FIELD("projectId", projectId, Always),
  VEL_FIELD("pipelineId", pipelineId, Always),
  VEL_FIELD("pipelineWebUrl", pipelineWebUrl, Nullable),
  VEL_FIELD("environment", environment, Always),
  VEL_FIELD("dynamicSlug", dynamicSlug, Nullable),
  VEL_FIELD("scenario", scenario, Always),
  VEL_FIELD("profile", profile, Always),
  VEL_FIELD("status", status, Always),
  VEL_FIELD("vus", vus, Nullable),
  VEL_FIELD("duration", duration, Nullable),
  VEL_FIELD("p95Ms", p95Ms, Nullable),
  VEL_FIELD("httpReqFailedRate", httpReqFailedRate, Nullable),
  VEL_FIELD("httpReqs", httpReqs, Nullable),
  VEL_FIELD("requestsPerSecond", requestsPerSecond, Nullable),
  VEL_FIELD("passed", passed, Nullable),
  VEL_FIELD("errorMessage", errorMessage, Nullable),
  VEL_FIELD("startedAt", startedAt, Always),
  VEL_FIELD("finishedAt", finishedAt, Nullable),
  VEL_FIELD("hasReport", hasReport, Always),
  VEL_FIELD("reportHtml", reportHtml, Optional),
  VEL_FIELD("summaryJson", summaryJson, Optional))

struct K6LoadTestsOverview {
  json::List<K6LoadTestScenario> scenarios;
  json::List<K6LoadTestRun> runs;
};
// Both lists are always written, empty ones included.
VEL_JSON_FIELDS(K6LoadTestsOverview,
  VEL_FIELD("scenarios", scenarios, Always),
  VEL_FIELD("runs", runs, Always))

struct StartK6LoadTestRequest {
  // environment is the only member always sent. vus is left out when unset, and the other text
  // members are left out when empty.
  std::string environment;
  std::string scenario;
  std::string profile;
  std::optional<std::int64_t> vus;
  std::string duration;
  std::string dynamicSlug;
  bool confirmProd = false;
};
VEL_JSON_FIELDS(StartK6LoadTestRequest,
  VEL_FIELD("environment", environment, Always),
  VEL_FIELD("scenario", scenario, SkipEmpty),
  VEL_FIELD("profile", profile, SkipEmpty),
  VEL_FIELD("vus", vus, Optional),
  VEL_FIELD("duration", duration, SkipEmpty),
  VEL_FIELD("dynamicSlug", dynamicSlug, SkipEmpty),
  VEL_FIELD("confirmProd", confirmProd, SkipEmpty))

// ---- Workspaces ----

struct Workspace {
  std::string id;
  std::string slug;
  std::string name;
  // Optional here, but a plain string on Computer.
  std::optional<std::string> randomHostname;
  std::string flavor;
  std::string scope;
  std::optional<std::string> description;
  // A single projectId and the projectIds list are both kept, and both are always written.
  std::string projectId;
  std::string projectSlug;
  std::string projectName;
  json::List<std::string> projectIds;
  std::string userId;
  std::string assigneeName;
  std::string assigneeEmail;
  std::string assigneeUsername;
  std::optional<std::string> accessHostname;
  std::optional<std::string> workspaceStartUrl;
  std::optional<std::string> remoteDevelopmentUrl;
  // An optional port, so absence stays distinct from 0.
  std::optional<std::int64_t> desktopPort;
  bool vmStarted = false;
  // A plain bool here, but optional in WorkspaceConnection.
  bool agentHealthy = false;
  std::string createdAt;
  std::string organizationId;
  std::string organizationName;
  std::string organizationSlug;
};
// organizationId, organizationName and organizationSlug are left out when empty, as in Project;
// every other member is Always or Nullable.
VEL_JSON_FIELDS(Workspace,
  VEL_FIELD("id", id, Always),
  VEL_FIELD("slug", slug, Always),
  VEL_FIELD("name", name, Always),
  VEL_FIELD("randomHostname", randomHostname, Nullable),
  VEL_FIELD("flavor", flavor, Always),
  VEL_FIELD("scope", scope, Always),
  VEL_FIELD("description", description, Nullable),
  VEL_FIELD("projectId", projectId, Always),
  VEL_FIELD("projectSlug", projectSlug, Always),
  VEL_FIELD("projectName", projectName, Always),
  VEL_FIELD("projectIds", projectIds, Always),
  VEL_FIELD("userId", userId, Always),
  VEL_FIELD("assigneeName", assigneeName, Always),
  VEL_FIELD("assigneeEmail", assigneeEmail, Always),
  VEL_FIELD("assigneeUsername", assigneeUsername, Always),
  VEL_FIELD("accessHostname", accessHostname, Nullable),
  VEL_FIELD("workspaceStartUrl", workspaceStartUrl, Nullable),
  VEL_FIELD("remoteDevelopmentUrl", remoteDevelopmentUrl, Nullable),
  VEL_FIELD("desktopPort", desktopPort, Nullable),
  VEL_FIELD("vmStarted", vmStarted, Always),
  VEL_FIELD("agentHealthy", agentHealthy, Always),
  VEL_FIELD("createdAt", createdAt, Always),
  VEL_FIELD("organizationId", organizationId, SkipEmpty),
  VEL_FIELD("organizationName", organizationName, SkipEmpty),
  VEL_FIELD("organizationSlug", organizationSlug, SkipEmpty))

struct WorkspaceConnection {
  std::string workspaceId;
  std::string slug;
  std::string name;
  std::string flavor;
  std::string scope;
  std::string protocol;
  std::optional<std::string> hostname;
  // A plain int64 defaulting to 0, unlike Workspace's optional desktopPort.
  std::int64_t port = 0;
  bool ready = false;
  std::string clientHint;
  std::optional<std::string> rdpUsername;
  std::optional<std::string> rdpPassword;
  std::optional<std::string> rdpUrl;
  std::optional<std::string> codeServerUrl;
  std::optional<std::string> workspaceStartUrl;
  std::optional<std::string> remoteDevelopmentUrl;
  std::optional<bool> agentHealthy;
};
// Only the optional members are Nullable; every plain member, port and ready included, is always
// written.
VEL_JSON_FIELDS(WorkspaceConnection,
  VEL_FIELD("workspaceId", workspaceId, Always),
  VEL_FIELD("slug", slug, Always),
  VEL_FIELD("name", name, Always),
  VEL_FIELD("flavor", flavor, Always),
  VEL_FIELD("scope", scope, Always),
  VEL_FIELD("protocol", protocol, Always),
  VEL_FIELD("hostname", hostname, Nullable),
  VEL_FIELD("port", port, Always),
  VEL_FIELD("ready", ready, Always),
  VEL_FIELD("clientHint", clientHint, Always),
  VEL_FIELD("rdpUsername", rdpUsername, Nullable),
  VEL_FIELD("rdpPassword", rdpPassword, Nullable),
  VEL_FIELD("rdpUrl", rdpUrl, Nullable),
  VEL_FIELD("codeServerUrl", codeServerUrl, Nullable),
  VEL_FIELD("workspaceStartUrl", workspaceStartUrl, Nullable),
  VEL_FIELD("remoteDevelopmentUrl", remoteDevelopmentUrl, Nullable),
  VEL_FIELD("agentHealthy", agentHealthy, Nullable))

struct WorkspaceCreateRequest {
  // An optional projectId sits next to projectIds, which is left out when empty.
  std::optional<std::string> projectId;
  // userId and flavor are the only members always sent.
  std::string userId;
  std::string flavor;
  std::optional<std::string> scope;
  json::List<std::string> projectIds;
  std::optional<std::string> description;
};
VEL_JSON_FIELDS(WorkspaceCreateRequest,
  VEL_FIELD("projectId", projectId, Optional),
  VEL_FIELD("userId", userId, Always),
  VEL_FIELD("flavor", flavor, Always),
  VEL_FIELD("scope", scope, Optional),
  VEL_FIELD("projectIds", projectIds, SkipEmpty),
  VEL_FIELD("description", description, Optional))

struct WorkspaceUpdateRequest {
  // Each member is left out when unset, so only set members are sent; with none set the body is
  // {}.
  std::optional<std::string> userId;
  std::optional<std::string> name;
  std::optional<std::string> description;
  std::optional<std::string> accessHostname;
  std::optional<std::int64_t> desktopPort;
  std::optional<bool> vmStarted;
};
VEL_JSON_FIELDS(WorkspaceUpdateRequest,
  VEL_FIELD("userId", userId, Optional),
  VEL_FIELD("name", name, Optional),
  VEL_FIELD("description", description, Optional),
  VEL_FIELD("accessHostname", accessHostname, Optional),
  VEL_FIELD("desktopPort", desktopPort, Optional),
  VEL_FIELD("vmStarted", vmStarted, Optional))

// After CreateWorkspace and UpdateWorkspace `sync` is always present.
struct WorkspaceMutationResult {
  Workspace workspace;
  std::optional<GitlabSync> sync;
};
VEL_JSON_FIELDS(WorkspaceMutationResult, VEL_FIELD("workspace", workspace, Always))

// ---- Developer computers ----

struct Computer {
  std::string id;
  std::string organizationId;
  std::string userId;
  std::string deviceId;
  std::string randomHostname;
  std::string displayName;
  std::string publicHostname;
  std::string overviewUrl;
  std::optional<std::string> tailscaleIp;
  bool remoteDevEnabled = false;
  std::optional<std::string> platformAppVersion;
  std::optional<std::string> operatingSystem;
  bool agentHealthy = false;
  std::optional<std::string> agentLastSeenAt;
  std::string assigneeName;
  std::string assigneeEmail;
  std::string assigneeUsername;
  bool canAccess = false;
  std::string createdAt;
};
// The four optional members are Nullable; all others are Always.
VEL_JSON_FIELDS(Computer,
  VEL_FIELD("id", id, Always),
  VEL_FIELD("organizationId", organizationId, Always),
  VEL_FIELD("userId", userId, Always),
  VEL_FIELD("deviceId", deviceId, Always),
  VEL_FIELD("randomHostname", randomHostname, Always),
  VEL_FIELD("displayName", displayName, Always),
  VEL_FIELD("publicHostname", publicHostname, Always),
  VEL_FIELD("overviewUrl", overviewUrl, Always),
  VEL_FIELD("tailscaleIp", tailscaleIp, Nullable),
  VEL_FIELD("remoteDevEnabled", remoteDevEnabled, Always),
  VEL_FIELD("platformAppVersion", platformAppVersion, Nullable),
  VEL_FIELD("operatingSystem", operatingSystem, Nullable),
  VEL_FIELD("agentHealthy", agentHealthy, Always),
  VEL_FIELD("agentLastSeenAt", agentLastSeenAt, Nullable),
  VEL_FIELD("assigneeName", assigneeName, Always),
  VEL_FIELD("assigneeEmail", assigneeEmail, Always),
  VEL_FIELD("assigneeUsername", assigneeUsername, Always),
  VEL_FIELD("canAccess", canAccess, Always),
  VEL_FIELD("createdAt", createdAt, Always))

struct ComputerUpdateRequest {
  // With both unset, the body is {}; only set members are written.
  std::optional<std::string> displayName;
  std::optional<bool> remoteDevEnabled;
};
VEL_JSON_FIELDS(ComputerUpdateRequest,
  VEL_FIELD("displayName", displayName, Optional),
  VEL_FIELD("remoteDevEnabled", remoteDevEnabled, Optional))

}  // namespace vel::velapi
