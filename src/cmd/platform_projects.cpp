// platform projects: project CRUD, setup status, the demo template, Android
// keystore import and k6 load tests.
#include <cctype>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <ostream>
#include <string>

#include "cmd/commands.h"
#include "cmd/platform_helpers.h"
#include "core/context.h"
#include "core/format.h"
#include "core/fsutil.h"
#include "core/strings.h"
#include "encoding/encoding.h"
#include "json/record.h"
#include "output/output.h"
#include "projectspec/projectspec.h"
#include "provisioning/provisioning.h"

namespace vel::cmd {
namespace {

constexpr const char* kSubjectProject = "project";

void print(const std::string& text) { core::Current().Out() << text << std::flush; }

template <class T>
T must(Result<T> r) {
  if (!r) output::Die(1, "%v", r.error());
  return std::move(*r);
}

// The deletion answer the command builds itself, members in this order.
struct projectDeletion {
  bool deleted = true;
  std::string projectId;
  provisioning::Status provisioning;
};
VEL_JSON_FIELDS(projectDeletion, VEL_FIELD("deleted", deleted, Always), VEL_FIELD("projectId", projectId, Always),
                VEL_FIELD("provisioning", provisioning, Always))

struct loadTestDeletion {
  bool deleted = true;
  std::string id;
};
VEL_JSON_FIELDS(loadTestDeletion, VEL_FIELD("deleted", deleted, Always), VEL_FIELD("id", id, Always))

// A non-empty option holding a JSON array of records; errors carry the option's name.
template <class T>
void readJSONListOption(const std::string& text, const char* option, json::List<T>& into) {
  if (text.empty()) return;
  auto list = json::Unmarshal<json::List<T>>(text);
  if (!list) output::Die(1, "%s: %v", std::string(option), list.error());
  into = std::move(*list);
}

// Overwrites an existing file in place (its mode stays); a new one gets 0644 whatever the umask.
Result<void> writeFile0644(const std::string& path, const std::string& data) {
  bool created = true;
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0 && errno == EEXIST) {
    created = false;
    fd = ::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
  }
  auto fail = [&](const char* op, int err) {
    std::string text = std::strerror(err);
    if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
    return Fail(Sprintf("%s %s: %s", std::string(op), path, text));
  };
  if (fd < 0) return fail("open", errno);
  if (created) (void)::fchmod(fd, 0644);
  std::size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      return fail("write", err);
    }
    done += static_cast<std::size_t>(n);
  }
  if (::close(fd) != 0) return fail("close", errno);
  return {};
}

std::unique_ptr<cli::Command> newProjectsListCmd() {
  auto c = std::make_unique<cli::Command>("list", "List projects");
  auto asJSON = std::make_shared<bool>(false);
  c->Flags().Bool(asJSON.get(), "json", false, "Print JSON");
  c->run = [asJSON](cli::Command&, const cli::Args&) -> Result<void> {
    auto client = requirePlatformClient();
    auto projects = must(client->ListProjects());
    if (*asJSON) return printJSON(projects);
    for (const auto& p : projects) print(Sprintf("%s\t%s\t%s\n", p.id, p.slug, p.name));
    return {};
  };
  return c;
}

std::unique_ptr<cli::Command> newProjectsGetCmd() {
  auto c = std::make_unique<cli::Command>("get <project-id>", "Get full project details including repositories");
  c->args = cli::ExactArgs(1);
  auto asJSON = std::make_shared<bool>(false);
  c->Flags().Bool(asJSON.get(), "json", false, "Print JSON");
  c->run = [asJSON](cli::Command&, const cli::Args& args) -> Result<void> {
    auto client = requirePlatformClient();
    auto p = must(client->GetProject(args[0]));
    if (*asJSON) return printJSON(p);
    print(Sprintf("Project: %s (%s)\n", p.name, p.id));
    print(Sprintf("Slug: %s\n", p.slug));
    print(Sprintf("Repositories: %d\n", p.repositories.size()));
    return {};
  };
  return c;
}

