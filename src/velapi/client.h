// The platform API client: every request to the backend goes through one
// core request with the bearer token, a JSON body, one refresh and repetition
// after a 401, and APIError for a failed status. One method per operation.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "auth/session.h"
#include "core/error.h"
#include "json/record.h"
#include "json/value.h"

namespace vel::velapi {

// The records are declared by domain in velapi/records_*.h; a caller includes
// the ones it reads.
struct AccountProfile;
struct AndroidKeystoreStatus;
struct Computer;
struct ComputerUpdateRequest;
struct CredentialMutationResult;
struct CredentialUpdateRequest;
struct EnsureNativeAppTokenResult;
struct GitlabPublicConfig;
struct GitlabSync;
struct K6LoadTestRun;
struct K6LoadTestsOverview;
struct Organization;
struct OrganizationCredential;
struct OrganizationInvitation;
struct OrganizationMutationResult;
struct PendingProvision;
struct PipelineStatus;
struct Project;
struct ProjectCloneRepositoriesPayload;
struct ProjectCreateRequest;
struct ProjectMutationResult;
struct ProjectUpdateRequest;
struct SentryProjectSummary;
struct StartK6LoadTestRequest;
struct Workspace;
struct WorkspaceConnection;
struct WorkspaceMutationResult;
struct WorkspaceUpdateRequest;
namespace shown {
struct Computer;
struct Project;
struct Workspace;
}  // namespace shown

// Identity code of the error of a failed backend call.
inline constexpr std::string_view kAPIErrorCode = "velapi.api_error";

// A failed backend call: the status and the answer body with white space
// trimmed. As an error its text is "platform API HTTP %d: %s" with the body as
// core::ShownBody shows it (a long one cut), its status the HTTP status and
// its detail the whole body.
struct APIError {
  int statusCode = 0;
  std::string body;

  Error AsError() const;
};
// The APIError in err's chain, if any.
std::optional<APIError> AsAPIError(const Error& err);

// Server credential types, compared exactly.
bool IsServerCredentialType(std::string_view type);

class Client {
 public:
  // The client works on the caller's record: a refresh changes it in place
  // and writes the new pair to the session's store. Every request, a token
  // refresh's included, goes through the session's transport (copies of the
  // client share it); its clock says when the token is due.
  Client(std::shared_ptr<auth::StoredCredentials> creds, auth::SessionDeps session);
  const std::shared_ptr<auth::StoredCredentials>& Credentials() const { return creds_; }
  const auth::SessionDeps& Session() const { return session_; }

  // GitLab's addresses; the one backend call without a token.
  Result<GitlabPublicConfig> GetGitlabPublicConfig() const;

  // Account and compliance.
  Result<AccountProfile> GetAccountProfile() const;
  Result<json::Object> GetCompliancePack(std::string_view locale) const;
  Result<json::Object> GetOrganizationCompliance(std::string_view orgId, std::string_view locale) const;

  // Developer computers of the current organization.
  Result<json::List<Computer>> ListComputers() const;
  // ListComputers with only the members the text listing shows.
  Result<json::List<shown::Computer>> ListShownComputers() const;
  Result<Computer> GetComputer(std::string_view id) const;
  Result<Computer> UpdateComputer(std::string_view id, const ComputerUpdateRequest& request) const;
  Result<void> DeleteComputer(std::string_view id) const;

