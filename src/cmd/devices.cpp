// vel devices list: the Android devices, emulators and AVDs an app can run on.
#include "cmd/commands.h"
#include "core/fileview.h"
#include "devices/devices.h"
#include "executil/host.h"
#include "platform/platform.h"

namespace vel::cmd {

struct devicesListOptions {
  std::string platform;
  bool asJSON = false;
};

// Builds a host from the runner, environment, files and platform name, then lets devices::List
// produce the finished text. JSON goes through printJSONText, plain text through print.
Result<void> runDevicesList(const Deps& deps, const devicesListOptions& o) {
  executil::Host host(deps.runner, executil::Environment::Of(deps.ctx), deps.ctx.Files(), platform::Name(),
                      deps.ctx);
  // The --platform value is passed unchanged and defaults to "all".
  auto text = devices::List(host, o.platform, o.asJSON);
  if (!text) return Fail(text.error());
  if (o.asJSON) return printJSONText(deps, *text);
  print(deps, *text);
  return {};
}

std::unique_ptr<cli::Command> newDevicesCmd(const Deps& deps) {
  auto group = std::make_unique<cli::Command>("devices", "List mobile development devices");
  auto list = std::make_unique<cli::Command>("list", "List iOS and Android devices");
  auto o = std::make_shared<devicesListOptions>();
  list->Flags().String(&o->platform, "platform", "all", "Filter: ios, android, or all");
  // With --json the text from devices::List is printed through printJSONText instead of print.
  list->Flags().Bool(&o->asJSON, "json", false, "Output JSON");
  list->run = [&deps, o](cli::Command&, const cli::Args&) -> Result<void> { return runDevicesList(deps, *o); };
  group->Add(std::move(list));
  return group;
}

}  // namespace vel::cmd
