// The one shape of a command handler, and what every handler may use.
//
// A command is three pieces: an options struct (everything the command line
// gives, positional arguments included), a run function that takes the
// dependencies and the options, and a constructor that binds options to
// flags and calls the run function. Tests call the run function with their
// own Deps (the support::InProcess context, a support::RunnerStub, a
// support::HttpStub as the transport of the backend's requests) or drive the whole tree built with those Deps
// (NewRootCmd(version, build, deps)).
//
//   struct computersGetOptions {
//     std::string id;
//     bool asJSON = false;
//   };
//
//   Result<void> runComputersGet(const Deps& deps, const computersGetOptions& o) {
//     auto client = requirePlatformClient(deps);       // ends with status 1 when not signed in
//     auto computer = must(client->GetComputer(o.id));  // an error ends with "❌ <error>", status 1
//     if (o.asJSON) return printJSON(deps, computer);    // a returned error goes to the parser
//     print(deps, Sprintf("Computer: %s (%s)\n", computer.displayName, computer.id));
//     return {};
//   }
//
//   std::unique_ptr<cli::Command> newComputersGetCmd(const Deps& deps) {
//     auto c = std::make_unique<cli::Command>("get <computer-id>", "Get developer computer details");
//     c->args = cli::ExactArgs(1);
//     auto o = std::make_shared<computersGetOptions>();
//     c->Flags().Bool(&o->asJSON, "json", false, "Print JSON");
//     c->run = [deps, o](cli::Command&, const cli::Args& args) -> Result<void> {
//       o->id = args[0];
//       return runComputersGet(deps, *o);
//     };
//     return c;
//   }
//
// Everything an invocation reads beyond its arguments comes through Deps: the
// root's global options, the streams, environment and clock, the runner, the
// API client factory, the sign-in's callback timeout and the update check.
// Status lines go through output:: to deps.ctx.Err(), data through print and
// printJSON (standard output); environment and clock through deps.ctx.
// Only must/dieOn, output::Die and core::Exit end a command early: they
// unwind to the entry point, so destructors (temporary files, decrypted
// copies) always run. Never end the process any other way.
// Programs run through deps.runner (workstation code through the
// executil::Host that workstationHost(deps) of cmd/workstation.h makes over
// it); must(runner.Interactive(...)) passes a failing child's status on as
// the tool's own.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/context.h"
#include "core/error.h"
#include "frontend/deps.h"
#include "output/output.h"

namespace vel::cmd {

// The one dependencies record, shared with the tool server.
using Deps = frontend::Deps;
using frontend::BrowserLoginFor;
using frontend::SessionFor;

// The given context, a system runner over it and clients of credentials
// resolved afresh; no update check (trees built in tests).
// transport: the requests' way to the backend; without one, the real one
// over the context's environment.
Deps DefaultDeps(const core::Context& ctx, std::shared_ptr<const httpclient::Transport> transport = nullptr);
// The process's own: its context and runner, and the background update check.
Deps ProcessDeps();

// Writes text to standard output (buffered: flushed before anything goes to
// standard error or a child, and at the end), its control characters shown
// escaped (VisibleText of core/format.h): the values in listings come from outside.
void print(const Deps& deps, std::string_view text);
// Writes bytes to standard output as they stand: encoded documents (JSON).
void printBytes(const Deps& deps, std::string_view bytes);
// A line (without its "\n") that reports running work: printed and flushed at
// once, so it shows when it happens, not when the command ends.
void printProgress(const Deps& deps, std::string_view line);

// Ends the command on err: with "❌ <error>" and status 1, or, for an
// interactive child that failed on its own, silently with the child's status.
[[noreturn]] void dieOn(const Error& err);

// The value, or the end of the command through dieOn.
template <class T>
T must(Result<T> r) {
  if (!r) dieOn(r.error());
  return std::move(*r);
}
inline void must(const Result<void>& r) {
  if (!r) dieOn(r.error());
}

// Writes the encoded document to standard output; a failed write is returned with its cause.
Result<void> printJSONText(const Deps& deps, const std::string& encoded);

// The invocation's working folder; ends with status 2 when it cannot be read.
std::string mustGetwd(const Deps& deps);

}  // namespace vel::cmd