  // Credentials and servers.
  Result<CredentialMutationResult> CreateCredential(std::string_view orgId, std::string_view type,
                                                    std::string_view slug, std::string_view name,
                                                    std::optional<std::string> description,
                                                    json::StrMap configuration) const;
  Result<CredentialMutationResult> UpdateCredential(std::string_view orgId, std::string_view credentialId,
                                                    const CredentialUpdateRequest& request) const;
  Result<CredentialMutationResult> SetCredentialMonitoring(std::string_view orgId, std::string_view credentialId,
                                                           bool enabled) const;
  Result<std::optional<GitlabSync>> DeleteCredential(std::string_view orgId, std::string_view credentialId) const;
  Result<json::Object> GetCredentialMonitoringStats(std::string_view orgId, std::string_view credentialId) const;
  Result<CredentialMutationResult> RotateManagedServerRootPassword(std::string_view orgId,
                                                                   std::string_view credentialId) const;
  Result<CredentialMutationResult> RotateHetznerServerRootPassword(std::string_view orgId,
                                                                   std::string_view credentialId) const;
  Result<json::List<SentryProjectSummary>> ListSentryProjects(std::string_view orgId,
                                                              std::string_view credentialId) const;
  Result<json::List<OrganizationCredential>> ListServers(std::string_view orgId) const;
  Result<OrganizationCredential> GetServer(std::string_view orgId, std::string_view serverId) const;

  // Organizations, members and invitations.
  Result<json::List<Organization>> ListOrganizations() const;
  Result<Organization> GetOrganization(std::string_view orgId) const;
  Result<OrganizationMutationResult> CreateOrganization(std::string_view name, std::optional<std::string> slug,
                                                        std::optional<std::string> description) const;
  Result<OrganizationMutationResult> UpdateOrganization(std::string_view orgId, std::optional<std::string> name,
                                                        std::optional<std::string> description) const;
  Result<std::optional<GitlabSync>> DeleteOrganization(std::string_view orgId) const;
  Result<OrganizationInvitation> CreateInvitation(std::string_view orgId, std::string_view email,
                                                  std::optional<std::string> role) const;
  Result<void> RevokeInvitation(std::string_view orgId, std::string_view invitationId) const;
  Result<void> UpdateMemberRole(std::string_view orgId, std::string_view membershipId, std::string_view role) const;
  Result<void> RemoveMember(std::string_view orgId, std::string_view membershipId) const;

  // Projects.
  Result<json::List<Project>> ListProjects() const;
  Result<json::List<Project>> ListOrganizationProjects() const;
  // ListProjects for long lists, each project handed to `each` and none
  // kept. Without restart the answer is read whole first and the projects
  // follow only when it reads without error. With restart they come as they
  // are read, and after restart() again from the first (the answer is then
  // read the general way): the caller holds what it makes until the result.
  // True for a list, false for an absent one (null or an empty answer).
  Result<bool> EachProject(const std::function<void(Project&)>& each,
                           const std::function<void()>& restart = nullptr) const;
  // EachProject with only the members the text listing shows; with restart,
  // the answer is read as it arrives and never held whole.
  Result<bool> EachShownProject(const std::function<void(shown::Project&)>& each,
                                const std::function<void()>& restart = nullptr) const;
  // By exact id in the current organization, or in the full list when that listing fails.
  Result<Project> GetProject(std::string_view id) const;
  // A project id, a slug, or "org/project" as a user typed it.
  Result<Project> ResolveProject(std::string_view ref) const;
  Result<ProjectMutationResult> CreateProject(const ProjectCreateRequest& request) const;
  Result<ProjectMutationResult> UpdateProject(std::string_view projectId, const ProjectUpdateRequest& request) const;
  Result<std::optional<GitlabSync>> DeleteProject(std::string_view projectId) const;
  Result<AndroidKeystoreStatus> ImportAndroidKeystore(std::string_view projectId,
                                                      std::string_view frontendConfigurationId,
                                                      std::string_view variantId, std::string_view keystoreBase64,
                                                      std::string_view keystorePassword,
                                                      std::string_view keyPassword, std::string_view keyAlias) const;
  Result<ProjectCloneRepositoriesPayload> GetProjectCloneRepositories(std::string_view projectId) const;
  Result<EnsureNativeAppTokenResult> EnsureNativeAppGitToken(std::string_view hostname, bool hasLocalToken) const;

