// platform projects: project CRUD, setup status and the demo template (the
// Android keystore import and the k6 load tests are in
// platform_keystore_loadtests.cpp).
#include <memory>
#include <string>

#include "cmd/commands.h"
#include "cmd/platform_helpers.h"
#include "cmd/print_json.h"
#include "core/format.h"
#include "core/fsutil.h"
#include "core/strings.h"
#include "json/record.h"
#include "json/record_impl.h"
#include "output/output.h"
#include "projectspec/projectspec.h"
#include "provisioning/provisioning.h"
#include "velapi/records_projects.h"
#include "velapi/records_provisioning.h"

namespace vel::cmd {
namespace {

// The subject string given to StatusFromSync, ResolveStatus and watchIfRequested for every project
// operation here, so status and watching refer to the same kind of resource.
const std::string kProjectSubject(provisioning::kSubjectProject);

// The deletion answer the command builds itself (deleted always true), members in this order.
#define VEL_CMD_PROJECT_DELETION_MEMBERS(X) \
  X(bool, deleted, Always)                  \
  X(std::string, projectId, Always)         \
  X(provisioning::Status, provisioning, Always)
struct projectDeletion {
  VEL_JSON_MEMBERS(VEL_CMD_PROJECT_DELETION_MEMBERS)
};
VEL_JSON_RECORD(projectDeletion, VEL_CMD_PROJECT_DELETION_MEMBERS)
VEL_JSON_CODEC(projectDeletion)

// A non-empty option holding a JSON array of records; errors carry the option's name.
template <class T>
void readJSONListOption(const std::string& text, const char* option, json::List<T>& into) {
  // An empty option leaves the target list untouched, so an unset flag keeps the request's default
  // list; a flag given as "[]" instead replaces it with an empty list.
  if (text.empty()) return;
  auto list = json::Unmarshal<json::List<T>>(text);
  // The option name prefixes the parse error, for example "memberships-json: " followed by the
  // parser's message.
  if (!list) output::Die(1, "%s: %v", std::string(option), list.error());
  // The parsed list replaces the target as a whole; it is not merged with entries already there.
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
    // The whole text is built in one string and printed with a single call after the pass; no
    // project objects are kept.
    std::string lines;
    must(client->EachShownProject(
        [&](velapi::shown::Project& p) {
          // SprintfLine("%s\t%s\t%s\n", ...)'s line, without a format per project.
          AppendOneLineText(lines, p.id);
          lines += '\t';
          AppendOneLineText(lines, p.slug);
          lines += '\t';
          AppendOneLineText(lines, p.name);
          lines += '\n';
        },
        [&] { lines.clear(); }));
    print(deps, lines);
    return {};
  }
  std::string text;
  std::size_t count = 0;
  bool isList = must(client->EachProject([&](velapi::Project& p) {
    // The first project opens the array and each later one is preceded by a comma. Two projects
    // give "[\n  {...},\n  {...}" before the closing "\n]" is added below.
    text += count++ == 0 ? "[\n  " : ",\n  ";
    json::AppendMarshal(text, p, 2, 1);
    // Text is flushed every 64 KiB so a long list never builds one large string. count keeps
    // rising across flushes, so the separators stay correct after a flush.
    if (text.size() >= 64 * 1024) {
      printBytes(deps, text);
      text.clear();
    }
  }));
  // A false isList becomes the literal null. Zero projects give "[]"; in that case nothing was
  // flushed, since flushing happens only after a project is appended.
  if (!isList) {
    text = "null";
  } else if (count == 0) {
    text = "[]";
  } else {
    text += "\n]";
  }
  // The final piece ends with a newline in all three cases before it goes to printJSONText.
  text.push_back('\n');
  return printJSONText(deps, text);
}

std::unique_ptr<cli::Command> newProjectsListCmd(const Deps& deps) {
  auto c = std::make_unique<cli::Command>("list", "List projects");
  auto o = std::make_shared<projectsListOptions>();
  c->Flags().Bool(&o->asJSON, "json", false, "Print JSON");
  c->run = [&deps, o](cli::Command&, const cli::Args&) { return runProjectsList(deps, *o); };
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
  print(deps, SprintfLine("Project: %s (%s)\n", p.name, p.id));
  print(deps, SprintfLine("Slug: %s\n", p.slug));
  print(deps, SprintfLine("Repositories: %d\n", p.repositories.size()));
  return {};
}

std::unique_ptr<cli::Command> newProjectsGetCmd(const Deps& deps) {
  auto c = std::make_unique<cli::Command>("get <project-id>", "Get full project details including repositories");
  c->args = cli::ExactArgs(1);
  auto o = std::make_shared<projectOptions>();
  c->Flags().Bool(&o->asJSON, "json", false, "Print JSON");
  c->run = [&deps, o](cli::Command&, const cli::Args& args) {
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

// These flags are shared by create and update. Each caller adds its own extra flag first: --slug
// for create, --name for update.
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
    // Without --from-json, the positional name is required; MaximumNArgs(1) lets it be left out
    // only in favor of the file.
    if (o.argument.empty()) output::Die(1, "name argument or --from-json is required");
    request.name = o.argument;
    // Only non-empty options are copied, so an unset flag leaves the request field at its default.
    if (!o.slug.empty()) request.slug = o.slug;
    if (!o.description.empty()) request.description = o.description;
    if (!o.hostingMode.empty()) request.hostingMode = o.hostingMode;
    readJSONListOption(o.repositoriesJSON, "repositories-json", request.repositories);
    readJSONListOption(o.membershipsJSON, "memberships-json", request.memberships);
  }
  // The memberships pass through EnsureProjectMemberships on both paths, after the request is
  // complete and before CreateProject, so file-loaded memberships are handled too.
  request.memberships = must(EnsureProjectMemberships(*client, std::move(request.memberships)));

  auto result = must(client->CreateProject(request));
  const auto& project = result.project;
  auto status = provisioning::StatusFromSync(kProjectSubject, project.id, project.name, provisioning::kPhaseCreating,
                                             result.sync, deps.ctx.Now());
  auto printed = printMutation(deps, o.asJSON, "project", project,
                               SprintfLine("Created project %s (%s).", project.name, project.id), status);
  // A failed print is returned before any watch starts.
  if (!printed) return printed;
  return watchIfRequested(deps, *client, o.watch, kProjectSubject, project.id, o.asJSON);
}

std::unique_ptr<cli::Command> newProjectsCreateCmd(const Deps& deps) {
  // The name is optional here because --from-json can supply the whole request.
  auto c = std::make_unique<cli::Command>("create [name]", "Create a project (prefer --from-json for full composition)");
  c->args = cli::MaximumNArgs(1);
  auto o = std::make_shared<changeOptions>();
  c->Flags().String(&o->fromJSON, "from-json", "", "Path to project create JSON (see demo-json)");
  c->Flags().String(&o->slug, "slug", "", "Project slug");
  addRequestFlags(*c, *o);
  c->run = [&deps, o](cli::Command&, const cli::Args& args) {
    o->argument = args.empty() ? "" : args[0];
    return runProjectsCreate(deps, *o);
  };
  return c;
}

Result<void> runProjectsUpdate(const Deps& deps, const changeOptions& o) {
  auto client = requirePlatformClient(deps);
  velapi::ProjectUpdateRequest request;
  if (!o.fromJSON.empty()) {
    // The file replaces the option-built request, but o.argument is still used as the project id
    // for UpdateProject.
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
  auto status = provisioning::StatusFromSync(kProjectSubject, id, project.name, provisioning::kPhaseUpdating,
                                             result.sync, deps.ctx.Now());
  auto printed = printMutation(deps, o.asJSON, "project", project, SprintfLine("Updated project %s.", id), status);
  if (!printed) return printed;
  return watchIfRequested(deps, *client, o.watch, kProjectSubject, id, o.asJSON);
}

std::unique_ptr<cli::Command> newProjectsUpdateCmd(const Deps& deps) {
  auto c = std::make_unique<cli::Command>("update <project-id>", "Update a project");
  c->args = cli::ExactArgs(1);
  auto o = std::make_shared<changeOptions>();
  c->Flags().String(&o->fromJSON, "from-json", "", "Path to project update JSON");
  c->Flags().String(&o->name, "name", "", "Project name");
  addRequestFlags(*c, *o);
  c->run = [&deps, o](cli::Command&, const cli::Args& args) {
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
  // Deletion needs --yes, checked before any client is obtained.
  requireYesFlag(o.yes, "delete project");
  auto client = requirePlatformClient(deps);
  const std::string& id = o.projectID;
  auto sync = must(client->DeleteProject(id));
  auto status =
      provisioning::StatusFromSync(kProjectSubject, id, "", provisioning::kPhaseDeleting, sync, deps.ctx.Now());
  if (o.asJSON) {
    // deleted is always true because must has already accepted DeleteProject's result; the fields
    // follow the macro order deleted, projectId, provisioning.
    auto printed = printJSON(deps, projectDeletion{true, id, status});
    if (!printed) return printed;
  } else {
    output::OK(deps.ctx.Err(), "Deleted project %s.", id);
  }
  return watchIfRequested(deps, *client, o.watch, kProjectSubject, id, o.asJSON);
}

std::unique_ptr<cli::Command> newProjectsDeleteCmd(const Deps& deps) {
  auto c = std::make_unique<cli::Command>("delete <project-id>", "Delete a project");
  c->args = cli::ExactArgs(1);
  auto o = std::make_shared<projectsDeleteOptions>();
  c->Flags().Bool(&o->yes, "yes", false, "Confirm deletion");
  c->Flags().Bool(&o->asJSON, "json", false, "Print JSON");
  addWatchFlags(*c, o->watch);
  c->run = [&deps, o](cli::Command&, const cli::Args& args) {
    o->projectID = args[0];
    return runProjectsDelete(deps, *o);
  };
  return c;
}

Result<void> runProjectsStatus(const Deps& deps, const projectOptions& o) {
  auto client = requirePlatformClient(deps);
  // The project argument is passed unchanged to ResolveStatus with a default-constructed Cancel
  // and the command's context.
  auto status =
      must(provisioning::ResolveStatus(provisioning::Cancel{}, *client, kProjectSubject, o.project, deps.ctx));
  if (o.asJSON) return printJSON(deps, status);
  // The plain output is one tab-separated line of state, phase and message.
  print(deps, SprintfLine("%s\t%s\t%s\n", status.state, status.phase, status.message));
  return {};
}

std::unique_ptr<cli::Command> newProjectsStatusCmd(const Deps& deps) {
  auto c = std::make_unique<cli::Command>("status <project-id>", "Show user-facing setup status for a project");
  c->args = cli::ExactArgs(1);
  auto o = std::make_shared<projectOptions>();
  c->Flags().Bool(&o->asJSON, "json", false, "Print JSON");
  c->run = [&deps, o](cli::Command&, const cli::Args& args) {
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
  // A trailing newline is appended, so the text ends with one newline both on stdout and in the
  // written file.
  text += "\n";
  if (o.output.empty()) return printJSONText(deps, text);
  // Whole or not at all: a full disk must not leave an empty or cut file (or an old one cut).
  must(core::WriteFileWhole(o.output, text, 0644, core::AtLink::Follow));
  output::OK(deps.ctx.Err(), "Wrote demo JSON to %s.", o.output);
  return {};
}

std::unique_ptr<cli::Command> newProjectsDemoJSONCmd(const Deps& deps) {
  auto c = std::make_unique<cli::Command>("demo-json", "Print or write a demo project JSON suitable for create --from-json");
  auto o = std::make_shared<demoJSONOptions>();
  // The output path can also be given as the short flag -o; leaving it empty prints to stdout.
  c->Flags().String(&o->output, "output", "", "Write to file instead of stdout", 'o');
  c->Flags().Bool(&o->minimal, "minimal", false, "Emit a smaller starter project");
  c->run = [&deps, o](cli::Command&, const cli::Args&) { return runProjectsDemoJSON(deps, *o); };
  return c;
}

}  // namespace

std::unique_ptr<cli::Command> newPlatformProjectsCmd(const Deps& deps) {
  auto c = std::make_unique<cli::Command>("projects", "Manage projects");
  // The subcommands are created only when AddOnDemand's callback runs, and deps is captured by
  // reference, so it must outlive the tree. Two AddAll calls add ten subcommands, seven and then
  // three, in the order shown.
  c->AddOnDemand([&deps](cli::Command& sub) {
    sub.AddAll(newProjectsListCmd(deps), newProjectsGetCmd(deps), newProjectsCreateCmd(deps), newProjectsUpdateCmd(deps),
              newProjectsDeleteCmd(deps), newProjectsStatusCmd(deps), newPlatformProjectsCloneCmd(deps));
    sub.AddAll(newProjectsDemoJSONCmd(deps), newProjectsImportAndroidKeystoreCmd(deps), newProjectsLoadTestsCmd(deps));
  });
  return c;
}

}  // namespace vel::cmd
