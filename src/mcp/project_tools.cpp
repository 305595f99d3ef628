// Projects and their demo template (the Android upload keystore and the k6
// load tests are in project_load_tools.cpp).
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "core/format.h"
#include "core/fsutil.h"
#include "core/strings.h"
#include "executil/executil.h"
#include "mcp/child_runner.h"
#include "mcp/tools.h"
#include "projectclone/projectclone.h"
#include "projectspec/projectspec.h"
#include "provisioning/provisioning.h"
#include "velapi/records_projects.h"
#include "velapi/records_provisioning.h"

namespace vel::mcp {
namespace {

// The request members that the create and the update tool take alike, in the
// order their schemas list them: X(member, presence, description).
#define PROJECT_TOOL_MEMBERS(X)                                   \
  X(description, Optional, "")                                    \
  X(hostingMode, Optional, "one of: none, customer")              \
  X(gitlabGroupId, Optional, "")                                  \
  X(sshCredentialId, Optional, "")                                \
  X(devSshCredentialId, Optional, "")                             \
  X(dynamicSshCredentialId, Optional, "")                         \
  X(smtpCredentialId, Optional, "")                               \
  X(appStoreCredentialId, Optional, "")                           \
  X(playStoreCredentialId, Optional, "")                          \
  X(sentryUrl, Optional, "")                                      \
  X(phpmyadminUrl, Optional, "")                                  \
  X(useCustomNonProdDomain, Optional, "")                         \
  X(nonProdBaseDomain, Optional, "")                              \
  X(deploymentMode, Optional, "one of: standard, whitelabel")     \
  X(repositories, Optional, "")

// What both tools take after their first members: those and the memberships,
// which each tool passes on in its own way.
#define PROJECT_TOOL_INPUT(X) PROJECT_TOOL_MEMBERS(X) X(memberships, Optional, "")
// Members that the create and update inputs share, typed after ProjectUpdateRequest's members of
// the same names; both inputs derive from it, so fillProjectRequest can take either one as this
// base.
struct projectToolMembers {
  VEL_MCP_MIRROR_MEMBERS(velapi::ProjectUpdateRequest, PROJECT_TOOL_INPUT)
};

// Create adds a required name and an optional slug, listed before the shared members in its
// schema.
#define PROJECT_CREATE_MEMBERS(X) X(name, Required, "") X(slug, Optional, "")
#define PROJECT_CREATE_INPUT(X) PROJECT_CREATE_MEMBERS(X) PROJECT_TOOL_INPUT(X)
// The shared members come from the base; name and slug come from ProjectCreateRequest's mirror.
struct projectCreateInput : projectToolMembers {
  VEL_MCP_MIRROR_MEMBERS(velapi::ProjectCreateRequest, PROJECT_CREATE_MEMBERS)
};
VEL_MCP_MIRROR_INPUT(projectCreateInput, PROJECT_CREATE_INPUT)

#define PROJECT_UPDATE_MEMBERS(X) X(name, Optional, "")
struct projectUpdateInput : projectToolMembers {
  // Not mirrored from the request: it names the project to UpdateProject as a separate argument
  // and never enters the request.
  std::string ProjectID;
  VEL_MCP_MIRROR_MEMBERS(velapi::ProjectUpdateRequest, PROJECT_UPDATE_MEMBERS)
};
// The schema lists projectId first, then the optional name, then the shared members and
// memberships.
VEL_MCP_INPUT(projectUpdateInput,
  VEL_MCP_FIELD("projectId", ProjectID, Required)
  PROJECT_UPDATE_MEMBERS(VEL_MCP_MIRROR_FIELD) PROJECT_TOOL_INPUT(VEL_MCP_MIRROR_FIELD))

struct projectDeleteInput {
  std::string ProjectID;
  // Required and false by default, so a call without confirm=true is refused by
  // RequireConfirmation before any client is made.
  bool Confirm = false;
};
VEL_MCP_INPUT(projectDeleteInput,
  VEL_MCP_FIELD("projectId", ProjectID, Required),
  VEL_MCP_FIELD("confirm", Confirm, Required))

struct demoJSONInput {
  // False unless given, which asks DemoCreateRequest for the full template.
  bool Minimal = false;
};
VEL_MCP_INPUT(demoJSONInput, VEL_MCP_FIELD("minimal", Minimal, Optional))

struct projectCloneInput {
  // A reference that ResolveProject turns into a project record before cloning starts.
  std::string ProjectRef;
  // Passed to CloneProject as given; an empty value is not replaced here.
  std::string WorkspaceRoot;
  bool FlatLayout = false;
  std::string GitToken;
  bool SkipSetup = false;
};
VEL_MCP_INPUT(projectCloneInput,
  VEL_MCP_FIELD("projectRef", ProjectRef, Required),
  VEL_MCP_FIELD("workspaceRoot", WorkspaceRoot, Optional),
  VEL_MCP_FIELD("flatLayout", FlatLayout, Optional),
  VEL_MCP_FIELD("gitToken", GitToken, Optional),
  VEL_MCP_FIELD("skipSetup", SkipSetup, Optional))

using mcpserver::CallContext;
using mcpserver::CallResult;

// The members that create and update share, each only when given.
template <class Request>
void fillProjectRequest(const projectToolMembers& in, Request& request) {
  // One setFromInput call per shared member; memberships are not in this list because create
  // resolves them through EnsureProjectMemberships and update copies them as they are.
  PROJECT_TOOL_MEMBERS(MCP_COPY_MIRRORED)
}

// Answers a create or update with the project record and a provisioning status built from the
// result's sync, the given phase and the context's current time.
CallResult projectChanged(const Deps& deps, const velapi::ProjectMutationResult& res, std::string_view phase) {
  const velapi::Project& project = res.project;
  // The project's own id and name label the status.
  auto status = provisioning::StatusFromSync(provisioning::kSubjectProject, project.id, project.name, phase, res.sync,
                                             deps.ctx.Now());
  return toolSuccess(answerMap{{"project", json::Encode(project)}, {"provisioning", json::Encode(status)}});
}

CallResult projectsList(const Deps& deps, const CallContext&, const emptyInput&) {
  auto client = requireClient(deps);
  // Errors pass through toolError, which adds a sign-in hint when the organization id is empty.
  if (!client) return toolError(client.error());
  auto list = client->ListProjects();
  if (!list) return toolError(list.error());
  return toolSuccess(*list);
}

CallResult projectsGet(const Deps& deps, const CallContext&, const projectIDOnly& in) {
  auto client = requireClient(deps);
  if (!client) return toolError(client.error());
  auto project = client->GetProject(in.ProjectID);
  if (!project) return toolError(project.error());
  return toolSuccess(*project);
}

CallResult projectsCreate(const Deps& deps, const CallContext&, const projectCreateInput& in) {
  auto client = requireClient(deps);
  if (!client) return toolError(client.error());
  // Built fresh from the input; members that setFromInput leaves unset keep the request's
  // defaults.
  velapi::ProjectCreateRequest request;
  // Copies name and slug through setFromInput, where an empty text leaves an optional text member
  // unset.
  PROJECT_CREATE_MEMBERS(MCP_COPY_MIRRORED)
  fillProjectRequest(in, request);
  // Resolved before CreateProject, so a failure here ends the call with no project created; the
  // tool description gives the current user as maintainer as the default.
  auto memberships = EnsureProjectMemberships(*client, in.memberships);
  if (!memberships) return toolError(memberships.error());
  request.memberships = std::move(*memberships);
  auto res = client->CreateProject(request);
  if (!res) return toolError(res.error());
  return projectChanged(deps, *res, provisioning::kPhaseCreating);
}

CallResult projectsUpdate(const Deps& deps, const CallContext&, const projectUpdateInput& in) {
  auto client = requireClient(deps);
  if (!client) return toolError(client.error());
  // Starts empty, so each member the agent leaves out stays unset in the request.
  velapi::ProjectUpdateRequest request;
  PROJECT_UPDATE_MEMBERS(MCP_COPY_MIRRORED)
  fillProjectRequest(in, request);
  // No default here: an absent list leaves the members as they are.
  request.memberships = in.memberships;
  // The id goes as its own argument; the request carries only the members given.
  auto res = client->UpdateProject(in.ProjectID, request);
  if (!res) return toolError(res.error());
  return projectChanged(deps, *res, provisioning::kPhaseUpdating);
}

CallResult projectsDelete(const Deps& deps, const CallContext&, const projectDeleteInput& in) {
  // Checked first: an unconfirmed call fails before any credentials are resolved.
  if (auto ok = RequireConfirmation(in.Confirm, "delete project", kConfirmation); !ok) return toolError(ok.error());
  auto client = requireClient(deps);
  if (!client) return toolError(client.error());
  auto sync = client->DeleteProject(in.ProjectID);
  if (!sync) return toolError(sync.error());
  // No name is passed, since only the id is known once the project is deleted; the status follows
  // the deleting phase.
  auto status = provisioning::StatusFromSync(provisioning::kSubjectProject, in.ProjectID, "",
                                             provisioning::kPhaseDeleting, *sync, deps.ctx.Now());
  // The answer echoes the id with deleted=true; answerMap writes its keys in sorted order.
  return toolSuccess(
      answerMap{{"deleted", true}, {"projectId", in.ProjectID}, {"provisioning", json::Encode(status)}});
}

// A template only: no credentials, no request.
CallResult projectsDemoJSON(const Deps&, const CallContext&, const demoJSONInput& in) {
  // Makes no client, so it needs no sign-in.
  return toolSuccess(projectspec::DemoCreateRequest(in.Minimal));
}

// May take minutes; other calls go on meanwhile. git and the setup run with
// the null device as input and their output collected, and no progress is
// shown: both standard streams belong to the protocol.
CallResult projectsClone(const Deps& deps, const CallContext&, const projectCloneInput& in) {
  auto client = requireClient(deps);
  if (!client) return toolError(client.error());
  // Accepts whatever ResolveProject accepts as a reference; its error comes back unchanged apart
  // from toolError's hint.
  auto project = client->ResolveProject(in.ProjectRef);
  if (!project) return toolError(project.error());
  // The runner and the machine are locals that live until CloneProject returns, as long as
  // machine.runner has to point at the runner.
  ToolChildRunner runner(deps.runner);
  projectclone::Machine machine;
  machine.runner = &runner;
  machine.lookupEnv = deps.ctx.lookupEnv;
  // The request points at the resolved project, which stays alive in this frame for the whole
  // clone.
  projectclone::CloneRequest request{&*project, in.WorkspaceRoot, in.FlatLayout, in.GitToken, in.SkipSetup, nullptr};
  // CloneProject answers with a result and an optional error rather than a Result.
  auto [result, err] = projectclone::CloneProject(*client, request, machine);
  // The repositories handled before a failure keep their state; the agent gets the error alone.
  if (err) return toolError(*err);
  return toolSuccess(result);
}

}  // namespace

// The order of these calls is the order of the tools; the keystore tool comes right after the demo
// template and the load-test tools come last.
void registerProjectTools(mcpserver::Server& server, const Deps& deps) {
  addTool<emptyInput>(server, deps, "platform_projects_list", "List all projects visible to the current user.",
                             projectsList);
  addTool<projectIDOnly>(server, deps, "platform_projects_get",
                                "Get full project details including repositories, members, and credential refs.",
                                projectsGet);
  addTool<projectCreateInput>(server, deps,
      "platform_projects_create",
      "Create a project with full composition. repositories[].type: app|homepage|backend|package. techStack by "
      "type \u2014 app: flutter|react-native-expo|nextjs|native-ios|native-android; homepage: hugo|astro; backend: "
      "nestjs|fastapi|laravel; package: "
      "dart-package|docker-image|npm|go|pypi|terraform-module|terraform-provider|vscode-plugin. Memberships default "
      "to the current user as maintainer. Returns project + provisioning status.",
      projectsCreate);
  addTool<projectUpdateInput>(server, deps,
      "platform_projects_update",
      "Update a project (full composition supported). For Sentry on app/homepage/backend: set sentryEnabled, "
      "sentryCredentialId; omit sentryProjectSlug (sentryUseExistingProject=false) to auto-create, set "
      "sentryUseExistingProject=true plus sentryProjectSlug to attach an existing Sentry project, or set a new slug "
      "with sentryUseExistingProject=false to create that slug via tenant IaC. Returns project + provisioning "
      "status.",
      projectsUpdate);
  addTool<projectDeleteInput>(server, deps, "platform_projects_delete", "Delete a project. Requires confirm=true.",
                                     projectsDelete);
  addTool<demoJSONInput>(server, deps, "platform_projects_demo_json",
                                "Return a demo project create JSON (all stacks by default, or minimal=true).",
                                projectsDemoJSON);
  registerProjectKeystoreTool(server, deps);
  addTool<projectCloneInput>(server, deps, "platform_projects_clone",
                                    "Clone or update all Git repositories for a project into the local workspace.",
                                    projectsClone);
  registerProjectLoadTestTools(server, deps);
}

}  // namespace vel::mcp
