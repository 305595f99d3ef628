// One method per backend operation, plus the look-ups composed from them.
#include <string>
#include <utility>

#include "auth/credentials.h"
#include "core/format.h"
#include "core/strings.h"
#include "httpclient/httpclient.h"
#include "velapi/client.h"
#include "velapi/path.h"

namespace vel::velapi {
namespace {

// Answer envelopes: read only to unwrap the record, never written.
struct ComputersEnvelope {
  // The list held under `computers` in the listing answer, moved out by ListComputers.
  json::List<Computer> computers;
};
VEL_JSON_FIELDS(ComputersEnvelope, VEL_FIELD("computers", computers, Always))

struct ComputerEnvelope {
  // The record held under `computer` in an update answer.
  Computer computer;
};
VEL_JSON_FIELDS(ComputerEnvelope, VEL_FIELD("computer", computer, Always))

struct ComputerDeletionEnvelope {
  // DeleteComputer only needs the answer to decode into this envelope, and it returns nothing from
  // it.
  bool ok = false;
};
VEL_JSON_FIELDS(ComputerDeletionEnvelope, VEL_FIELD("ok", ok, Always))

struct SentryProjectsEnvelope {
  // The list held under `projects`, moved out by ListSentryProjects.
  json::List<SentryProjectSummary> projects;
};
VEL_JSON_FIELDS(SentryProjectsEnvelope, VEL_FIELD("projects", projects, Always))

struct LoadTestReportEnvelope {
  // A report answer counts as wrapped only when this run has a non-empty id; otherwise the body is
  // read again as a bare run.
  K6LoadTestRun run;
};
VEL_JSON_FIELDS(LoadTestReportEnvelope, VEL_FIELD("run", run, Always))

struct ProjectEnvelope {
  Project project;
  // Here sync is a plain GitlabSync marked Always, unlike the optional sync of the deletion
  // answer; project and sync are moved together into ProjectMutationResult.
  GitlabSync sync;
};
VEL_JSON_FIELDS(ProjectEnvelope, VEL_FIELD("project", project, Always), VEL_FIELD("sync", sync, Always))

struct WorkspaceEnvelope {
  Workspace workspace;
  // Workspace and sync come from one create or update answer and are moved together into
  // WorkspaceMutationResult.
  GitlabSync sync;
};
VEL_JSON_FIELDS(WorkspaceEnvelope, VEL_FIELD("workspace", workspace, Always), VEL_FIELD("sync", sync, Always))

struct DeletionEnvelope {
  // The flag and the ids are decoded along with the answer, but none of the deletion methods below
  // returns them.
  bool deleted = false;
  std::string organizationId;
  std::string projectId;
  std::string workspaceId;
  std::string credentialId;
  // This is the only member marked Nullable, and it is the only part that the four deletion
  // methods returning a sync pass on to their callers.
  std::optional<GitlabSync> sync;
};
VEL_JSON_FIELDS(DeletionEnvelope,
  VEL_FIELD("deleted", deleted, Always),
  VEL_FIELD("organizationId", organizationId, Always),
  VEL_FIELD("projectId", projectId, Always),
  VEL_FIELD("workspaceId", workspaceId, Always),
  VEL_FIELD("credentialId", credentialId, Always),
  VEL_FIELD("sync", sync, Nullable))

// "?<name>=<value>" as a query component, or nothing for an empty value.
std::string query(std::string_view name, std::string_view value) {
  // An empty value yields an empty string, so callers can always append the result; for example,
  // locale "" leaves the bare path and locale "de" adds "?locale=de".
  if (value.empty()) return {};
  // Only the value is escaped, and the name goes in as given, so a name must already be fit for a
  // query.
  return "?" + std::string(name) + "=" + httpclient::QueryEscape(value);
}

// Returns the first item for which match holds. A failed list passes its error through, and when
// nothing matches it fails with an error naming `what` and `key`.
template <class T>
Result<T> firstWhere(Result<json::List<T>> list, auto&& match, std::string_view what, std::string_view key) {
  if (!list) return std::unexpected(list.error());
  for (T& item : *list) {
    // The item can be moved out because the list is a by-value parameter owned by this call.
    if (match(item)) return std::move(item);
  }
  return Fail(Sprintf("%s %q not found", what, key));
}

}  // namespace

// Shared by every record-returning operation. A path error stops the call before any request and a
// transport error passes through. An empty body gives a default-built T, and any other body is
// decoded as T.
template <class T>
Result<T> Client::fetch(std::string_view method, const Result<std::string>& path, const json::Value* body) const {
  if (!path) return std::unexpected(path.error());
  auto raw = doRequest(method, *path, body);
  if (!raw) return std::unexpected(raw.error());
  // An empty body counts as success, not as a decoding error; for example,
  // fetch<ComputerDeletionEnvelope> on an empty answer yields ok == false, and DeleteComputer
  // still succeeds.
  if (raw->empty()) return T{};
  return json::Unmarshal<T>(*raw);
}

// For operations whose answer is not needed: only path and transport errors fail, and any body,
// empty or not, is dropped unread.
Result<void> Client::send(std::string_view method, const Result<std::string>& path, const json::Value* body) const {
  if (!path) return std::unexpected(path.error());
  auto raw = doRequest(method, *path, body);
  if (!raw) return std::unexpected(raw.error());
  return {};
}

// Parses the answer and hands it, with fallbackId, to the per-record parse function, which builds
// the result.
template <class R>
Result<R> Client::change(std::string_view method, const Result<std::string>& path, const json::Value& body,
                         Result<R> (*parse)(const json::Value&, std::string_view),
                         std::string_view fallbackId) const {
  if (!path) return std::unexpected(path.error());
  auto raw = doRequest(method, *path, &body);
  if (!raw) return std::unexpected(raw.error());
  // An empty body is handed to parse as an empty object, so parse still runs and the result
  // depends only on that empty object and the fallback id.
  if (raw->empty()) return parse(json::Value::Object(), fallbackId);
  auto answer = json::Parse(*raw);
  // A body that is not JSON fails here with the parser's error, and parse never sees it.
  if (!answer) return std::unexpected(answer.error());
  return parse(*answer, fallbackId);
}

// ---- Account and compliance ----

Result<AccountProfile> Client::GetAccountProfile() const {
  // The path is a fixed literal, wrapped in std::string to bind to fetch's Result<std::string>
  // parameter.
  return fetch<AccountProfile>("GET", std::string("/my/account/profile"));
}

Result<json::Object> Client::GetCompliancePack(std::string_view locale) const {
  // The locale is trimmed first, so a locale of only spaces adds no query.
  return fetch<json::Object>("GET", "/platform/compliance" + query("locale", core::TrimSpace(locale)));
}

Result<json::Object> Client::GetOrganizationCompliance(std::string_view orgId, std::string_view locale) const {
  auto path = BuildPath("/my/organizations/{}/compliance", {{"organization id", orgId}});
  // The query is appended only when the path was built; a path error is left for fetch to return
  // before any request.
  if (path) *path += query("locale", core::TrimSpace(locale));
  return fetch<json::Object>("GET", path);
}

// ---- Developer computers ----

Result<json::List<Computer>> Client::ListComputers() const {
  // fetch checks whatever organizationPath gives before any request is made.
  auto envelope = fetch<ComputersEnvelope>("GET", organizationPath("computers"));
  if (!envelope) return std::unexpected(envelope.error());
  // An empty answer yields a default envelope, so the result is an empty list rather than an
  // error.
  return std::move(envelope->computers);
}

Result<Computer> Client::GetComputer(std::string_view id) const {
  // No single-computer read is used: this lists every computer and picks the exact id, so each
  // call costs a full listing.
  return firstWhere(ListComputers(), [&](const Computer& c) { return c.id == id; }, "computer", id);
}

Result<Computer> Client::UpdateComputer(std::string_view id, const ComputerUpdateRequest& request) const {
  json::Value body = json::Encode(request);
  auto envelope =
      fetch<ComputerEnvelope>("PATCH", BuildPath("/my/computers/{}/update-computer", {{"computer id", id}}), &body);
  if (!envelope) return std::unexpected(envelope.error());
  return std::move(envelope->computer);
}

Result<void> Client::DeleteComputer(std::string_view id) const {
  // The deletion answer is decoded only so that an unreadable body fails; its `ok` value is
  // discarded.
  auto envelope = fetch<ComputerDeletionEnvelope>("DELETE", BuildPath("/my/computers/{}", {{"computer id", id}}));
  if (!envelope) return std::unexpected(envelope.error());
  return {};
}

// ---- Credentials and servers ----

Result<CredentialMutationResult> Client::CreateCredential(std::string_view orgId, std::string_view type,
                                                          std::string_view slug, std::string_view name,
                                                          std::optional<std::string> description,
                                                          json::StrMap configuration) const {
  // This is aggregate initialization, so the values must follow the member order of
  // CredentialCreateRequest; description and configuration are moved in because they are by-value
  // parameters.
  json::Value body = json::Encode(CredentialCreateRequest{std::string(type), std::string(slug), std::string(name),
                                                          std::move(description), std::move(configuration)});
  // No id exists before creation, so the fallback id is empty and any id has to come from the
  // answer.
  return change("POST", BuildPath("/my/organizations/{}/credentials/create-credential", {{"organization id", orgId}}),
                body, parseCredentialMutation, "");
}

Result<CredentialMutationResult> Client::UpdateCredential(std::string_view orgId, std::string_view credentialId,
                                                          const CredentialUpdateRequest& request) const {
  json::Value body = json::Encode(request);
  // The credential id goes to parse as fallbackId, for answers that carry no id of their own.
  return change("PATCH",
                BuildPath("/my/organizations/{}/credentials/{}/update-credential",
                          {{"organization id", orgId}, {"credential id", credentialId}}),
                body, parseCredentialMutation, credentialId);
}

Result<CredentialMutationResult> Client::SetCredentialMonitoring(std::string_view orgId,
                                                                 std::string_view credentialId, bool enabled) const {
  // Only configuration is set below, and every other member of the request stays
  // default-constructed.
  CredentialUpdateRequest request;
  // The backend keeps configuration values as texts.
  request.configuration = std::map<std::string, std::string>{{"monitorEnabled", enabled ? "true" : "false"}};
  // Going through UpdateCredential gives the same route, parsing and fallback id as a normal
  // update.
  return UpdateCredential(orgId, credentialId, request);
}

Result<std::optional<GitlabSync>> Client::DeleteCredential(std::string_view orgId,
                                                           std::string_view credentialId) const {
  // Only the answer's `sync` is returned; an empty answer gives a default envelope and so
  // std::nullopt.
  auto envelope = fetch<DeletionEnvelope>("DELETE", BuildPath("/my/organizations/{}/credentials/{}/delete-credential",
                                                              {{"organization id", orgId}, {"credential id", credentialId}}));
  if (!envelope) return std::unexpected(envelope.error());
  return std::move(envelope->sync);
}

Result<json::Object> Client::GetCredentialMonitoringStats(std::string_view orgId,
                                                          std::string_view credentialId) const {
  return fetch<json::Object>("GET", BuildPath("/my/organizations/{}/credentials/{}/monitoring-stats",
                                              {{"organization id", orgId}, {"credential id", credentialId}}));
}

Result<CredentialMutationResult> Client::RotateManagedServerRootPassword(std::string_view orgId,
                                                                         std::string_view credentialId) const {
  // The rotation posts an empty JSON object as its body and uses the credential id as the fallback
  // id, as an update does.
  return change("POST",
                BuildPath("/my/organizations/{}/credentials/{}/managed-server/rotate-root-password",
                          {{"organization id", orgId}, {"credential id", credentialId}}),
                json::Value::Object(), parseCredentialMutation, credentialId);
}

Result<CredentialMutationResult> Client::RotateHetznerServerRootPassword(std::string_view orgId,
                                                                         std::string_view credentialId) const {
  // This has the same shape as the rotation above and differs only in the credential route.
  return change("POST",
                BuildPath("/my/organizations/{}/credentials/{}/hetzner-cloud-server/rotate-root-password",
                          {{"organization id", orgId}, {"credential id", credentialId}}),
                json::Value::Object(), parseCredentialMutation, credentialId);
}

Result<json::List<SentryProjectSummary>> Client::ListSentryProjects(std::string_view orgId,
                                                                    std::string_view credentialId) const {
  // An empty answer gives an empty project list rather than an error.
  auto envelope = fetch<SentryProjectsEnvelope>("GET", BuildPath("/my/organizations/{}/credentials/{}/sentry/projects",
                                                                 {{"organization id", orgId}, {"credential id", credentialId}}));
  if (!envelope) return std::unexpected(envelope.error());
  return std::move(envelope->projects);
}

Result<json::List<OrganizationCredential>> Client::ListServers(std::string_view orgId) const {
  // Servers have no listing of their own: the whole organization is fetched and its credentials
  // are filtered with IsServerCredentialType.
  auto org = GetOrganization(orgId);
  if (!org) return std::unexpected(org.error());
  json::List<OrganizationCredential> servers;  // stays absent when there is none
  for (OrganizationCredential& c : org->credentials) {
    // Moving out of org is fine because org is local and is dropped on return.
    if (IsServerCredentialType(c.type)) servers.push_back(std::move(c));
  }
  return servers;
}

Result<OrganizationCredential> Client::GetServer(std::string_view orgId, std::string_view serverId) const {
  // Like GetComputer, this matches the exact id over the full server list, and the not-found error
  // names the server id.
  return firstWhere(ListServers(orgId), [&](const OrganizationCredential& c) { return c.id == serverId; }, "server",
                    serverId);
}

// ---- Organizations ----

Result<json::List<Organization>> Client::ListOrganizations() const {
  return fetch<json::List<Organization>>("GET", std::string("/my/organizations"));
}

Result<Organization> Client::GetOrganization(std::string_view orgId) const {
  return fetch<Organization>("GET", BuildPath("/my/organizations/{}", {{"organization id", orgId}}));
}

Result<OrganizationMutationResult> Client::CreateOrganization(std::string_view name, std::optional<std::string> slug,
                                                              std::optional<std::string> description) const {
  json::Value body =
      json::Encode(OrganizationCreateRequest{std::string(name), std::move(slug), std::move(description)});
  // As with credentials, creation passes an empty fallback id.
  return change("POST", std::string("/my/organizations/create-organization"), body, parseOrganizationMutation, "");
}

Result<OrganizationMutationResult> Client::UpdateOrganization(std::string_view orgId, std::optional<std::string> name,
                                                              std::optional<std::string> description) const {
  json::Value body = json::Encode(OrganizationUpdateRequest{std::move(name), std::move(description)});
  // orgId goes to parse as the fallback id for answers that carry no id of their own.
  return change("PATCH", BuildPath("/my/organizations/{}/update-organization", {{"organization id", orgId}}), body,
                parseOrganizationMutation, orgId);
}

Result<std::optional<GitlabSync>> Client::DeleteOrganization(std::string_view orgId) const {
  // This has the same shape as credential deletion: only `sync` is passed on.
  auto envelope = fetch<DeletionEnvelope>(
      "DELETE", BuildPath("/my/organizations/{}/delete-organization", {{"organization id", orgId}}));
  if (!envelope) return std::unexpected(envelope.error());
  return std::move(envelope->sync);
}

Result<OrganizationInvitation> Client::CreateInvitation(std::string_view orgId, std::string_view email,
                                                        std::optional<std::string> role) const {
  json::Value body = json::Encode(InvitationCreateRequest{std::string(email), std::move(role)});
  // The answer is decoded directly as the invitation, without an envelope.
  return fetch<OrganizationInvitation>(
      "POST", BuildPath("/my/organizations/{}/invitations/create-invitation", {{"organization id", orgId}}), &body);
}

Result<void> Client::RevokeInvitation(std::string_view orgId, std::string_view invitationId) const {
  // The answer is ignored, so only path and transport errors fail.
  return send("DELETE", BuildPath("/my/organizations/{}/invitations/{}/revoke-invitation",
                                  {{"organization id", orgId}, {"invitation id", invitationId}}));
}

Result<void> Client::UpdateMemberRole(std::string_view orgId, std::string_view membershipId,
                                      std::string_view role) const {
  json::Value body = json::Encode(RoleUpdateRequest{std::string(role)});
  // The role travels in the body and the answer is dropped unread.
  return send("PATCH",
              BuildPath("/my/organizations/{}/members/{}/update-role",
                        {{"organization id", orgId}, {"membership id", membershipId}}),
              &body);
}

Result<void> Client::RemoveMember(std::string_view orgId, std::string_view membershipId) const {
  return send("DELETE", BuildPath("/my/organizations/{}/members/{}/remove-member",
                                  {{"organization id", orgId}, {"membership id", membershipId}}));
}

// ---- Projects ----

Result<json::List<Project>> Client::ListProjects() const {
  return fetch<json::List<Project>>("GET", std::string("/my/projects"));
}

Result<json::List<Project>> Client::ListOrganizationProjects() const {
  // Scoped by organizationPath, unlike the unscoped /my/projects listing above.
  return fetch<json::List<Project>>("GET", organizationPath("projects"));
}

Result<Project> Client::GetProject(std::string_view id) const {
  // The organization listing is tried first. If it fails, the unscoped listing replaces it, and
  // only that second error can be returned.
  auto list = ListOrganizationProjects();
  if (!list) list = ListProjects();
  return firstWhere(std::move(list), [&](const Project& p) { return p.id == id; }, "project", id);
}

Result<Project> Client::ResolveProject(std::string_view rawRef) const {
  // Surrounding whitespace is trimmed, so a blank reference fails before any request.
  std::string ref = core::TrimSpace(rawRef);
  if (ref.empty()) return Fail("project reference is required");
  // Both reference forms below search this unscoped listing, so its failure ends the resolution.
  auto all = ListProjects();
  if (!all) return std::unexpected(all.error());
  auto notFound = [&] { return Fail(Sprintf("project %q not found", ref)); };

  // A slash marks the `org/project` form; without one, the reference is an id or a bare slug.
  std::size_t slash = ref.find('/');
  if (slash == std::string::npos) {
    // Ids are tried before slugs, so a slug equal to some project's id resolves to that project.
    for (const Project& p : *all) {
      if (p.id == ref) return p;
    }
    // A slug of the current organization wins over the same slug elsewhere;
    // a failing organization listing only loses that preference.
    if (auto own = ListOrganizationProjects()) {
      for (const Project& p : *own) {
        if (p.slug == ref) return p;
      }
    }
    // When several organizations share a slug, the first match in listing order wins.
    for (const Project& p : *all) {
      if (p.slug == ref) return p;
    }
    return notFound();
  }

  // The split is at the first slash, so `a/b/c` gives org `a` and project `b/c`; each part is
  // trimmed, for example ` acme / web ` gives `acme` and `web`.
  std::string org = core::TrimSpace(std::string_view(ref).substr(0, slash));
  std::string project = core::TrimSpace(std::string_view(ref).substr(slash + 1));
  // For example, `/web` or `acme/` fails here with the whole reference quoted.
  if (org.empty() || project.empty()) {
    return Fail(Sprintf("invalid project reference %q (expected org/project)", ref));
  }
  for (const Project& p : *all) {
    // Both slugs must match exactly, and ids are not accepted in this form.
    if (p.organizationSlug == org && p.slug == project) return p;
  }
  return notFound();
}

Result<ProjectMutationResult> Client::CreateProject(const ProjectCreateRequest& request) const {
  json::Value body = json::Encode(request);
  // The project is created under organizationPath, and the answer must decode as a project
  // envelope with `project` and `sync`.
  auto envelope = fetch<ProjectEnvelope>("POST", organizationPath("projects/create-project"), &body);
  if (!envelope) return std::unexpected(envelope.error());
  return ProjectMutationResult{std::move(envelope->project), std::move(envelope->sync)};
}

Result<ProjectMutationResult> Client::UpdateProject(std::string_view projectId,
                                                    const ProjectUpdateRequest& request) const {
  json::Value body = json::Encode(request);
  auto envelope = fetch<ProjectEnvelope>(
      "PATCH", BuildPath("/my/projects/{}/update-project", {{"project id", projectId}}), &body);
  if (!envelope) return std::unexpected(envelope.error());
  return ProjectMutationResult{std::move(envelope->project), std::move(envelope->sync)};
}

Result<std::optional<GitlabSync>> Client::DeleteProject(std::string_view projectId) const {
  auto envelope =
      fetch<DeletionEnvelope>("DELETE", BuildPath("/my/projects/{}/delete-project", {{"project id", projectId}}));
  if (!envelope) return std::unexpected(envelope.error());
  return std::move(envelope->sync);
}

Result<AndroidKeystoreStatus> Client::ImportAndroidKeystore(std::string_view projectId,
                                                            std::string_view frontendConfigurationId,
                                                            std::string_view variantId,
                                                            std::string_view keystoreBase64,
                                                            std::string_view keystorePassword,
                                                            std::string_view keyPassword,
                                                            std::string_view keyAlias) const {
  // This is aggregate initialization, so the values must follow the member order of
  // ImportAndroidKeystoreRequest; the keystore text is sent as given, without any check here.
  json::Value body = json::Encode(ImportAndroidKeystoreRequest{
      std::string(frontendConfigurationId), std::string(variantId), std::string(keystoreBase64),
      std::string(keystorePassword), std::string(keyPassword), std::string(keyAlias)});
  // PUT on the project's keystore collection, with the answer decoded directly as the status.
  return fetch<AndroidKeystoreStatus>(
      "PUT", BuildPath("/my/projects/{}/android-keystores", {{"project id", projectId}}), &body);
}

Result<ProjectCloneRepositoriesPayload> Client::GetProjectCloneRepositories(std::string_view projectId) const {
  return fetch<ProjectCloneRepositoriesPayload>(
      "GET", BuildPath("/my/local-app/projects/{}/clone-repositories", {{"project id", projectId}}));
}

Result<EnsureNativeAppTokenResult> Client::EnsureNativeAppGitToken(std::string_view hostname,
                                                                   bool hasLocalToken) const {
  // Both values are sent as given, and the answer is decoded directly without an envelope.
  json::Value body = json::Encode(EnsureNativeAppTokenRequest{std::string(hostname), hasLocalToken});
  return fetch<EnsureNativeAppTokenResult>("POST", std::string("/my/gitlab-tokens/ensure-native-app"), &body);
}

// ---- Load tests ----

Result<K6LoadTestsOverview> Client::ListProjectLoadTests(std::string_view projectId) const {
  return fetch<K6LoadTestsOverview>("GET", BuildPath("/my/projects/{}/load-tests", {{"project id", projectId}}));
}

Result<K6LoadTestRun> Client::StartProjectLoadTest(std::string_view projectId, std::string_view environment,
                                                   std::string_view scenario, std::string_view profile,
                                                   std::int64_t vus, std::string_view duration,
                                                   std::string_view dynamicSlug, bool confirmProd) const {
  StartK6LoadTestRequest request{std::string(environment), std::string(scenario), std::string(profile),
                                 std::nullopt,            std::string(duration), std::string(dynamicSlug),
                                 confirmProd};
  // A vus of zero or below keeps the std::nullopt from the initializer, so only a positive count
  // is set.
  if (vus > 0) request.vus = vus;
  json::Value body = json::Encode(request);
  return fetch<K6LoadTestRun>("POST", BuildPath("/my/projects/{}/load-tests", {{"project id", projectId}}), &body);
}

Result<K6LoadTestRun> Client::GetProjectLoadTest(std::string_view projectId, std::string_view runId) const {
  return fetch<K6LoadTestRun>(
      "GET", BuildPath("/my/projects/{}/load-tests/{}", {{"project id", projectId}, {"run id", runId}}));
}

Result<K6LoadTestRun> Client::GetProjectLoadTestReport(std::string_view projectId, std::string_view runId) const {
  // doRequest is called directly because the answer may be either shape, and fetch decodes only
  // one.
  auto path = BuildPath("/my/projects/{}/load-tests/{}/report", {{"project id", projectId}, {"run id", runId}});
  if (!path) return std::unexpected(path.error());
  auto raw = doRequest("GET", *path, nullptr);
  if (!raw) return std::unexpected(raw.error());
  // The report comes wrapped in `run` or as the bare run.
  if (auto envelope = json::Unmarshal<LoadTestReportEnvelope>(*raw); envelope && !envelope->run.id.empty()) {
    // Taken only when the wrapped read succeeds and its run has an id; otherwise the same body is
    // decoded as a bare run.
    return std::move(envelope->run);
  }
  // A bare-run decoding error is returned as the decoder gave it.
  return json::Unmarshal<K6LoadTestRun>(*raw);
}

Result<void> Client::DeleteProjectLoadTest(std::string_view projectId, std::string_view runId) const {
  return send("DELETE", BuildPath("/my/projects/{}/load-tests/{}", {{"project id", projectId}, {"run id", runId}}));
}

// ---- Provisioning ----

Result<GitlabSync> Client::GetProjectLastSync(std::string_view projectId) const {
  // The answer is decoded directly as a GitlabSync, and an empty answer gives a default-built one.
  return fetch<GitlabSync>("GET", BuildPath("/my/projects/{}/iac/last-sync", {{"project id", projectId}}));
}

Result<json::List<PendingProvision>> Client::ListPendingProvisions() const {
  return fetch<json::List<PendingProvision>>("GET", std::string("/my/iac/pending-provisions"));
}

Result<PipelineStatus> Client::GetPipelineStatus(std::int64_t pipelineId, std::string_view projectRef) const {
  // std::to_string yields only digits and perhaps a minus sign, so the id needs no escaping; an
  // empty projectRef adds no query.
  return fetch<PipelineStatus>("GET",
                               "/my/iac-pipelines/" + std::to_string(pipelineId) + query("projectRef", projectRef));
}

// ---- Workspaces ----

Result<json::List<Workspace>> Client::ListWorkspaces() const {
  return fetch<json::List<Workspace>>("GET", std::string("/my/workspaces"));
}

Result<Workspace> Client::GetWorkspace(std::string_view id) const {
  // Like GetComputer, this matches the exact id over the full workspace list, and each call costs
  // a full listing.
  return firstWhere(ListWorkspaces(), [&](const Workspace& w) { return w.id == id; }, "workspace", id);
}

Result<WorkspaceConnection> Client::GetWorkspaceConnection(std::string_view id) const {
  return fetch<WorkspaceConnection>("GET", BuildPath("/my/workspaces/{}/connection", {{"workspace id", id}}));
}

Result<WorkspaceMutationResult> Client::CreateWorkspace(std::optional<std::string> projectId,
                                                        std::string_view userId, std::string_view flavor,
                                                        std::optional<std::string> scope,
                                                        json::List<std::string> projectIds,
                                                        std::optional<std::string> description) const {
  // This is aggregate initialization, so the values must follow the member order of
  // WorkspaceCreateRequest; the optional values and the id list are moved in.
  json::Value body =
      json::Encode(WorkspaceCreateRequest{std::move(projectId), std::string(userId), std::string(flavor),
                                          std::move(scope), std::move(projectIds), std::move(description)});
  // The workspace is created under organizationPath, and both the workspace and the sync come from
  // the answer envelope.
  auto envelope = fetch<WorkspaceEnvelope>("POST", organizationPath("workspaces/create-workspace"), &body);
  if (!envelope) return std::unexpected(envelope.error());
  return WorkspaceMutationResult{std::move(envelope->workspace), std::move(envelope->sync)};
}

Result<WorkspaceMutationResult> Client::UpdateWorkspace(std::string_view workspaceId,
                                                        const WorkspaceUpdateRequest& request) const {
  json::Value body = json::Encode(request);
  auto envelope = fetch<WorkspaceEnvelope>(
      "PATCH", BuildPath("/my/workspaces/{}/update-workspace", {{"workspace id", workspaceId}}), &body);
  if (!envelope) return std::unexpected(envelope.error());
  return WorkspaceMutationResult{std::move(envelope->workspace), std::move(envelope->sync)};
}

Result<std::optional<GitlabSync>> Client::DeleteWorkspace(std::string_view workspaceId) const {
  // This has the same shape as the other deletions: only `sync` is passed on.
  auto envelope = fetch<DeletionEnvelope>(
      "DELETE", BuildPath("/my/workspaces/{}/delete-workspace", {{"workspace id", workspaceId}}));
  if (!envelope) return std::unexpected(envelope.error());
  return std::move(envelope->sync);
}

}  // namespace vel::velapi