  // Load tests. vus is sent only when it is above 0, confirmProd only when true.
  Result<K6LoadTestsOverview> ListProjectLoadTests(std::string_view projectId) const;
  Result<K6LoadTestRun> StartProjectLoadTest(std::string_view projectId, const StartK6LoadTestRequest& request) const;
  // The request from its values, vus left out unless above 0.
  Result<K6LoadTestRun> StartProjectLoadTest(std::string_view projectId, std::string_view environment,
                                             std::string_view scenario, std::string_view profile,
                                             std::int64_t vus, std::string_view duration,
                                             std::string_view dynamicSlug, bool confirmProd) const;
  Result<K6LoadTestRun> GetProjectLoadTest(std::string_view projectId, std::string_view runId) const;
  Result<K6LoadTestRun> GetProjectLoadTestReport(std::string_view projectId, std::string_view runId) const;
  Result<void> DeleteProjectLoadTest(std::string_view projectId, std::string_view runId) const;

  // Provisioning.
  Result<GitlabSync> GetProjectLastSync(std::string_view projectId) const;
  Result<json::List<PendingProvision>> ListPendingProvisions() const;
  Result<PipelineStatus> GetPipelineStatus(std::int64_t pipelineId, std::string_view projectRef) const;

  // Workspaces.
  Result<json::List<Workspace>> ListWorkspaces() const;
  // ListWorkspaces with only the members the text listing shows.
  Result<json::List<shown::Workspace>> ListShownWorkspaces() const;
  Result<Workspace> GetWorkspace(std::string_view id) const;
  Result<WorkspaceConnection> GetWorkspaceConnection(std::string_view id) const;
  Result<WorkspaceMutationResult> CreateWorkspace(std::optional<std::string> projectId, std::string_view userId,
                                                  std::string_view flavor, std::optional<std::string> scope,
                                                  json::List<std::string> projectIds,
                                                  std::optional<std::string> description) const;
  Result<WorkspaceMutationResult> UpdateWorkspace(std::string_view workspaceId,
                                                  const WorkspaceUpdateRequest& request) const;
  Result<std::optional<GitlabSync>> DeleteWorkspace(std::string_view workspaceId) const;

 private:
  // The core request: sends body (when given) as JSON and returns the raw
  // answer body of a status below 400.
  Result<std::string> doRequest(std::string_view method, std::string_view path, const json::Value* body) const;
  // doRequest for a body too large to hold: that of a status below 400 goes
  // to feed as it arrives.
  Result<void> doStreamed(std::string_view method, std::string_view path,
                          const std::function<void(std::string_view)>& feed) const;
  // The request, then the answer decoded as T (the empty T for an empty answer).
  template <class T>
  Result<T> fetch(std::string_view method, const Result<std::string>& path, const json::Value* body = nullptr) const;
  // The request with the answer not read.
  Result<void> send(std::string_view method, const Result<std::string>& path, const json::Value* body = nullptr) const;
  // A change of a credential or an organization: the answer read as a generic
  // object (empty for an empty body) and handed to parse with fallbackId.
  template <class R>
  Result<R> change(std::string_view method, const Result<std::string>& path, const json::Value& body,
                   Result<R> (*parse)(const json::Value&, std::string_view), std::string_view fallbackId) const;
  // "/my/organizations/<organization id of the record>/<suffix>".
  Result<std::string> organizationPath(std::string_view suffix) const;

  std::shared_ptr<auth::StoredCredentials> creds_;
  auth::SessionDeps session_;
};

Client NewClient(std::shared_ptr<auth::StoredCredentials> creds, auth::SessionDeps session);

// Decoding of the answers to creating or changing a credential or an
// organization: the record under `credential` / `organization` or the whole
// answer, its `sync` when readable, and fallbackId for an empty id.
Result<CredentialMutationResult> parseCredentialMutation(const json::Value& answer, std::string_view fallbackId);
Result<OrganizationMutationResult> parseOrganizationMutation(const json::Value& answer, std::string_view fallbackId);

}  // namespace vel::velapi
