// mcp serve.
#include "cmd/commands.h"
#include "mcp/mcp.h"
#include "mcp/tools.h"
#include "output/output.h"

namespace vel::cmd {
namespace {

struct mcpServeOptions {
  std::string version;
};

// Serve returns once the calls in flight at the end of input are answered
// (or writing has failed, leaving them to their threads); the entry point then
// ends without static destructors.
Result<void> runMCPServe(const Deps& deps, const mcpServeOptions& o) {
  // The tool server keeps its connections and its last resolution from one call to the next.
  Deps served = deps;
  served.platformClient = mcp::ToolClients();
  must(mcp::Serve(o.version, served));
  return {};
}

}  // namespace

std::unique_ptr<cli::Command> newMCPCmd(const Deps& deps, const std::string& version) {
  auto group = std::make_unique<cli::Command>("mcp", "Model Context Protocol integration");
  auto serve = std::make_unique<cli::Command>("serve", "Start the Velmora MCP server over stdio");
  serve->args = cli::ArbitraryArgs();
  const mcpServeOptions o{version};
  serve->run = [&deps, o](cli::Command&, const cli::Args&) { return runMCPServe(deps, o); };
  group->Add(std::move(serve));
  return group;
}

}  // namespace vel::cmd
