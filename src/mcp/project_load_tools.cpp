// The Android upload keystore and the k6 load tests of a project.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/format.h"
#include "core/fsutil.h"
#include "core/strings.h"
#include "encoding/encoding.h"
#include "mcp/tools.h"
#include "velapi/records_loadtests.h"
#include "velapi/records_projects.h"

namespace vel::mcp {
namespace {

// The request's members, by its names and types, in the order the schema
// lists them, around the two files that may stand in for keystoreBase64 and
// keystorePassword: X(member, presence, description).
#define KEYSTORE_IMPORT_TARGET(X) X(frontendConfigurationId, Required, "") X(variantId, Optional, "")
#define KEYSTORE_IMPORT_KEYSTORE(X) X(keystoreBase64, Optional, "") X(keystorePassword, Optional, "")
#define KEYSTORE_IMPORT_KEY(X) X(keyPassword, Optional, "") X(keyAlias, Optional, "")
// The list is split in three so the input can place keystoreFile before the keystore members and
// keystorePasswordFile before the key members, while the request keeps one list.
#define KEYSTORE_IMPORT_MEMBERS(X) KEYSTORE_IMPORT_TARGET(X) KEYSTORE_IMPORT_KEYSTORE(X) KEYSTORE_IMPORT_KEY(X)

struct projectImportAndroidKeystoreInput {
  std::string ProjectID;
  // These paths are read from the process's file system only when the matching inline value is
  // blank.
  std::string KeystoreFile;
  std::string KeystorePasswordFile;
  VEL_MCP_MIRROR_MEMBERS(velapi::ImportAndroidKeystoreRequest, KEYSTORE_IMPORT_MEMBERS)
};
// The schema order is projectId, frontendConfigurationId, variantId, keystoreFile, keystoreBase64,
// keystorePassword, keystorePasswordFile, keyPassword, keyAlias.
VEL_MCP_INPUT(projectImportAndroidKeystoreInput,
  VEL_MCP_FIELD("projectId", ProjectID, Required) KEYSTORE_IMPORT_TARGET(VEL_MCP_MIRROR_FIELD),
  VEL_MCP_FIELD("keystoreFile", KeystoreFile, Optional) KEYSTORE_IMPORT_KEYSTORE(VEL_MCP_MIRROR_FIELD),
  VEL_MCP_FIELD("keystorePasswordFile", KeystorePasswordFile, Optional) KEYSTORE_IMPORT_KEY(VEL_MCP_MIRROR_FIELD))

struct projectLoadTestsListInput {
  std::string ProjectID;
};
// projectId is required here and in every load-test input, and the handlers resolve it through
// ResolveProject.
VEL_MCP_INPUT(projectLoadTestsListInput, VEL_MCP_FIELD("projectId", ProjectID, Required))

// The request's members but the count, by its names and types, in the order
// the schema lists them, before and after the count: X(member, presence, description).
#define LOAD_TEST_START_HEAD(X)                     \
  X(environment, Required, "one of: dev, prod, dynamic") \
  X(scenario, Optional, "")                              \
  X(profile, Optional, "one of: smoke, load")
#define LOAD_TEST_START_TAIL(X) X(duration, Optional, "") X(dynamicSlug, Optional, "") X(confirmProd, Optional, "")
#define LOAD_TEST_START_MEMBERS(X) LOAD_TEST_START_HEAD(X) LOAD_TEST_START_TAIL(X)

struct projectLoadTestsStartInput {
  std::string ProjectID;
  // A plain integer: absent and 0 both leave the count to the backend.
  std::int64_t VUs = 0;
  VEL_MCP_MIRROR_MEMBERS(velapi::StartK6LoadTestRequest, LOAD_TEST_START_MEMBERS)
};
// vus sits between profile and duration in the schema.
VEL_MCP_INPUT(projectLoadTestsStartInput,
  VEL_MCP_FIELD("projectId", ProjectID, Required) LOAD_TEST_START_HEAD(VEL_MCP_MIRROR_FIELD),
  VEL_MCP_FIELD("vus", VUs, Optional) LOAD_TEST_START_TAIL(VEL_MCP_MIRROR_FIELD))

struct projectLoadTestsGetInput {
  std::string ProjectID;
  std::string RunID;
  // When true, the handler uses the report call instead of the plain run call.
  bool IncludeReport = false;
};
VEL_MCP_INPUT(projectLoadTestsGetInput,
  VEL_MCP_FIELD("projectId", ProjectID, Required),
  VEL_MCP_FIELD("runId", RunID, Required),
  VEL_MCP_FIELD("includeReport", IncludeReport, Optional))

struct projectLoadTestsDeleteInput {
  std::string ProjectID;
  std::string RunID;
  // This is required, and the handler checks it before credentials are resolved.
  bool Confirm = false;
};
VEL_MCP_INPUT(projectLoadTestsDeleteInput,
  VEL_MCP_FIELD("projectId", ProjectID, Required),
  VEL_MCP_FIELD("runId", RunID, Required),
  VEL_MCP_FIELD("confirm", Confirm, Required))

using mcpserver::CallContext;
using mcpserver::CallResult;

// Keystores and password files are small; anything else in their place (a
// folder, a device, a pipe, a large file) is refused before upload.
constexpr std::size_t kUploadFileLimit = 1 << 20;

// Hands the limit of 1 << 20, which is 1048576 bytes, to ReadRegularFile, and returns its error
// unchanged.
Result<std::string> readUploadFile(const std::string& path) {
  return core::ReadRegularFile(path, kUploadFileLimit);
}

// Checked before credentials, like the delete confirmations.
Result<void> requireProdConfirmation(std::string_view environment, bool confirmProd) {
  // Only the exact value prod needs confirmProd. dev, dynamic and any other value pass.
  if (environment != "prod" || confirmProd) return {};
  return Fail("production load tests require confirmProd=true");
}

CallResult projectsImportAndroidKeystore(const Deps& deps, const CallContext&,
                                         const projectImportAndroidKeystoreInput& in) {
  // The project is resolved before any file is read, so a wrong project id fails without touching
  // the files.
  auto client = requireClient(deps);
  if (!client) return toolError(client.error());
  auto project = client->ResolveProject(in.ProjectID);
  if (!project) return toolError(project.error());
  // The files are read only when their inline value is missing.
  std::string password = core::TrimSpace(in.keystorePassword);
  // The inline password is trimmed. The file is read only if that leaves nothing and the file path
  // is not blank, and its content is trimmed too, so a trailing newline is dropped.
  if (password.empty() && !core::TrimSpace(in.KeystorePasswordFile).empty()) {
    auto content = readUploadFile(in.KeystorePasswordFile);
    // The file error is wrapped with a prefix that names which file failed.
    if (!content) return toolError(Errorf("keystore password file: %w", content.error()));
    password = core::TrimSpace(*content);
  }
  // The password is checked before the keystore, so a call missing both reports the password.
  if (password.empty()) return toolError(Error("keystorePassword or keystorePasswordFile is required"));
  std::string keystore = core::TrimSpace(in.keystoreBase64);
  // A non-blank inline keystore wins, and the file is used only in its absence.
  if (keystore.empty()) {
    if (core::TrimSpace(in.KeystoreFile).empty()) {
      return toolError(Error("keystoreFile or keystoreBase64 is required"));
    }
    auto bytes = readUploadFile(in.KeystoreFile);
    if (!bytes) return toolError(Errorf("keystore file: %w", bytes.error()));
    // File bytes are encoded as standard Base64, so both sources reach the request in the same
    // form.
    keystore = encoding::Base64Std(*bytes);
  }
  // The resolved project id is sent, not the input. Every other member is trimmed, and a blank
  // variantId goes as an empty string.
  auto status = client->ImportAndroidKeystore(project->id, core::TrimSpace(in.frontendConfigurationId),
                                              core::TrimSpace(in.variantId), keystore, password,
                                              core::TrimSpace(in.keyPassword), core::TrimSpace(in.keyAlias));
  if (!status) return toolError(status.error());
  return toolSuccess(*status);
}

// Resolves the project, then lists its load tests. Each failure is returned as a tool error.
CallResult projectsLoadTestsList(const Deps& deps, const CallContext&, const projectLoadTestsListInput& in) {
  auto client = requireClient(deps);
  if (!client) return toolError(client.error());
  auto project = client->ResolveProject(in.ProjectID);
  if (!project) return toolError(project.error());
  auto overview = client->ListProjectLoadTests(project->id);
  if (!overview) return toolError(overview.error());
  return toolSuccess(*overview);
}

CallResult projectsLoadTestsStart(const Deps& deps, const CallContext&, const projectLoadTestsStartInput& in) {
  // This is checked before credentials, so an unconfirmed production run never reaches the
  // backend.
  if (auto ok = requireProdConfirmation(in.environment, in.confirmProd); !ok) return toolError(ok.error());
  auto client = requireClient(deps);
  if (!client) return toolError(client.error());
  auto project = client->ResolveProject(in.ProjectID);
  if (!project) return toolError(project.error());
  // The confirmation goes only when the agent gave it.
  velapi::StartK6LoadTestRequest request;
  // LOAD_TEST_START_MEMBERS applies MCP_COPY_MIRRORED to each mirrored member, so only vus needs
  // its own step. It is set only when positive, so 0 or a negative value leaves it unset.
  LOAD_TEST_START_MEMBERS(MCP_COPY_MIRRORED)
  if (in.VUs > 0) request.vus = in.VUs;
  // The request goes with the resolved project id.
  auto run = client->StartProjectLoadTest(project->id, request);
  if (!run) return toolError(run.error());
  return toolSuccess(*run);
}

CallResult projectsLoadTestsGet(const Deps& deps, const CallContext&, const projectLoadTestsGetInput& in) {
  auto client = requireClient(deps);
  if (!client) return toolError(client.error());
  auto project = client->ResolveProject(in.ProjectID);
  if (!project) return toolError(project.error());
  // When includeReport is true the handler asks for the report, otherwise for the run alone. Both
  // calls take the resolved project id and the run id as given.
  auto run = in.IncludeReport ? client->GetProjectLoadTestReport(project->id, in.RunID)
                              : client->GetProjectLoadTest(project->id, in.RunID);
  if (!run) return toolError(run.error());
  return toolSuccess(*run);
}

CallResult projectsLoadTestsDelete(const Deps& deps, const CallContext&, const projectLoadTestsDeleteInput& in) {
  // The confirmation comes first, before credentials and the project lookup.
  if (auto ok = RequireConfirmation(in.Confirm, "delete load test", kConfirmation); !ok) return toolError(ok.error());
  auto client = requireClient(deps);
  if (!client) return toolError(client.error());
  auto project = client->ResolveProject(in.ProjectID);
  if (!project) return toolError(project.error());
  if (auto ok = client->DeleteProjectLoadTest(project->id, in.RunID); !ok) return toolError(ok.error());
  // The answer echoes the run id under the key id.
  return toolSuccess(answerMap{{"deleted", true}, {"id", in.RunID}});
}

}  // namespace

// The description says the import triggers an IaC refresh, but the handler itself only sends the
// import request.
void registerProjectKeystoreTool(mcpserver::Server& server, const Deps& deps) {
  addTool<projectImportAndroidKeystoreInput>(server, deps,
      "platform_projects_import_android_keystore",
      "Import an existing Android upload keystore (JKS) for an app or whitelabel variant. Triggers IaC refresh so CI "
      "uses the Play Console upload key.",
      projectsImportAndroidKeystore);
}

// Registers four tools over the handlers above, each with the input type its handler takes.
void registerProjectLoadTestTools(mcpserver::Server& server, const Deps& deps) {
  addTool<projectLoadTestsListInput>(server, deps, "platform_projects_load_tests_list",
                                            "List k6 load-test scenarios and recent runs for a project.",
                                            projectsLoadTestsList);
  // The description lists the values the schema notes for environment and profile, and the prod
  // confirmation.
  addTool<projectLoadTestsStartInput>(server, deps,
      "platform_projects_load_tests_start",
      "Start a k6 load or smoke test. environment: dev|prod|dynamic. profile: smoke|load. Production load tests "
      "require confirmProd=true.",
      projectsLoadTestsStart);
  addTool<projectLoadTestsGetInput>(server, deps,
      "platform_projects_load_tests_get", "Get one k6 load-test run. Set includeReport=true to include HTML/summary.",
      projectsLoadTestsGet);
  // The description states the confirm=true requirement, which the handler enforces before
  // credentials are resolved.
  addTool<projectLoadTestsDeleteInput>(server, deps,
      "platform_projects_load_tests_delete",
      "Delete a k6 load-test run and its GitLab pipeline jobs. Requires confirm=true.", projectsLoadTestsDelete);
}

}  // namespace vel::mcp