struct changeOptions {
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

std::unique_ptr<cli::Command> newProjectsCreateCmd() {
  auto c = std::make_unique<cli::Command>("create [name]", "Create a project (prefer --from-json for full composition)");
  c->args = cli::MaximumNArgs(1);
  auto o = std::make_shared<changeOptions>();
  c->Flags().String(&o->fromJSON, "from-json", "", "Path to project create JSON (see demo-json)");
  c->Flags().String(&o->slug, "slug", "", "Project slug");
  addRequestFlags(*c, *o);
  c->run = [o](cli::Command&, const cli::Args& args) -> Result<void> {
    auto client = requirePlatformClient();
    velapi::ProjectCreateRequest request;
    if (!o->fromJSON.empty()) {
      // The file is the whole request: the name argument and the other options do not apply.
      request = must(loadProjectCreateFromJSON(o->fromJSON));
    } else {
      if (args.empty()) output::Die(1, "name argument or --from-json is required");
      request.name = args[0];
      if (!o->slug.empty()) request.slug = o->slug;
      if (!o->description.empty()) request.description = o->description;
      if (!o->hostingMode.empty()) request.hostingMode = o->hostingMode;
      readJSONListOption(o->repositoriesJSON, "repositories-json", request.repositories);
      readJSONListOption(o->membershipsJSON, "memberships-json", request.memberships);
    }
    request.memberships = must(ensureProjectMemberships(*client, std::move(request.memberships)));

    auto result = must(client->CreateProject(request));
    const auto& project = result.project;
    auto status = provisioning::StatusFromSync(kSubjectProject, project.id, project.name,
                                               provisioning::kPhaseCreating, result.sync);
    auto printed = printMutation(o->asJSON, "project", project,
                                 Sprintf("Created project %s (%s).", project.name, project.id), status);
    if (!printed) return printed;
    return watchIfRequested(*client, o->watch, kSubjectProject, project.id, o->asJSON);
  };
  return c;
}

std::unique_ptr<cli::Command> newProjectsUpdateCmd() {
  auto c = std::make_unique<cli::Command>("update <project-id>", "Update a project");
  c->args = cli::ExactArgs(1);
  auto o = std::make_shared<changeOptions>();
  c->Flags().String(&o->fromJSON, "from-json", "", "Path to project update JSON");
  c->Flags().String(&o->name, "name", "", "Project name");
  addRequestFlags(*c, *o);
  c->run = [o](cli::Command&, const cli::Args& args) -> Result<void> {
    auto client = requirePlatformClient();
    velapi::ProjectUpdateRequest request;
    if (!o->fromJSON.empty()) {
      request = must(loadProjectUpdateFromJSON(o->fromJSON));
    } else {
      if (!o->name.empty()) request.name = o->name;
      if (!o->description.empty()) request.description = o->description;
      if (!o->hostingMode.empty()) request.hostingMode = o->hostingMode;
      readJSONListOption(o->repositoriesJSON, "repositories-json", request.repositories);
      readJSONListOption(o->membershipsJSON, "memberships-json", request.memberships);
    }
    // No membership completion here: an update without memberships leaves them as they are.
    auto result = must(client->UpdateProject(args[0], request));
    const auto& project = result.project;
    // An answer without an id would otherwise print "Updated project ." and watch nothing.
    std::string id = project.id.empty() ? args[0] : project.id;
    auto status =
        provisioning::StatusFromSync(kSubjectProject, id, project.name, provisioning::kPhaseUpdating, result.sync);
    auto printed = printMutation(o->asJSON, "project", project, Sprintf("Updated project %s.", id), status);
    if (!printed) return printed;
    return watchIfRequested(*client, o->watch, kSubjectProject, id, o->asJSON);
  };
  return c;
}

std::unique_ptr<cli::Command> newProjectsDeleteCmd() {
  auto c = std::make_unique<cli::Command>("delete <project-id>", "Delete a project");
  c->args = cli::ExactArgs(1);
  struct options {
    bool yes = false;
    bool asJSON = false;
    watchOptions watch;
  };
  auto o = std::make_shared<options>();
  c->Flags().Bool(&o->yes, "yes", false, "Confirm deletion");
  c->Flags().Bool(&o->asJSON, "json", false, "Print JSON");
  addWatchFlags(*c, o->watch);
  c->run = [o](cli::Command&, const cli::Args& args) -> Result<void> {
    requireYesFlag(o->yes, "delete project");
    auto client = requirePlatformClient();
    auto sync = must(client->DeleteProject(args[0]));
    auto status = provisioning::StatusFromSync(kSubjectProject, args[0], "", provisioning::kPhaseDeleting, sync);
    if (o->asJSON) {
      auto printed = printJSON(projectDeletion{true, args[0], status});
      if (!printed) return printed;
    } else {
      output::OK("Deleted project %s.", args[0]);
    }
    return watchIfRequested(*client, o->watch, kSubjectProject, args[0], o->asJSON);
  };
  return c;
}

std::unique_ptr<cli::Command> newProjectsStatusCmd() {
  auto c = std::make_unique<cli::Command>("status <project-id>", "Show user-facing setup status for a project");
  c->args = cli::ExactArgs(1);
  auto asJSON = std::make_shared<bool>(false);
  c->Flags().Bool(asJSON.get(), "json", false, "Print JSON");
  c->run = [asJSON](cli::Command&, const cli::Args& args) -> Result<void> {
    auto client = requirePlatformClient();
    auto status = must(provisioning::ResolveStatus(provisioning::Cancel{}, *client, kSubjectProject, args[0]));
    if (*asJSON) return printJSON(status);
    print(Sprintf("%s\t%s\t%s\n", status.state, status.phase, status.message));
    return {};
  };
  return c;
}

std::unique_ptr<cli::Command> newProjectsDemoJSONCmd() {
  auto c = std::make_unique<cli::Command>("demo-json", "Print or write a demo project JSON suitable for create --from-json");
  struct options {
    std::string output;
    bool minimal = false;
  };
  auto o = std::make_shared<options>();
  c->Flags().String(&o->output, "output", "", "Write to file instead of stdout", 'o');
  c->Flags().Bool(&o->minimal, "minimal", false, "Emit a smaller starter project");
  c->run = [o](cli::Command&, const cli::Args&) -> Result<void> {
    auto text = must(projectspec::DemoJSON(o->minimal));
    text += "\n";
    if (o->output.empty()) return printJSONText(text);
    auto written = writeFile0644(o->output, text);
    if (!written) output::Die(1, "%v", written.error());
    output::OK("Wrote demo JSON to %s.", o->output);
    return {};
  };
  return c;
}

constexpr const char* kImportKeystoreLong =
    "Importiert einen bestehenden Android-Upload-Keystore (JKS/BKS) in die Velmora.\n\n"
    "Für Whitelabel-Apps --variant-id setzen (z. B. trivo-live). Ohne Variante gilt der Keystore\n"
    "für die angegebene Frontend-Komponente (z. B. android).\n\n"
    "Der Import speichert den Keystore serverseitig und stößt die IaC-Aktualisierung an,\n"
    "damit CI künftig denselben Upload-Schlüssel verwendet wie Play Console.";

std::unique_ptr<cli::Command> newProjectsImportAndroidKeystoreCmd() {
  auto c = std::make_unique<cli::Command>("import-android-keystore <project-id>",
                                          "Import an Android upload keystore for an app or whitelabel variant");
  c->longHelp = kImportKeystoreLong;
  c->args = cli::ExactArgs(1);
  struct options {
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
  auto o = std::make_shared<options>();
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
  c->run = [o](cli::Command&, const cli::Args& args) -> Result<void> {
    auto client = requirePlatformClient();
    auto project = must(client->ResolveProject(args[0]));

    std::string frontendID = core::TrimSpace(o->frontendConfigurationId);
    if (frontendID.empty()) output::Die(1, "--frontend-configuration-id is required (e.g. android)");

    // An inline password goes out exactly as typed; only a file's content is trimmed.
    std::string password = o->keystorePassword;
    std::string passwordFile = core::TrimSpace(o->keystorePasswordFile);
    if (core::TrimSpace(password).empty() && !passwordFile.empty()) {
      auto content = core::ReadFile(passwordFile);
      if (!content) output::Die(1, "keystore password file: %v", content.error());
      password = core::TrimSpace(*content);
    }
    if (core::TrimSpace(password).empty()) output::Die(1, "--keystore-password or --keystore-password-file is required");

    std::string keystore = core::TrimSpace(o->keystoreBase64);
    if (keystore.empty()) {
      std::string keystoreFile = core::TrimSpace(o->keystoreFile);
      if (keystoreFile.empty()) output::Die(1, "--keystore-file or --keystore-base64 is required");
      auto bytes = core::ReadFile(keystoreFile);
      if (!bytes) output::Die(1, "keystore file: %v", bytes.error());
      keystore = encoding::Base64Std(*bytes);
    }

    std::string variantID = core::TrimSpace(o->variantId);
    auto status = must(client->ImportAndroidKeystore(project.id, frontendID, variantID, keystore, password,
                                                     core::TrimSpace(o->keyPassword), core::TrimSpace(o->keyAlias)));
    if (o->asJSON) return printJSON(status);
    std::string alias = status.alias.value_or("");
    std::string sha1 = status.sha1.value_or("");
    if (!variantID.empty()) {
      output::OK("Imported Android upload keystore for project %s variant %s (source=%s alias=%s sha1=%s).",
                 project.id, variantID, status.source, alias, sha1);
    } else {
      output::OK("Imported Android upload keystore for project %s frontend %s (source=%s alias=%s sha1=%s).",
                 project.id, frontendID, status.source, alias, sha1);
    }
    return {};
  };
  return c;
}

std::unique_ptr<cli::Command> newLoadTestsListCmd() {
  auto c = std::make_unique<cli::Command>("list <project-id>", "List k6 scenarios and recent load-test runs");
  c->args = cli::ExactArgs(1);
  auto asJSON = std::make_shared<bool>(false);
  c->Flags().Bool(asJSON.get(), "json", false, "Print JSON");
  c->run = [asJSON](cli::Command&, const cli::Args& args) -> Result<void> {
    auto client = requirePlatformClient();
    auto project = must(client->ResolveProject(args[0]));
    auto overview = must(client->ListProjectLoadTests(project.id));
    if (*asJSON) return printJSON(overview);
    print(Sprintf("Scenarios: %d\n", overview.scenarios.size()));
    for (const auto& s : overview.scenarios) print(Sprintf("  %s\t%s\t%s\n", s.id, s.profile, s.title));
    print(Sprintf("Runs: %d\n", overview.runs.size()));
    for (const auto& r : overview.runs) {
      print(Sprintf("  %s\t%s\t%s\t%s\t%s\n", r.id, r.environment, r.scenario, r.status, r.startedAt));
    }
    return {};
  };
  return c;
}

std::unique_ptr<cli::Command> newLoadTestsStartCmd() {
  auto c = std::make_unique<cli::Command>("start <project-id>", "Start a k6 load or smoke test against an environment");
  c->args = cli::ExactArgs(1);
  struct options {
    std::string env;
    std::string scenario;
    std::string profile;
    std::int64_t vus = 0;
    std::string duration;
    std::string dynamicSlug;
    bool confirmProd = false;
    bool asJSON = false;
  };
  auto o = std::make_shared<options>();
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
  c->run = [o](cli::Command&, const cli::Args& args) -> Result<void> {
    auto client = requirePlatformClient();
    auto project = must(client->ResolveProject(args[0]));
    // Naming prod as the target is taken as the confirmation; everything else is judged by the backend.
    bool confirmProd = o->confirmProd || o->env == "prod";
    std::int64_t vus = o->vus > 0 ? o->vus : 0;
    auto run = must(client->StartProjectLoadTest(project.id, o->env, o->scenario, o->profile, vus, o->duration,
                                                 o->dynamicSlug, confirmProd));
    if (o->asJSON) return printJSON(run);
    print(Sprintf("%s\t%s\t%s\t%s\n", run.id, run.scenario, run.status, run.startedAt));
    if (run.pipelineWebUrl && !run.pipelineWebUrl->empty()) print(*run.pipelineWebUrl + "\n");
    return {};
  };
  return c;
}

std::unique_ptr<cli::Command> newLoadTestsGetCmd() {
  auto c = std::make_unique<cli::Command>("get <project-id> <run-id>",
                                          "Get one load-test run, optionally including the HTML report");
  c->args = cli::ExactArgs(2);
  struct options {
    bool report = false;
    bool asJSON = false;
  };
  auto o = std::make_shared<options>();
  c->Flags().Bool(&o->report, "report", false, "Include HTML/summary payload");
  c->Flags().Bool(&o->asJSON, "json", false, "Print JSON");
  c->run = [o](cli::Command&, const cli::Args& args) -> Result<void> {
    auto client = requirePlatformClient();
    auto project = must(client->ResolveProject(args[0]));
    auto run = must(o->report ? client->GetProjectLoadTestReport(project.id, args[1])
                              : client->GetProjectLoadTest(project.id, args[1]));
    if (o->asJSON) return printJSON(run);
    print(Sprintf("Run: %s\n", run.id));
    print(Sprintf("Status: %s\n", run.status));
    print(Sprintf("Scenario: %s\n", run.scenario));
    print(Sprintf("Environment: %s\n", run.environment));
    if (run.hasReport) print("Report: available\n");
    return {};
  };
  return c;
}

std::unique_ptr<cli::Command> newLoadTestsDeleteCmd() {
  auto c = std::make_unique<cli::Command>("delete <project-id> <run-id>",
                                          "Delete a load-test run and its GitLab pipeline jobs");
  c->args = cli::ExactArgs(2);
  struct options {
    bool yes = false;
    bool asJSON = false;
  };
  auto o = std::make_shared<options>();
  c->Flags().Bool(&o->yes, "yes", false, "Confirm deletion");
  c->Flags().Bool(&o->asJSON, "json", false, "Print JSON");
  c->run = [o](cli::Command&, const cli::Args& args) -> Result<void> {
    requireYesFlag(o->yes, "delete load test");
    auto client = requirePlatformClient();
    auto project = must(client->ResolveProject(args[0]));
    auto deleted = client->DeleteProjectLoadTest(project.id, args[1]);
    if (!deleted) output::Die(1, "%v", deleted.error());
    if (o->asJSON) return printJSON(loadTestDeletion{true, args[1]});
    output::OK("Deleted load test %s.", args[1]);
    return {};
  };
  return c;
}

std::unique_ptr<cli::Command> newProjectsLoadTestsCmd() {
  auto c = std::make_unique<cli::Command>("load-tests", "Start and inspect k6 load tests for a project");
  c->AddAll(newLoadTestsListCmd(), newLoadTestsStartCmd(), newLoadTestsGetCmd(), newLoadTestsDeleteCmd());
  return c;
}

}  // namespace

std::unique_ptr<cli::Command> newPlatformProjectsCmd() {
  auto c = std::make_unique<cli::Command>("projects", "Manage projects");
  c->AddAll(newProjectsListCmd(), newProjectsGetCmd(), newProjectsCreateCmd(), newProjectsUpdateCmd(),
            newProjectsDeleteCmd(), newProjectsStatusCmd());
  // The project clone command belongs here, between status and demo-json, once the workstation tooling provides it.
  c->AddAll(newProjectsDemoJSONCmd(), newProjectsImportAndroidKeystoreCmd(), newProjectsLoadTestsCmd());
  return c;
}

}  // namespace vel::cmd
