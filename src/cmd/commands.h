// Constructors of the command groups that the root registers, one source file each.
#pragma once

#include <memory>
#include <string>

#include "cli/command.h"
#include "core/error.h"

namespace vel::cmd {

std::unique_ptr<cli::Command> newLoginCmd();           // login.cpp
std::unique_ptr<cli::Command> newLogoutCmd();          // profile.cpp
std::unique_ptr<cli::Command> newWhoamiCmd();          // login.cpp
std::unique_ptr<cli::Command> newProfileCmd();         // profile.cpp
std::unique_ptr<cli::Command> newPlatformCmd();        // platform.cpp
std::unique_ptr<cli::Command> newMCPCmd(const std::string& version);  // mcp.cpp
std::unique_ptr<cli::Command> newCLIUpdateCmd(const std::string& version, const std::string& build);  // cli_update.cpp

// Starts the background update check (at most once per process); defined in cli_update.cpp.
void startBackgroundUpdateCheck(const std::string& version, const std::string& build);

// Writes the value to standard output as one indented JSON document and a newline.
Result<void> printJSONText(const std::string& encoded);
template <class T>
Result<void> printJSON(const T& value);

std::string mustGetwd();
std::string mustCWD();

}  // namespace vel::cmd

#include "cmd/print_json.h"
