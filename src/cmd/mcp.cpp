#include "cmd/commands.h"
#include "core/context.h"
#include "mcp/mcp.h"
#include "output/output.h"

namespace vel::cmd {

std::unique_ptr<cli::Command> newMCPCmd(const std::string& version) {
  auto group = std::make_unique<cli::Command>("mcp", "Model Context Protocol integration");
  auto serve = std::make_unique<cli::Command>("serve", "Start the Velmora MCP server over stdio");
  serve->args = cli::ArbitraryArgs();
  serve->run = [version](cli::Command&, const cli::Args&) -> Result<void> {
    auto served = mcp::Serve(version);
    if (!served) output::Die(1, "%v", served.error());
    // Tool calls may still run on their own threads: end here rather than
    // unwinding through static destructors under them.
    core::Exit(0);
  };
  group->Add(std::move(serve));
  return group;
}

}  // namespace vel::cmd
