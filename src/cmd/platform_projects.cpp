// platform projects: project CRUD, setup status, the demo template, Android
// keystore import and k6 load tests.
#include <memory>
#include <string>

#include "cmd/commands.h"
#include "cmd/platform_helpers.h"
#include "core/format.h"
#include "core/fsutil.h"
#include "core/strings.h"
#include "encoding/encoding.h"
#include "json/record.h"
#include "json/record_impl.h"
#include "output/output.h"
#include "projectspec/projectspec.h"
#include "provisioning/provisioning.h"
#include "velapi/records_loadtests.h"
#include "velapi/records_projects.h"
#include "velapi/records_provisioning.h"

namespace vel::cmd {
namespace {

constexpr const char* kSubjectProject = "project";

// The deletion answer the command builds itself, members in this order.
struct projectDeletion {
  bool deleted = true;
  std::string projectId;
  provisioning::Status provisioning;
};
VEL_JSON_FIELDS(projectDeletion, VEL_FIELD("deleted", deleted, Always), VEL_FIELD("projectId", projectId, Always),
                VEL_FIELD("provisioning", provisioning, Always))
VEL_JSON_CODEC(projectDeletion)

struct loadTestDeletion {
  bool deleted = true;
  std::string id;
};
VEL_JSON_FIELDS(loadTestDeletion, VEL_FIELD("deleted", deleted, Always), VEL_FIELD("id", id, Always))
VEL_JSON_CODEC(loadTestDeletion)

// A non-empty option holding a JSON array of records; errors carry the option's name.
template <class T>
void readJSONListOption(const std::string& text, const char* option, json::List<T>& into) {
  if (text.empty()) return;
  auto list = json::Unmarshal<json::List<T>>(text);
  if (!list) output::Die(1, "%s: %v", std::string(option), list.error());
  into = std::move(*list);
}

struct projectsListOptions {
  bool asJSON = false;
};

Result<void> runProjectsList(const Deps& deps, const projectsListOptions& o) {
  auto client = requirePlatformClient(deps);
  // The list can be long: no project is kept. Its lines are short and held
  // until the whole answer has been read (one pass); the --json document is
  // written as the projects are read again once the answer has read without
  // error.
  if (!o.asJSON) {
    std::string lines;
    must(client->EachProject([&](velapi::Project& p) { lines += Sprintf("%s\t%s\t%s\n", p.id, p.slug, p.name); },
                             [&] { lines.clear(); }));
    print(deps, lines);
    return {};
  }
  std::string text;
  std::size_t count = 0;
  bool isList = must(client->EachProject([&](velapi::Project& p) {
    text += count++ == 0 ? "[\n  " : ",\n  ";
    json::AppendMarshal(text, p, 2, 1);
    if (text.size() >= 64 * 1024) {
      print(deps, text);
      text.clear();
    }
  }));
  if (!isList) {
    text = "null";
  } else if (count == 0) {
    text = "[]";
  } else {
    text += "\n]";
  }
  text.push_back('\n');
  return printJSONText(deps, text);
}

std::unique_ptr<cli::Command> newProjectsListCmd(const Deps& deps) {
  auto c = std::make_unique<cli::Command>("list", "List projects");
  auto o = std::make_shared<projectsListOptions>();
  c->Flags().Bool(&o->asJSON, "json", false, "Print JSON");
  c->run = [deps, o](cli::Command&, const cli::Args&) { return runProjectsList(deps, *o); };
  return c;
}

struct projectOptions {
  std::string project;  // an id; a slug or "org/project" where the command resolves it
  bool asJSON = false;
};

Result<void> runProjectsGet(const Deps& deps, const projectOptions& o) {
  auto client = requirePlatformClient(deps);
  auto p = must(client->GetProject(o.project));
  if (o.asJSON) return printJSON(deps, p);
  print(deps, Sprintf("Project: %s (%s)\n", p.name, p.id));
  print(deps, Sprintf("Slug: %s\n", p.slug));
  print(deps, Sprintf("Repositories: %d\n", p.repositories.size()));
  return {};
}

std::unique_ptr<cli::Command> newProjectsGetCmd(const Deps& deps) {
  auto c = std::make_unique<cli::Command>("get <project-id>", "Get full project details including repositories");
  c->args = cli::ExactArgs(1);
  auto o = std::make_shared<projectOptions>();
  c->Flags().Bool(&o->asJSON, "json", false, "Print JSON");
  c->run = [deps, o](cli::Command&, const cli::Args& args) {
    o->project = args[0];
    return runProjectsGet(deps, *o);
  };
  return c;
}

struct changeOptions {
  std::string argument;  // create: the name (may be empty); update: the project id
  bool asJSON = false;
  std::string fromJSON;
  std::string slug;
  std::string name;
  std::string description;
  std::string hostingMode;
  std::string repositoriesJSON;
  std::string membershipsJSON;
  watchOptions watch;
};

void addRequestFlags(cli::Command& c, changeOptions& o) {
  c.Flags().String(&o.description, "description", "", "Project description");
  c.Flags().String(&o.hostingMode, "hosting-mode", "", "Hosting mode: none or customer");
  c.Flags().String(&o.repositoriesJSON, "repositories-json", "", "Repositories JSON array");
  c.Flags().String(&o.membershipsJSON, "memberships-json", "", "Memberships JSON array");
  c.Flags().Bool(&o.asJSON, "json", false, "Print JSON");
  addWatchFlags(c, o.watch);
}

Result<void> runProjectsCreate(const Deps& deps, const changeOptions& o) {
  auto client = requirePlatformClient(deps);
  velapi::ProjectCreateRequest request;
  if (!o.fromJSON.empty()) {
    // The file is the whole request: the name argument and the other options do not apply.
    request = must(loadProjectCreateFromJSON(o.fromJSON));
  } else {
    if (o.argument.empty()) output::Die(1, "name argument or --from-json is required");
    request.name = o.argument;
    if (!o.slug.empty()) request.slug = o.slug;
    if (!o.description.empty()) request.description = o.description;
    if (!o.hostingMode.empty()) request.hostingMode = o.hostingMode;
    readJSONListOption(o.repositoriesJSON, "repositories-json", request.repositories);
    readJSONListOption(o.membershipsJSON, "memberships-json", request.memberships);
  }
  request.memberships = must(ensureProjectMemberships(*client, std::move(request.memberships)));

  auto result = must(client->CreateProject(request));
  const auto& project = result.project;
  auto status = provisioning::StatusFromSync(kSubjectProject, project.id, project.name,
                                             provisioning::kPhaseCreating, result.sync);
  auto printed = printMutation(deps, o.asJSON, "project", project,
                               Sprintf("Created project %s (%s).", project.name, project.id), status);
  if (!printed) return printed;
  return watchIfRequested(deps, *client, o.watch, kSubjectProject, project.id, o.asJSON);
}

std::unique_ptr<cli::Command> newProjectsCreateCmd(const Deps& deps) {
  auto c = std::make_unique<cli::Command>("create [name]", "Create a project (prefer --from-json for full composition)");
  c->args = cli::MaximumNArgs(1);
  auto o = std::make_shared<changeOptions>();
  c->Flags().String(&o->fromJSON, "from-json", "", "Path to project create JSON (see demo-json)");
  c->Flags().String(&o->slug, "slug", "", "Project slug");
  addRequestFlags(*c, *o);
  c->run = [deps, o](cli::Command&, const cli::Args& args) {
    o->argument = args.empty() ? "" : args[0];
    return runProjectsCreate(deps, *o);
  };
  return c;
}

Result<void> runProjectsUpdate(const Deps& deps, const changeOptions& o) {
  auto client = requirePlatformClient(deps);
  velapi::ProjectUpdateRequest request;
  if (!o.fromJSON.empty()) {
    request = must(loadProjectUpdateFromJSON(o.fromJSON));
  } else {
    if (!o.name.empty()) request.name = o.name;
    if (!o.description.empty()) request.description = o.description;
    if (!o.hostingMode.empty()) request.hostingMode = o.hostingMode;
    readJSONListOption(o.repositoriesJSON, "repositories-json", request.repositories);
    readJSONListOption(o.membershipsJSON, "memberships-json", request.memberships);
  }
  // No membership completion here: an update without memberships leaves them as they are.
  auto result = must(client->UpdateProject(o.argument, request));
  const auto& project = result.project;
  // An answer without an id would otherwise print "Updated project ." and watch nothing.
  std::string id = project.id.empty() ? o.argument : project.id;
  auto status =
      provisioning::StatusFromSync(kSubjectProject, id, project.name, provisioning::kPhaseUpdating, result.sync);
  auto printed = printMutation(deps, o.asJSON, "project", project, Sprintf("Updated project %s.", id), status);
  if (!printed) return printed;
  return watchIfRequested(deps, *client, o.watch, kSubjectProject, id, o.asJSON);
}

std::unique_ptr<cli::Command> newProjectsUpdateCmd(const Deps& deps) {
  auto c = std::make_unique<cli::Command>("update <project-id>", "Update a project");
  c->args = cli::ExactArgs(1);
  auto o = std::make_shared<changeOptions>();
  c->Flags().String(&o->fromJSON, "from-json", "", "Path to project update JSON");
  c->Flags().String(&o->name, "name", "", "Project name");
  addRequestFlags(*c, *o);
  c->run = [deps, o](cli::Command&, const cli::Args& args) {
    o->argument = args[0];
    return runProjectsUpdate(deps, *o);
  };
  return c;
}

struct projectsDeleteOptions {
  std::string projectID;
  bool yes = false;
  bool asJSON = false;
  watchOptions watch;
};

Result<void> runProjectsDelete(const Deps& deps, const projectsDeleteOptions& o) {
  requireYesFlag(o.yes, "delete project");
  auto client = requirePlatformClient(deps);
  const std::string& id = o.projectID;
  auto sync = must(client->DeleteProject(id));
  auto status = provisioning::StatusFromSync(kSubjectProject, id, "", provisioning::kPhaseDeleting, sync);
  if (o.asJSON) {
    auto printed = printJSON(deps, projectDeletion{true, id, status});
    if (!printed) return printed;
  } else {
    output::OK("Deleted project %s.", id);
  }
  return watchIfRequested(deps, *client, o.watch, kSubjectProject, id, o.asJSON);
}

std::unique_ptr<cli::Command> newProjectsDeleteCmd(const Deps& deps) {
  auto c = std::make_unique<cli::Command>("delete <project-id>", "Delete a project");
  c->args = cli::ExactArgs(1);
  auto o = std::make_shared<projectsDeleteOptions>();
  c->Flags().Bool(&o->yes, "yes", false, "Confirm deletion");
  c->Flags().Bool(&o->asJSON, "json", false, "Print JSON");
  addWatchFlags(*c, o->watch);
  c->run = [deps, o](cli::Command&, const cli::Args& args) {
    o->projectID = args[0];
    return runProjectsDelete(deps, *o);
  };
  return c;
}

Result<void> runProjectsStatus(const Deps& deps, const projectOptions& o) {
  auto client = requirePlatformClient(deps);
  auto status = must(provisioning::ResolveStatus(provisioning::Cancel{}, *client, kSubjectProject, o.project));
  if (o.asJSON) return printJSON(deps, status);
  print(deps, Sprintf("%s\t%s\t%s\n", status.state, status.phase, status.message));
  return {};
}

std::unique_ptr<cli::Command> newProjectsStatusCmd(const Deps& deps) {
  auto c = std::make_unique<cli::Command>("status <project-id>", "Show user-facing setup status for a project");
  c->args = cli::ExactArgs(1);
  auto o = std::make_shared<projectOptions>();
  c->Flags().Bool(&o->asJSON, "json", false, "Print JSON");
  c->run = [deps, o](cli::Command&, const cli::Args& args) {
    o->project = args[0];
    return runProjectsStatus(deps, *o);
  };
  return c;
}

struct demoJSONOptions {
  std::string output;
  bool minimal = false;
};

Result<void> runProjectsDemoJSON(const Deps& deps, const demoJSONOptions& o) {
  auto text = must(projectspec::DemoJSON(o.minimal));
  text += "\n";
  if (o.output.empty()) return printJSONText(deps, text);
  must(core::WriteFile(o.output, text, 0644));
  output::OK("Wrote demo JSON to %s.", o.output);
  return {};
}

std::unique_ptr<cli::Command> newProjectsDemoJSONCmd(const Deps& deps) {
  auto c = std::make_unique<cli::Command>("demo-json", "Print or write a demo project JSON suitable for create --from-json");
  auto o = std::make_shared<demoJSONOptions>();
  c->Flags().String(&o->output, "output", "", "Write to file instead of stdout", 'o');
  c->Flags().Bool(&o->minimal, "minimal", false, "Emit a smaller starter project");
  c->run = [deps, o](cli::Command&, const cli::Args&) { return runProjectsDemoJSON(deps, *o); };
  return c;
}

constexpr const char* kImportKeystoreLong =
    "Importiert einen bestehenden Android-Upload-Keystore (JKS/BKS) in die Velmora.\n\n"
    "Für Whitelabel-Apps --variant-id setzen (z. B. trivo-live). Ohne Variante gilt der Keystore\n"
    "für die angegebene Frontend-Komponente (z. B. android).\n\n"
    "Der Import speichert den Keystore serverseitig und stößt die IaC-Aktualisierung an,\n"
    "damit CI künftig denselben Upload-Schlüssel verwendet wie Play Console.";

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

Result<void> runProjectsImportAndroidKeystore(const Deps& deps, const importKeystoreOptions& o) {
  auto client = requirePlatformClient(deps);
  auto project = must(client->ResolveProject(o.project));

  std::string frontendID = core::TrimSpace(o.frontendConfigurationId);
  if (frontendID.empty()) output::Die(1, "--frontend-configuration-id is required (e.g. android)");

  // An inline password goes out exactly as typed; only a file's content is trimmed.
  std::string password = o.keystorePassword;
  std::string passwordFile = core::TrimSpace(o.keystorePasswordFile);
  if (core::TrimSpace(password).empty() && !passwordFile.empty()) {
    auto content = core::ReadFile(passwordFile);
    if (!content) output::Die(1, "keystore password file: %v", content.error());
    password = core::TrimSpace(*content);
  }
  if (core::TrimSpace(password).empty()) output::Die(1, "--keystore-password or --keystore-password-file is required");

  std::string keystore = core::TrimSpace(o.keystoreBase64);
  if (keystore.empty()) {
    std::string keystoreFile = core::TrimSpace(o.keystoreFile);
    if (keystoreFile.empty()) output::Die(1, "--keystore-file or --keystore-base64 is required");
    auto bytes = core::ReadFile(keystoreFile);
    if (!bytes) output::Die(1, "keystore file: %v", bytes.error());
    keystore = encoding::Base64Std(*bytes);
  }

  std::string variantID = core::TrimSpace(o.variantId);
  auto status = must(client->ImportAndroidKeystore(project.id, frontendID, variantID, keystore, password,
                                                   core::TrimSpace(o.keyPassword), core::TrimSpace(o.keyAlias)));
  if (o.asJSON) return printJSON(deps, status);
  std::string alias = status.alias.value_or("");
  std::string sha1 = status.sha1.value_or("");
  if (!variantID.empty()) {
    output::OK("Imported Android upload keystore for project %s variant %s (source=%s alias=%s sha1=%s).", project.id,
               variantID, status.source, alias, sha1);
  } else {
    output::OK("Imported Android upload keystore for project %s frontend %s (source=%s alias=%s sha1=%s).",
               project.id, frontendID, status.source, alias, sha1);
  }
  return {};
}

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
  c->run = [deps, o](cli::Command&, const cli::Args& args) {
    o->project = args[0];
    return runProjectsImportAndroidKeystore(deps, *o);
  };
  return c;
}

Result<void> runLoadTestsList(const Deps& deps, const projectOptions& o) {
  auto client = requirePlatformClient(deps);
  auto project = must(client->ResolveProject(o.project));
  auto overview = must(client->ListProjectLoadTests(project.id));
  if (o.asJSON) return printJSON(deps, overview);
  print(deps, Sprintf("Scenarios: %d\n", overview.scenarios.size()));
  for (const auto& s : overview.scenarios) print(deps, Sprintf("  %s\t%s\t%s\n", s.id, s.profile, s.title));
  print(deps, Sprintf("Runs: %d\n", overview.runs.size()));
  for (const auto& r : overview.runs) {
    print(deps, Sprintf("  %s\t%s\t%s\t%s\t%s\n", r.id, r.environment, r.scenario, r.status, r.startedAt));
  }
  return {};
}

std::unique_ptr<cli::Command> newLoadTestsListCmd(const Deps& deps) {
  auto c = std::make_unique<cli::Command>("list <project-id>", "List k6 scenarios and recent load-test runs");
  c->args = cli::ExactArgs(1);
  auto o = std::make_shared<projectOptions>();
  c->Flags().Bool(&o->asJSON, "json", false, "Print JSON");
  c->run = [deps, o](cli::Command&, const cli::Args& args) {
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
  std::int64_t vus = 0;
  std::string duration;
  std::string dynamicSlug;
  bool confirmProd = false;
  bool asJSON = false;
};

Result<void> runLoadTestsStart(const Deps& deps, const loadTestStartOptions& o) {
  auto client = requirePlatformClient(deps);
  auto project = must(client->ResolveProject(o.project));
  // Naming prod as the target is taken as the confirmation; everything else is judged by the backend.
  bool confirmProd = o.confirmProd || o.env == "prod";
  std::int64_t vus = o.vus > 0 ? o.vus : 0;
  auto run = must(client->StartProjectLoadTest(project.id, o.env, o.scenario, o.profile, vus, o.duration,
                                               o.dynamicSlug, confirmProd));
  if (o.asJSON) return printJSON(deps, run);
  print(deps, Sprintf("%s\t%s\t%s\t%s\n", run.id, run.scenario, run.status, run.startedAt));
  if (run.pipelineWebUrl && !run.pipelineWebUrl->empty()) print(deps, *run.pipelineWebUrl + "\n");
  return {};
}

std::unique_ptr<cli::Command> newLoadTestsStartCmd(const Deps& deps) {
  auto c = std::make_unique<cli::Command>("start <project-id>", "Start a k6 load or smoke test against an environment");
  c->args = cli::ExactArgs(1);
  auto o = std::make_shared<loadTestStartOptions>();
  auto& f = c->Flags();
  f.String(&o->env, "env", "dev", "Target environment: dev, prod, or dynamic");
  f.String(&o->scenario, "scenario", "", "Scenario id from k6/scenarios.json");
  // Not --profile: that global option selects the credentials.
  f.String(&o->profile, "k6-profile", "", "smoke or load (not --profile, that selects CLI credentials)");
  f.Int(&o->vus, "vus", 0, "Virtual users (capped by the backend)");
  f.String(&o->duration, "duration", "", "Duration such as 30s or 2m");
  f.String(&o->dynamicSlug, "dynamic-slug", "", "Required when --env=dynamic");
  f.Bool(&o->confirmProd, "confirm-prod", false, "Confirm a production load test");
  f.Bool(&o->asJSON, "json", false, "Print JSON");
  c->run = [deps, o](cli::Command&, const cli::Args& args) {
    o->project = args[0];
    return runLoadTestsStart(deps, *o);
  };
  return c;
}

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
  auto run = must(o.report ? client->GetProjectLoadTestReport(project.id, o.runID)
                           : client->GetProjectLoadTest(project.id, o.runID));
  if (o.asJSON) return printJSON(deps, run);
  print(deps, Sprintf("Run: %s\n", run.id));
  print(deps, Sprintf("Status: %s\n", run.status));
  print(deps, Sprintf("Scenario: %s\n", run.scenario));
  print(deps, Sprintf("Environment: %s\n", run.environment));
  if (run.hasReport) print(deps, "Report: available\n");
  return {};
}

std::unique_ptr<cli::Command> newLoadTestsGetCmd(const Deps& deps) {
  auto c = std::make_unique<cli::Command>("get <project-id> <run-id>",
                                          "Get one load-test run, optionally including the HTML report");
  c->args = cli::ExactArgs(2);
  auto o = std::make_shared<loadTestOptions>();
  c->Flags().Bool(&o->report, "report", false, "Include HTML/summary payload");
  c->Flags().Bool(&o->asJSON, "json", false, "Print JSON");
  c->run = [deps, o](cli::Command&, const cli::Args& args) {
    o->project = args[0];
    o->runID = args[1];
    return runLoadTestsGet(deps, *o);
  };
  return c;
}

Result<void> runLoadTestsDelete(const Deps& deps, const loadTestOptions& o) {
  requireYesFlag(o.yes, "delete load test");
  auto client = requirePlatformClient(deps);
  auto project = must(client->ResolveProject(o.project));
  must(client->DeleteProjectLoadTest(project.id, o.runID));
  if (o.asJSON) return printJSON(deps, loadTestDeletion{true, o.runID});
  output::OK("Deleted load test %s.", o.runID);
  return {};
}

std::unique_ptr<cli::Command> newLoadTestsDeleteCmd(const Deps& deps) {
  auto c = std::make_unique<cli::Command>("delete <project-id> <run-id>",
                                          "Delete a load-test run and its GitLab pipeline jobs");
  c->args = cli::ExactArgs(2);
  auto o = std::make_shared<loadTestOptions>();
  c->Flags().Bool(&o->yes, "yes", false, "Confirm deletion");
  c->Flags().Bool(&o->asJSON, "json", false, "Print JSON");
  c->run = [deps, o](cli::Command&, const cli::Args& args) {
    o->project = args[0];
    o->runID = args[1];
    return runLoadTestsDelete(deps, *o);
  };
  return c;
}

std::unique_ptr<cli::Command> newProjectsLoadTestsCmd(const Deps& deps) {
  auto c = std::make_unique<cli::Command>("load-tests", "Start and inspect k6 load tests for a project");
  c->AddAll(newLoadTestsListCmd(deps), newLoadTestsStartCmd(deps), newLoadTestsGetCmd(deps),
            newLoadTestsDeleteCmd(deps));
  return c;
}

}  // namespace

std::unique_ptr<cli::Command> newPlatformProjectsCmd(const Deps& deps) {
  auto c = std::make_unique<cli::Command>("projects", "Manage projects");
  c->AddAll(newProjectsListCmd(deps), newProjectsGetCmd(deps), newProjectsCreateCmd(deps), newProjectsUpdateCmd(deps),
            newProjectsDeleteCmd(deps), newProjectsStatusCmd(deps), newPlatformProjectsCloneCmd(deps));
  c->AddAll(newProjectsDemoJSONCmd(deps), newProjectsImportAndroidKeystoreCmd(deps), newProjectsLoadTestsCmd(deps));
  return c;
}

}  // namespace vel::cmd
