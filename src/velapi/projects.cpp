/*
 * Project operations of the client: plain and streamed listing, lookup by id, slug or org/slug
 * reference, and create, update, delete, keystore import, clone-repository and token calls. Create
 * and update answers come wrapped in a ProjectEnvelope, whose project and sync are moved into a
 * ProjectMutationResult. Lookups build on ListProjects and ListOrganizationProjects; the latter
 * takes its path from organizationPath rather than from a fixed string.
 */
#include "velapi/records_projects.h"

#include "core/strings.h"
#include "json/record_impl.h"
#include "json/stream.h"
#include "velapi/internal.h"
#include "velapi/path.h"

namespace vel::velapi {
namespace {

// Answer envelopes: read only to unwrap the record, never written.
#define VEL_PROJECT_ENVELOPE_MEMBERS(X) \
  X(Project, project, Always)           \
  X(GitlabSync, sync, Always)
// Read-only unwrapper of create and update answers. Neither member is optional in its table.
struct ProjectEnvelope {
  VEL_JSON_MEMBERS(VEL_PROJECT_ENVELOPE_MEMBERS)
};
VEL_JSON_RECORD(ProjectEnvelope, VEL_PROJECT_ENVELOPE_MEMBERS)
VEL_JSON_CODEC(ProjectEnvelope)

}  // namespace

Result<json::List<Project>> Client::ListProjects() const {
  return fetch<json::List<Project>>("GET", std::string("/my/projects"));
}

Result<bool> Client::EachProject(const std::function<void(Project&)>& each,
                                 const std::function<void()>& restart) const {
  auto raw = doRequest("GET", "/my/projects", nullptr);
  if (!raw) return std::unexpected(raw.error());
  // An empty answer body yields false without calling each. Otherwise readAnswer's verdict on the
  // decoded list is returned.
  if (raw->empty()) return false;
  // Only a set restart selects the ReadEach overload that takes it.
  auto read = restart ? json::ReadEach<Project>(*raw, each, restart) : json::ReadEach<Project>(*raw, each);
  return readAnswer(*this, "GET", "/my/projects", std::move(read), *raw);
}

Result<bool> Client::EachShownProject(const std::function<void(shown::Project&)>& each,
                                      const std::function<void()>& restart) const {
  if (restart) {
    json::ListStream<shown::Project> stream(each, restart);
    // Each chunk is fed to the stream as it arrives, so each can run on projects before the whole
    // answer has been received.
    auto sent = doStreamed("GET", "/my/projects", [&](std::string_view chunk) { stream.Feed(chunk); });
    if (!sent) return std::unexpected(sent.error());
    // Nothing fed means an empty answer, reported as false as in EachProject, and Finish is never
    // called.
    if (stream.Empty()) return false;
    auto read = stream.Finish();  // before Text(): it may change the text
    return readAnswer(*this, "GET", "/my/projects", std::move(read), stream.Text());
  }
  // Without restart the whole answer is read first and decoded as in EachProject.
  auto raw = doRequest("GET", "/my/projects", nullptr);
  if (!raw) return std::unexpected(raw.error());
  if (raw->empty()) return false;
  auto read = restart ? json::ReadEach<shown::Project>(*raw, each, restart) : json::ReadEach<shown::Project>(*raw, each);
  return readAnswer(*this, "GET", "/my/projects", std::move(read), *raw);
}

Result<json::List<Project>> Client::ListOrganizationProjects() const {
  return fetch<json::List<Project>>("GET", organizationPath("projects"));
}

Result<Project> Client::GetProject(std::string_view id) const {
  // The current organization's listing is tried first. If it fails, its error is replaced by the
  // full listing's result, and either way firstWhere gets the list together with "project" and the
  // id.
  auto list = ListOrganizationProjects();
  if (!list) list = ListProjects();
  return firstWhere(std::move(list), [&](const Project& p) { return p.id == id; }, "project", id);
}

Result<Project> Client::ResolveProject(std::string_view rawRef) const {
  std::string ref = core::TrimSpace(rawRef);
  // The reference is trimmed first, so " web " and "web" resolve alike, and a blank reference
  // fails here before any request is made.
  if (ref.empty()) return Fail("project reference is required");
  auto all = ListProjects();
  if (!all) return std::unexpected(all.error());
  auto notFound = [&] { return Fail(Sprintf("project %q not found", ref)); };

  std::size_t slash = ref.find('/');
  // Without a slash, an exact id match over all projects comes before any slug match.
  if (slash == std::string::npos) {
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
    for (const Project& p : *all) {
      if (p.slug == ref) return p;
    }
    return notFound();
  }

  // Splits at the first slash and trims each side: " acme / web " gives org "acme" and project
  // "web", while "a/b/c" looks for the slug "b/c".
  std::string org = core::TrimSpace(std::string_view(ref).substr(0, slash));
  std::string project = core::TrimSpace(std::string_view(ref).substr(slash + 1));
  if (org.empty() || project.empty()) {
    return Fail(Sprintf("invalid project reference %q (expected org/project)", ref));
  }
  for (const Project& p : *all) {
    // Both parts are compared against the project's organizationSlug and slug; ids are not
    // accepted in this form.
    if (p.organizationSlug == org && p.slug == project) return p;
  }
  return notFound();
}

Result<ProjectMutationResult> Client::CreateProject(const ProjectCreateRequest& request) const {
  json::Value body = json::Encode(request);
  // The path comes from organizationPath, not from BuildPath with an id as in UpdateProject.
  auto envelope = fetch<ProjectEnvelope>("POST", organizationPath("projects/create-project"), &body);
  if (!envelope) return std::unexpected(envelope.error());
  // The envelope's sync is a plain GitlabSync, so the optional in the result is always engaged.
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
  // variantId, keyPassword and keyAlias are left out of the body when empty, so passing "" omits
  // them; the other three are always sent.
  json::Value body = json::Encode(ImportAndroidKeystoreRequest{
      std::string(frontendConfigurationId), std::string(variantId), std::string(keystoreBase64),
      std::string(keystorePassword), std::string(keyPassword), std::string(keyAlias)});
  return fetch<AndroidKeystoreStatus>(
      "PUT", BuildPath("/my/projects/{}/android-keystores", {{"project id", projectId}}), &body);
}

Result<ProjectCloneRepositoriesPayload> Client::GetProjectCloneRepositories(std::string_view projectId) const {
  // Lives under /my/local-app rather than /my/projects; the id is still checked and escaped by
  // BuildPath.
  return fetch<ProjectCloneRepositoriesPayload>(
      "GET", BuildPath("/my/local-app/projects/{}/clone-repositories", {{"project id", projectId}}));
}

Result<EnsureNativeAppTokenResult> Client::EnsureNativeAppGitToken(std::string_view hostname,
                                                                   bool hasLocalToken) const {
  json::Value body = json::Encode(EnsureNativeAppTokenRequest{std::string(hostname), hasLocalToken});
  return fetch<EnsureNativeAppTokenResult>("POST", std::string("/my/gitlab-tokens/ensure-native-app"), &body);
}

}  // namespace vel::velapi
