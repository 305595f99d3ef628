// Constructors of the command groups that the root registers, one source file
// each. Every handler has the shape described in cmd/handler.h.
#pragma once

#include <memory>
#include <string>

#include "cli/command.h"
#include "cmd/handler.h"

namespace vel::cmd {

std::unique_ptr<cli::Command> newRunLocalCmd(const Deps& deps);  // run_local.cpp
std::unique_ptr<cli::Command> newDevicesCmd(const Deps& deps);   // devices.cpp
std::unique_ptr<cli::Command> newLoginCmd(const Deps& deps);     // login.cpp
std::unique_ptr<cli::Command> newLogoutCmd(const Deps& deps);    // profile.cpp
std::unique_ptr<cli::Command> newWhoamiCmd(const Deps& deps);    // login.cpp
std::unique_ptr<cli::Command> newProfileCmd(const Deps& deps);   // profile.cpp
std::unique_ptr<cli::Command> newPlatformCmd(const Deps& deps);  // platform.cpp
std::unique_ptr<cli::Command> newMCPCmd(const Deps& deps, const std::string& version);  // mcp.cpp
std::unique_ptr<cli::Command> newPortsCmd(const Deps& deps);  // ports.cpp
std::unique_ptr<cli::Command> newHomepageCmd(const Deps& deps);  // homepage.cpp
std::unique_ptr<cli::Command> newAppCmd(const Deps& deps);       // app.cpp
std::unique_ptr<cli::Command> newBackendCmd(const Deps& deps);   // backend.cpp
// The whitelabel group for its parent: "app" holds every white-label
// command, "homepage" and "backend" only apply; app.cpp.
std::unique_ptr<cli::Command> newWhitelabelGroupCmd(const Deps& deps, const std::string& parent);
std::unique_ptr<cli::Command> newCLIUpdateCmd(const Deps& deps, const std::string& version,
                                              const std::string& build);  // cli_update.cpp
std::unique_ptr<cli::Command> newBootstrapCmd(const Deps& deps);  // bootstrap.cpp
std::unique_ptr<cli::Command> newDoctorCmd(const Deps& deps);     // doctor.cpp
std::unique_ptr<cli::Command> newToolsCmd(const Deps& deps);      // tools.cpp
std::unique_ptr<cli::Command> newGitCmd(const Deps& deps);        // git.cpp
std::unique_ptr<cli::Command> newWorkspaceCmd(const Deps& deps);  // workspace.cpp
std::unique_ptr<cli::Command> newSecretsCmd(const Deps& deps);    // secrets.cpp

}  // namespace vel::cmd
