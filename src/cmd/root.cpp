#include "cmd/root.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <ostream>

#include "auth/credentials.h"
#include "cmd/commands.h"
#include "core/context.h"
#include "core/strings.h"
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

  root->persistentPreRun = [opts, version, build](cli::Command&, const cli::Args&) -> Result<void> {
    auth::SetCommandOverrides(auth::CommandOverrides{core::TrimSpace(opts->profile), core::TrimSpace(opts->backendURL),
                                                     core::TrimSpace(opts->orgID), core::TrimSpace(opts->orgSlug),
                                                     core::TrimSpace(opts->apiKey)});
    startBackgroundUpdateCheck(version, build);
    return {};
  };

  root->Add(newLoginCmd());
  root->Add(newLogoutCmd());
  root->Add(newWhoamiCmd());
  root->Add(newProfileCmd());
  root->Add(newPlatformCmd());
  root->Add(newMCPCmd(version));
  root->Add(newCLIUpdateCmd(version, build));
  return root;
}

int Main(int argc, char** argv, const std::string& version, const std::string& build) {
  // A closed standard output must surface as a write error, not end the process silently.
  std::signal(SIGPIPE, SIG_IGN);
  cli::Args args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  auto root = NewRootCmd(version, build);
  auto result = root->Execute(args);
  // The background update check may still run: end without static destructors.
  core::Exit(result ? 0 : 1);
}

Result<void> printJSONText(const std::string& encoded) {
  std::ostream& out = core::Current().Out();
  errno = 0;
  out.write(encoded.data(), static_cast<std::streamsize>(encoded.size()));
  out.flush();
  if (!out) {
    // Name the real cause (a full disk is not a closed pipe), in Go's lower-case wording.
    const int err = errno;
    std::string why = err == 0 ? "broken pipe" : std::strerror(err);
    if (!why.empty() && why[0] >= 'A' && why[0] <= 'Z') why[0] = static_cast<char>(why[0] - 'A' + 'a');
    return Fail("write /dev/stdout: " + why);
  }
  return {};
}

std::string mustGetwd() {
  std::error_code ec;
  auto cwd = std::filesystem::current_path(ec);
  if (ec) output::Die(2, "%v", Error("getwd: " + ec.message()));
  return cwd.string();
}

std::string mustCWD() { return mustGetwd(); }

}  // namespace vel::cmd
