/*
 * Picks the platform's command for opening an address and starts it through the given runner
 * without waiting. openBrowser takes the program name from the first element and the arguments
 * from the rest.
 */
#include "auth/browser.h"

#include "executil/executil.h"
#include "platform/platform.h"

namespace vel::auth {

std::vector<std::string> openerCommand(const std::string& address) {
  if (platform::IsWindows()) return {"rundll32", "url.dll,FileProtocolHandler", address};
  if (platform::IsMacOS()) return {"open", address};
  return {"xdg-open", address};
}

Result<std::unique_ptr<executil::Process>> openBrowser(executil::Runner& runner, const std::string& address) {
  std::vector<std::string> argv = openerCommand(address);
  executil::Command cmd;
  cmd.name = argv[0];
  // openerCommand always returns at least two elements, so argv[0] exists and this range holds at
  // least the address.
  cmd.args.assign(argv.begin() + 1, argv.end());
  cmd.out = executil::Stream::Null;
  cmd.err = executil::Stream::Inherit;
  return runner.Start(cmd);
}

}  // namespace vel::auth
