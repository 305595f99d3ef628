/*
 * Builds the tool server with its name, the given version and the instructions, registers every
 * tool group on it, and serves the protocol. The streams come from the dependencies'
 * protocolStreams when it is set, otherwise from the context's input and output.
 * ServeOnProcessStdio only passes a serve function on to the mcpserver library's own process stdio
 * runner.
 */
#include <istream>
#include <ostream>

#include "mcp/mcp.h"
#include "mcp/tools.h"

namespace vel::mcp {

const char* const kInstructions =
    "Velmora MCP server. Run `vel login` before using tools. Destructive operations require confirm=true. Setup "
    "status/watch never expose internal infrastructure terms. Use platform_projects_demo_json for create templates. "
    "Use platform_projects_load_tests_start to trigger k6 load tests. For customer Sentry, list projects with "
    "platform_credentials_sentry_projects and set "
    "repositories[].sentryEnabled/sentryCredentialId/sentryProjectSlug/sentryUseExistingProject on create/update.";

void registerTools(mcpserver::Server& server, const Deps& deps) {
  registerCoreTools(server, deps);
  registerWorkspaceTools(server, deps);
  registerProjectTools(server, deps);
  registerOrganizationTools(server, deps);
  registerComplianceTools(server, deps);
  registerServerTools(server, deps);
  registerComputerTools(server, deps);
  registerStatusWatchTools(server, deps);
}

Result<void> Serve(const std::string& version, const Deps& deps) {
  mcpserver::Server server(kServerName, version, kInstructions);
  registerTools(server, deps);
  // Captures the server by reference; both calls below run it before Serve returns.
  auto serve = [&server](std::istream& in, std::ostream& out) { return server.Serve(in, out); };
  // When set, protocolStreams chooses the streams and calls serve itself.
  if (deps.protocolStreams) return deps.protocolStreams(serve);
  return serve(deps.ctx.In(), deps.ctx.Out());
}

Result<void> ServeOnProcessStdio(const std::function<Result<void>(std::istream&, std::ostream&)>& serve) {
  return mcpserver::ServeOnProcessStdio(serve);
}

}  // namespace vel::mcp
