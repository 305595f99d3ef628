#include "cmd/root.h"

#include <csignal>
#include <exception>

#include "auth/credentials.h"
#include "cmd/commands.h"
#include "core/context.h"
#include "core/strings.h"
#include "executil/executil.h"
#include "output/output.h"

namespace vel::cmd {
namespace {

// The five global options of one invocation.
struct GlobalOptions {
  std::string profile, backendURL, orgSlug, orgID, apiKey;
};

}  // namespace

std::string VersionString(const std::string& version, const std::string& build) {
  if (build.empty() || build == "0") return version;
  return version + "-" + build;
}

std::unique_ptr<cli::Command> NewRootCmd(const std::string& version, const std::string& build) {
  return NewRootCmd(version, build, DefaultDeps(core::ProcessContext()));
}

std::unique_ptr<cli::Command> NewRootCmd(const std::string& version, const std::string& build, const Deps& given) {
  // The one record of the tree: every command refers to it, and the root's
  // hook keeps it as long as the tree lives.
  auto shared = std::make_shared<const Deps>(given);
  const Deps& deps = *shared;
  auto root = std::make_unique<cli::Command>("vel", "Velmora developer CLI");
  root->longHelp = "Developer tooling for Ostrel Velmora projects.";
  root->version = VersionString(version, build);

  auto opts = std::make_shared<GlobalOptions>();
  auto& pf = root->PersistentFlags();
  pf.String(&opts->profile, "profile", "", "Use credentials from a named stage profile");
  pf.String(&opts->backendURL, "backend-url", "", "Override Velmora backend URL");
  pf.String(&opts->orgSlug, "org-slug", "", "Override organization slug for this command");
  pf.String(&opts->orgID, "org-id", "", "Override organization ID for this command");
  pf.String(&opts->apiKey, "api-key", "", "Override API key for this command");

  root->persistentPreRun = [opts, shared, version, build](cli::Command&, const cli::Args&) -> Result<void> {
    const Deps& deps = *shared;
    *deps.options = auth::CommandOverrides{core::TrimSpace(opts->profile), core::TrimSpace(opts->backendURL),
                                           core::TrimSpace(opts->orgID), core::TrimSpace(opts->orgSlug),
                                           core::TrimSpace(opts->apiKey)};
    if (deps.updateCheck) deps.updateCheck(version, build);
    return {};
  };

  root->Add(newRunLocalCmd(deps));
  root->Add(newDevicesCmd(deps));
  root->Add(newLoginCmd(deps));
  root->Add(newLogoutCmd(deps));
  root->Add(newWhoamiCmd(deps));
  root->Add(newProfileCmd(deps));
  root->Add(newPlatformCmd(deps));
  root->Add(newMCPCmd(deps, version));
  root->Add(newSecretsCmd(deps));
  root->Add(newPortsCmd(deps));
  root->Add(newHomepageCmd(deps));
  root->Add(newAppCmd(deps));
  root->Add(newBackendCmd(deps));
  root->Add(newCLIUpdateCmd(deps, version, build));
  root->Add(newBootstrapCmd(deps));
  root->Add(newDoctorCmd(deps));
  root->Add(newWorkspaceCmd(deps));
  root->Add(newToolsCmd(deps));
  root->Add(newGitCmd(deps));
  return root;
}

int Invoke(const core::Context& ctx, const std::function<Result<void>()>& command) {
  int status = 0;
  try {
    status = command() ? 0 : 1;
  } catch (const core::ExitRequest& e) {
    status = e.status;
    ctx.Err() << e.report;
  } catch (const std::exception& e) {
    output::Error(ctx.Err(), "internal error: %s", std::string(e.what()));
    status = 1;
  } catch (...) {
    output::Error(ctx.Err(), "internal error: unknown exception");
    status = 1;
  }
  // Text output does not stop at a failed write; the failure is reported once, here.
  // A command that failed already keeps its own error and status.
  if (auto written = core::FlushOutput(ctx); !written && status == 0) {
    output::Error(ctx.Err(), "%v", written.error());
    status = 1;
  }
  ctx.Err().flush();
  return status;
}

int Main(int argc, char** argv, const std::function<std::unique_ptr<cli::Command>()>& newRoot) {
#ifdef SIGPIPE
  // A closed standard output must surface as a write error, not end the process silently.
  std::signal(SIGPIPE, SIG_IGN);
#endif
  // Before any child starts: what a child's child leaves behind stays ours to end.
  executil::AdoptOrphans();
  const cli::Args args = core::ProcessArgs(argc, argv);
  const core::Context& ctx = core::ProcessContext();
  const int status = Invoke(ctx, [&] { return newRoot()->Execute(ctx, args); });
  if (core::DetachedThreadsStarted()) core::EndWithoutDestructors(status);
  return status;
}

}  // namespace vel::cmd
