// The root command and the entry point.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "cli/command.h"
#include "cmd/handler.h"

namespace vel::cmd {

std::string VersionString(const std::string& version, const std::string& build);
// The tree over the process's own context (main's).
std::unique_ptr<cli::Command> NewRootCmd(const std::string& version, const std::string& build);
// The tree with the given dependencies (tests: captured streams, stub runner, fake backend).
std::unique_ptr<cli::Command> NewRootCmd(const std::string& version, const std::string& build, const Deps& deps);

// The frame of one invocation in ctx: runs the command and turns its end into
// the exit status (1 for a returned error, the status of an exit request with
// its report, 1 with a report for any other exception), then checks that
// standard output was written: a failed write of a command that succeeded
// gives "❌ write /dev/stdout: <cause>" and status 1.
int Invoke(const core::Context& ctx, const std::function<Result<void>()>& command);

// The entry point: builds the tree with newRoot and runs it with the
// process's arguments and context in Invoke's frame. Returns the exit status for main to
// return, or, when a detached thread (the update check, a tool call left to
// finish) may still run, ends the process at once without static destructors.
int Main(int argc, char** argv, const std::function<std::unique_ptr<cli::Command>()>& newRoot);

}  // namespace vel::cmd
