#include "mcp/mcp.h"
#include "mcp/tools.h"

namespace vel::mcp {

const char* const kInstructions =
    "Velmora MCP server. Run `vel login` before using tools. Destructive operations require confirm=true. Setup "
    "status/watch never expose internal infrastructure terms. Use platform_projects_demo_json for create templates. "
    "Use platform_projects_load_tests_start to trigger k6 load tests. For customer Sentry, list projects with "
    "platform_credentials_sentry_projects and set "
    "repositories[].sentryEnabled/sentryCredentialId/sentryProjectSlug/sentryUseExistingProject on create/update.";

void registerTools(mcpserver::Server& server, const core::Context& ctx) {
  registerCoreTools(server);
  registerWorkspaceTools(server);
  registerProjectTools(server);
  registerOrganizationTools(server);
  registerComplianceTools(server);
  registerServerTools(server);
  registerComputerTools(server);
  registerStatusWatchTools(server, ctx);
}

Result<void> Serve(const std::string& version, const core::Context& ctx) {
  mcpserver::Server server(kServerName, version, kInstructions);
  registerTools(server, ctx);
  return server.ServeStdio();
}

}  // namespace vel::mcp
