// vel ports: the configured local ports of the current repository and the
// layout of its app port block.
#include "cmd/commands.h"
#include "core/format.h"
#include "mobile/mobile.h"
#include "repo/repo.h"

namespace vel::cmd {

// Prints the current repository's configured ports, one "name: port" line for each of backendApi,
// web and homepage that is above zero, then the app port block when a base port is set.
struct portsOptions {};

Result<void> runPorts(const Deps& deps, const portsOptions&) {
  const repo::Context repo = repo::MustDetectFromCWD(deps.runner, deps.ctx);
  const config::Ports& p = repo.Config.ports;
  std::string out;
  if (p.backendApi > 0) out += Sprintf("backendApi: %d\n", p.backendApi);
  if (p.web > 0) out += Sprintf("web: %d\n", p.web);
  if (p.homepage > 0) out += Sprintf("homepage: %d\n", p.homepage);
  if (p.appPortBase > 0) {
    // A stride or mobile slot count of 0 falls back to 20 and 4. For example, appPortBase 8100
    // with both left at 0 formats the block from 8100 with stride 20 and 4 slots.
    out += mobile::FormatAppPortBlock(p.appPortBase, p.stride == 0 ? 20 : p.stride,
                                      p.mobileSlots == 0 ? 4 : p.mobileSlots) +
           "\n";
  }
  print(deps, out);
  return {};
}

std::unique_ptr<cli::Command> newPortsCmd(const Deps& deps) {
  auto c = std::make_unique<cli::Command>("ports", "Show configured local ports for the current repository");
  c->run = [&deps](cli::Command&, const cli::Args&) -> Result<void> { return runPorts(deps, portsOptions{}); };
  return c;
}

}  // namespace vel::cmd
