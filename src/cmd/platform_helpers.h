// Functions shared by the platform commands.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "cli/command.h"
#include "cmd/handler.h"
#include "core/error.h"
#include "frontend/frontend.h"
#include "json/record.h"
#include "provisioning/provisioning.h"
#include "velapi/client.h"
#include "velapi/records_projects.h"

namespace vel::cmd {

// Ends with "refusing to %s without --yes" (status 1) unless yes; call before credentials are read.
void requireYesFlag(bool yes, std::string_view action);
// The API client of the resolved credentials; a credential error ends the command (status 1).
std::shared_ptr<velapi::Client> requirePlatformClient(const Deps& deps);
// The fallback for an empty, unreadable, zero or negative duration.
std::chrono::nanoseconds parseDurationFlag(const std::string& text, std::chrono::nanoseconds fallback);
// The rules both front ends share (frontend/frontend.h): the current
// organization, a new project's memberships, an optional request member.
using frontend::CurrentOrgID;
using frontend::EnsureProjectMemberships;
using frontend::NonEmpty;

Result<velapi::ProjectCreateRequest> loadProjectCreateFromJSON(const std::string& path);
Result<velapi::ProjectUpdateRequest> loadProjectUpdateFromJSON(const std::string& path);

// The outcome of a change: with asJSON one object {key: record, "provisioning": status};
// otherwise the OK line, then the status message when the state is pending or running.
Result<void> printMutationValue(const Deps& deps, bool asJSON, const std::string& key, json::Value record,
                                const std::string& message, const provisioning::Status& status);
template <class R>
Result<void> printMutation(const Deps& deps, bool asJSON, const std::string& key, const R& record,
                           const std::string& message, const provisioning::Status& status) {
  return printMutationValue(deps, asJSON, key, json::Encode(record), message, status);
}

// Follows the setup of one entity until it ends; a failure ends the command (status 1).
Result<void> watchEntity(const Deps& deps, const velapi::Client& client, const std::string& subject,
                         const std::string& entityId, std::chrono::nanoseconds interval,
                         std::chrono::nanoseconds timeout, bool asJSON);

// --watch, --interval and --timeout of the change commands.
struct watchOptions {
  bool watch = false;
  std::string interval;
  std::string timeout;
};
void addWatchFlags(cli::Command& command, watchOptions& options);
// Without --watch nothing; otherwise watchEntity with the parsed interval (fallback 5 s) and time limit (30 min).
Result<void> watchIfRequested(const Deps& deps, const velapi::Client& client, const watchOptions& options,
                              const std::string& subject, const std::string& entityId, bool asJSON);

// Constructors of the platform sub-groups, registered by newPlatformCmd in this order.
std::unique_ptr<cli::Command> newPlatformWorkspacesCmd(const Deps& deps);     // platform_workspaces.cpp
std::unique_ptr<cli::Command> newPlatformProjectsCmd(const Deps& deps);       // platform_projects.cpp
std::unique_ptr<cli::Command> newPlatformOrganizationsCmd(const Deps& deps);  // platform_organizations.cpp
std::unique_ptr<cli::Command> newPlatformServersCmd(const Deps& deps);        // platform_servers.cpp
std::unique_ptr<cli::Command> newPlatformCredentialsCmd(const Deps& deps);    // platform_servers.cpp
std::unique_ptr<cli::Command> newPlatformComputersCmd(const Deps& deps);      // platform.cpp
std::unique_ptr<cli::Command> newPlatformWatchCmd(const Deps& deps);          // platform_watch.cpp
// The clone command of the projects group (platform_clone.cpp).
std::unique_ptr<cli::Command> newPlatformProjectsCloneCmd(const Deps& deps);
// Its keystore import and load-test commands (platform_keystore_loadtests.cpp).
std::unique_ptr<cli::Command> newProjectsImportAndroidKeystoreCmd(const Deps& deps);
std::unique_ptr<cli::Command> newProjectsLoadTestsCmd(const Deps& deps);

}  // namespace vel::cmd
