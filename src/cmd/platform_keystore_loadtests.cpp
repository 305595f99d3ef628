// platform projects import-android-keystore and platform projects load-tests.
#include <cstdint>
#include <memory>
#include <string>

#include "cmd/platform_helpers.h"
#include "cmd/print_json.h"
#include "core/format.h"
#include "core/fsutil.h"
#include "core/strings.h"
#include "encoding/encoding.h"
#include "json/record.h"
#include "json/record_impl.h"
#include "output/output.h"
#include "velapi/records_loadtests.h"
#include "velapi/records_projects.h"

namespace vel::cmd {
namespace {

// The deletion answer the command builds itself (deleted always true).
#define VEL_CMD_LOAD_TEST_DELETION_MEMBERS(X) \
  X(bool, deleted, Always)                    \
  X(std::string, id, Always)
struct loadTestDeletion {
  VEL_JSON_MEMBERS(VEL_CMD_LOAD_TEST_DELETION_MEMBERS)
};
// Declares the JSON record and codec from the same member list, so printJSON can encode the
// deletion answer.
VEL_JSON_RECORD(loadTestDeletion, VEL_CMD_LOAD_TEST_DELETION_MEMBERS)
VEL_JSON_CODEC(loadTestDeletion)

constexpr const char* kImportKeystoreLong =
    "Importiert einen bestehenden Android-Upload-Keystore (JKS/BKS) in die Velmora.\n\n"
    "Für Whitelabel-Apps --variant-id setzen (z. B. trivo-live). Ohne Variante gilt der Keystore\n"
    "für die angegebene Frontend-Komponente (z. B. android).\n\n"
    "Der Import speichert den Keystore serverseitig und stößt die IaC-Aktualisierung an,\n"
    "damit CI künftig denselben Upload-Schlüssel verwendet wie Play Console.";

// Flag values as typed; the run trims them and chooses between the inline and file alternatives.
struct importKeystoreOptions {
  std::string project;
  std::string frontendConfigurationId;
  std::string variantId;
  std::string keystoreFile;
  std::string keystoreBase64;
  std::string keystorePassword;
  std::string keystorePasswordFile;
  std::string keyPassword;
  std::string keyAlias;
  bool asJSON = false;
};

// The project is resolved first, so a bad reference fails before any flag is checked. The frontend
// id, the password and the keystore are then each required in turn, and a missing one ends with
// status 1 naming the flags to give.
Result<void> runProjectsImportAndroidKeystore(const Deps& deps, const importKeystoreOptions& o) {
  auto client = requirePlatformClient(deps);
  auto project = must(client->ResolveProject(o.project));

  std::string frontendID = core::TrimSpace(o.frontendConfigurationId);
  if (frontendID.empty()) output::Die(1, "--frontend-configuration-id is required (e.g. android)");

  // An inline password goes out exactly as typed; only a file's content is trimmed.
  std::string password = o.keystorePassword;
  std::string passwordFile = core::TrimSpace(o.keystorePasswordFile);
  // The file is read only when the inline password is blank. For example, --keystore-password "  "
  // with --keystore-password-file pw.txt uses the file's trimmed content, while any non-blank
  // inline value wins over the file.
  if (core::TrimSpace(password).empty() && !passwordFile.empty()) {
    auto content = core::ReadFile(passwordFile);
    if (!content) output::Die(1, "keystore password file: %v", content.error());
    password = core::TrimSpace(*content);
  }
  // A password that is whitespace only counts as missing, whether it came inline or from the file.
  if (core::TrimSpace(password).empty()) output::Die(1, "--keystore-password or --keystore-password-file is required");

  // Inline base64 takes precedence: the file is read only when --keystore-base64 is blank, so when
  // both flags are given the inline value is sent and the file is never opened.
  std::string keystore = core::TrimSpace(o.keystoreBase64);
  if (keystore.empty()) {
    std::string keystoreFile = core::TrimSpace(o.keystoreFile);
    if (keystoreFile.empty()) output::Die(1, "--keystore-file or --keystore-base64 is required");
    auto bytes = core::ReadFile(keystoreFile);
    if (!bytes) output::Die(1, "keystore file: %v", bytes.error());
    // The file's raw bytes are encoded with the standard base64 alphabet before they join the
    // request.
    keystore = encoding::Base64Std(*bytes);
  }

  // The trimmed variant id is sent even when empty; whether it is empty also decides which OK line
  // follows.
  std::string variantID = core::TrimSpace(o.variantId);
  // Key password and alias are trimmed, so blank values are sent as empty strings.
  auto status = must(client->ImportAndroidKeystore(project.id, frontendID, variantID, keystore, password,
                                                   core::TrimSpace(o.keyPassword), core::TrimSpace(o.keyAlias)));
  if (o.asJSON) return printJSON(deps, status);
  // The answer's alias and sha1 are optional; missing ones print as nothing after alias= and
  // sha1=.
  std::string alias = status.alias.value_or("");
  std::string sha1 = status.sha1.value_or("");
  if (!variantID.empty()) {
    output::OK(deps.ctx.Err(),
               "Imported Android upload keystore for project %s variant %s (source=%s alias=%s sha1=%s).", project.id,
               variantID, status.source, alias, sha1);
  } else {
    output::OK(deps.ctx.Err(),
               "Imported Android upload keystore for project %s frontend %s (source=%s alias=%s sha1=%s).",
               project.id, frontendID, status.source, alias, sha1);
  }
  return {};
}

}  // namespace

std::unique_ptr<cli::Command> newProjectsImportAndroidKeystoreCmd(const Deps& deps) {
  auto c = std::make_unique<cli::Command>("import-android-keystore <project-id>",
                                          "Import an Android upload keystore for an app or whitelabel variant");
  c->longHelp = kImportKeystoreLong;
  c->args = cli::ExactArgs(1);
  auto o = std::make_shared<importKeystoreOptions>();
  auto& f = c->Flags();
  f.String(&o->frontendConfigurationId, "frontend-configuration-id", "", "Frontend configuration id (e.g. android)");
  f.String(&o->variantId, "variant-id", "", "Whitelabel variant id (omit for a static app)");
  f.String(&o->keystoreFile, "keystore-file", "", "Path to the JKS/BKS keystore file");
  f.String(&o->keystoreBase64, "keystore-base64", "", "Keystore as base64 (alternative to --keystore-file)");
  f.String(&o->keystorePassword, "keystore-password", "", "Keystore password");
  f.String(&o->keystorePasswordFile, "keystore-password-file", "", "File containing the keystore password");
  f.String(&o->keyPassword, "key-password", "", "Key password if different from the keystore password");
  f.String(&o->keyAlias, "key-alias", "", "Key alias (default: upload)");
  f.Bool(&o->asJSON, "json", false, "Print JSON");
  // The positional project reference is stored in the shared options just before each run.
  c->run = [&deps, o](cli::Command&, const cli::Args& args) {
    o->project = args[0];
    return runProjectsImportAndroidKeystore(deps, *o);
  };
  return c;
}

namespace {

struct loadTestsProjectOptions {
  std::string project;  // an id, a slug or "org/project"
  bool asJSON = false;
};

// Resolves the reference to a project id, then prints a count and one indented, tab-separated line
// per scenario (id, profile, title), followed by a count and one line per run (id, environment,
// scenario, status, start time).
Result<void> runLoadTestsList(const Deps& deps, const loadTestsProjectOptions& o) {
  auto client = requirePlatformClient(deps);
  auto project = must(client->ResolveProject(o.project));
  auto overview = must(client->ListProjectLoadTests(project.id));
  if (o.asJSON) return printJSON(deps, overview);
  print(deps, SprintfLine("Scenarios: %d\n", overview.scenarios.size()));
  for (const auto& s : overview.scenarios) print(deps, SprintfLine("  %s\t%s\t%s\n", s.id, s.profile, s.title));
  print(deps, SprintfLine("Runs: %d\n", overview.runs.size()));
  for (const auto& r : overview.runs) {
    print(deps, SprintfLine("  %s\t%s\t%s\t%s\t%s\n", r.id, r.environment, r.scenario, r.status, r.startedAt));
  }
  return {};
}

std::unique_ptr<cli::Command> newLoadTestsListCmd(const Deps& deps) {
  auto c = std::make_unique<cli::Command>("list <project-id>", "List k6 scenarios and recent load-test runs");
  c->args = cli::ExactArgs(1);
  auto o = std::make_shared<loadTestsProjectOptions>();
  c->Flags().Bool(&o->asJSON, "json", false, "Print JSON");
  c->run = [&deps, o](cli::Command&, const cli::Args& args) {
    o->project = args[0];
    return runLoadTestsList(deps, *o);
  };
  return c;
}

struct loadTestStartOptions {
  std::string project;
  std::string env;
  std::string scenario;
  std::string profile;
  // Zero means unset; the run sends vus only when it is positive.
  std::int64_t vus = 0;
  std::string duration;
  std::string dynamicSlug;
  bool confirmProd = false;
  bool asJSON = false;
};

// Resolves the project, then sends the start request with the flag values as given; empty strings
// are passed on unchanged.
Result<void> runLoadTestsStart(const Deps& deps, const loadTestStartOptions& o) {
  auto client = requirePlatformClient(deps);
  auto project = must(client->ResolveProject(o.project));
  // Naming prod as the target is taken as the confirmation; everything else is judged by the backend.
  velapi::StartK6LoadTestRequest request{.environment = o.env,
                                         .scenario = o.scenario,
                                         .profile = o.profile,
                                         .duration = o.duration,
                                         .dynamicSlug = o.dynamicSlug,
                                         .confirmProd = o.confirmProd || o.env == "prod"};
  // Only a positive --vus is sent. For example, --vus 20 sends 20, while the default 0 or --vus -3
  // leaves the member out.
  if (o.vus > 0) request.vus = o.vus;
  auto run = must(client->StartProjectLoadTest(project.id, request));
  if (o.asJSON) return printJSON(deps, run);
  print(deps, SprintfLine("%s\t%s\t%s\t%s\n", run.id, run.scenario, run.status, run.startedAt));
  // The pipeline link gets its own line only when the answer has a non-empty one, and is passed
  // through OneLineText so it stays one line.
  if (run.pipelineWebUrl && !run.pipelineWebUrl->empty()) print(deps, OneLineText(*run.pipelineWebUrl) + "\n");
  return {};
}

std::unique_ptr<cli::Command> newLoadTestsStartCmd(const Deps& deps) {
  auto c = std::make_unique<cli::Command>("start <project-id>", "Start a k6 load or smoke test against an environment");
  c->args = cli::ExactArgs(1);
  auto o = std::make_shared<loadTestStartOptions>();
  auto& f = c->Flags();
  // --env defaults to dev, so leaving it out does not target prod.
  f.String(&o->env, "env", "dev", "Target environment: dev, prod, or dynamic");
  f.String(&o->scenario, "scenario", "", "Scenario id from k6/scenarios.json");
  // Not --profile: that global option selects the credentials.
  f.String(&o->profile, "k6-profile", "", "smoke or load (not --profile, that selects CLI credentials)");
  f.Int(&o->vus, "vus", 0, "Virtual users (capped by the backend)");
  f.String(&o->duration, "duration", "", "Duration such as 30s or 2m");
  f.String(&o->dynamicSlug, "dynamic-slug", "", "Required when --env=dynamic");
  f.Bool(&o->confirmProd, "confirm-prod", false, "Confirm a production load test");
  f.Bool(&o->asJSON, "json", false, "Print JSON");
  c->run = [&deps, o](cli::Command&, const cli::Args& args) {
    o->project = args[0];
    return runLoadTestsStart(deps, *o);
  };
  return c;
}

// One options record serves both get and delete; each constructor binds only the flags its command
// uses.
struct loadTestOptions {
  std::string project;
  std::string runID;
  bool report = false;  // get
  bool yes = false;     // delete
  bool asJSON = false;
};

Result<void> runLoadTestsGet(const Deps& deps, const loadTestOptions& o) {
  auto client = requirePlatformClient(deps);
  auto project = must(client->ResolveProject(o.project));
  // Both calls must yield the same type for the conditional, so the printing below is the same
  // with or without --report, with a report noted through hasReport.
  auto run = must(o.report ? client->GetProjectLoadTestReport(project.id, o.runID)
                           : client->GetProjectLoadTest(project.id, o.runID));
  if (o.asJSON) return printJSON(deps, run);
  print(deps, SprintfLine("Run: %s\n", run.id));
  print(deps, SprintfLine("Status: %s\n", run.status));
  print(deps, SprintfLine("Scenario: %s\n", run.scenario));
  print(deps, SprintfLine("Environment: %s\n", run.environment));
  if (run.hasReport) print(deps, "Report: available\n");
  return {};
}

std::unique_ptr<cli::Command> newLoadTestsGetCmd(const Deps& deps) {
  auto c = std::make_unique<cli::Command>("get <project-id> <run-id>",
                                          "Get one load-test run, optionally including the HTML report");
  // Two positional arguments: the project reference first, then the run id.
  c->args = cli::ExactArgs(2);
  auto o = std::make_shared<loadTestOptions>();
  c->Flags().Bool(&o->report, "report", false, "Include HTML/summary payload");
  c->Flags().Bool(&o->asJSON, "json", false, "Print JSON");
  c->run = [&deps, o](cli::Command&, const cli::Args& args) {
    o->project = args[0];
    o->runID = args[1];
    return runLoadTestsGet(deps, *o);
  };
  return c;
}

// As with computer deletion, --yes is checked before credentials are read or the project is looked
// up.
Result<void> runLoadTestsDelete(const Deps& deps, const loadTestOptions& o) {
  requireYesFlag(o.yes, "delete load test");
  auto client = requirePlatformClient(deps);
  auto project = must(client->ResolveProject(o.project));
  must(client->DeleteProjectLoadTest(project.id, o.runID));
  // The JSON answer is built here from the run id, not taken from the backend's reply.
  if (o.asJSON) return printJSON(deps, loadTestDeletion{true, o.runID});
  output::OK(deps.ctx.Err(), "Deleted load test %s.", o.runID);
  return {};
}

std::unique_ptr<cli::Command> newLoadTestsDeleteCmd(const Deps& deps) {
  auto c = std::make_unique<cli::Command>("delete <project-id> <run-id>",
                                          "Delete a load-test run and its GitLab pipeline jobs");
  c->args = cli::ExactArgs(2);
  auto o = std::make_shared<loadTestOptions>();
  c->Flags().Bool(&o->yes, "yes", false, "Confirm deletion");
  c->Flags().Bool(&o->asJSON, "json", false, "Print JSON");
  c->run = [&deps, o](cli::Command&, const cli::Args& args) {
    o->project = args[0];
    o->runID = args[1];
    return runLoadTestsDelete(deps, *o);
  };
  return c;
}

}  // namespace

// The load-test subcommands are created only when the group is expanded, in the order list, start,
// get, delete.
std::unique_ptr<cli::Command> newProjectsLoadTestsCmd(const Deps& deps) {
  auto c = std::make_unique<cli::Command>("load-tests", "Start and inspect k6 load tests for a project");
  c->AddOnDemand([&deps](cli::Command& sub) {
    sub.AddAll(newLoadTestsListCmd(deps), newLoadTestsStartCmd(deps), newLoadTestsGetCmd(deps),
              newLoadTestsDeleteCmd(deps));
  });
  return c;
}

}  // namespace vel::cmd
