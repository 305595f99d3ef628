/*
 * Builds the dependency records that commands run with, and the output and exit helpers every
 * handler shares. DefaultDeps and ProcessDeps fill a frontend::Deps from a context, a runner and
 * the resolved-client factory. print, printProgress and printJSONText all write through printBytes
 * into the context's standard output. dieOn and mustGetwd end the command through the exit paths
 * of output:: and core::.
 */
#include "cmd/handler.h"

#include <ostream>

#include "cliupdate/cliupdate.h"
#include "core/context.h"
#include "core/format.h"
#include "executil/executil.h"
#include "executil/host.h"
#include "httpclient/transport.h"
#include "mcp/mcp.h"
#include "velapi/client.h"
#include "velapi/path.h"

namespace vel::cmd {

Deps DefaultDeps(const core::Context& ctx, std::shared_ptr<const httpclient::Transport> transport) {
  std::shared_ptr<executil::Runner> runner = executil::NewSystemRunner(ctx);
  Deps deps{ctx, *runner, frontend::ResolvedClient};
  // The record is given the runner itself, so ownRunner keeps the shared pointer and the runner
  // lives as long as the record.
  deps.ownRunner = std::move(runner);
  if (transport) deps.transport = std::move(transport);
  return deps;
}

Deps ProcessDeps() {
  const core::Context& ctx = core::ProcessContext();
  Deps deps{ctx, executil::SystemRunner(), frontend::ResolvedClient};
  deps.errIsTerminal = executil::StderrIsTerminal();
  // A single check object is created here and shared by every call of the callback; it takes the
  // record's transport as it stands at this point.
  deps.updateCheck = [check = std::make_shared<cliupdate::BackgroundCheck>(ctx, deps.transport)](
                         const std::string& version, const std::string& build) {
    cliupdate::MaybeScheduleBackgroundCheck(*check, version, build);
  };
  deps.protocolStreams = mcp::ServeOnProcessStdio;
  return deps;
}

void dieOn(const Error& err) {
  // The failed-child case is checked first, so such a failure exits silently with the child's code
  // and prints no error line.
  if (auto status = executil::FailedChildStatus(err)) core::Exit(*status);
  // A sign-in with only an organization slug stores no id: say how to give one.
  if (err.Is(velapi::kEmptyOrganizationIDCode)) {
    output::Die(1, "%v — run: vel login --api-key <key> --org-id <id>", err);
  }
  output::Die(1, "%v", err);
}

void printBytes(const Deps& deps, std::string_view bytes) {
  deps.ctx.Out().write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

void print(const Deps& deps, std::string_view text) { printBytes(deps, VisibleText(text)); }

void printProgress(const Deps& deps, std::string_view line) {
  std::string text = VisibleText(line);
  text.push_back('\n');
  printBytes(deps, text);
  deps.ctx.Out().flush();
}

Result<void> printJSONText(const Deps& deps, const std::string& encoded) {
  printBytes(deps, encoded);
  // The flush surfaces a failed write, so its result becomes the command's result.
  return core::FlushOutput(deps.ctx);
}

std::string mustGetwd(const Deps& deps) {
  auto cwd = deps.ctx.Getwd();
  if (!cwd) output::Die(2, "%v", cwd.error());
  return std::move(*cwd);
}

}  // namespace vel::cmd
