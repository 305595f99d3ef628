// The root command and the entry point.
#pragma once

#include <memory>
#include <string>

#include "cli/command.h"

namespace vel::cmd {

std::string VersionString(const std::string& version, const std::string& build);
std::unique_ptr<cli::Command> NewRootCmd(const std::string& version, const std::string& build);
// Builds the tree, runs it with the process's arguments and returns the exit status.
int Main(int argc, char** argv, const std::string& version, const std::string& build);

}  // namespace vel::cmd
