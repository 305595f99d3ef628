// doctor: which developer tools this repository needs are there.
#include <ostream>

#include "bootstrap/bootstrap.h"
#include "cmd/commands.h"
#include "cmd/workstation.h"
#include "core/context.h"
#include "core/fileview.h"
#include "output/output.h"
#include "platform/platform.h"
#include "repo/repo.h"
#include "tools/tools.h"

namespace vel::cmd {
namespace {

// Writes one tick or cross line to the error stream and flushes after each line, so results appear
// while slower checks are still running. missing is appended only to the cross line.
void checkLine(const Deps& deps, bool found, std::string_view name, std::string_view missing = " (missing)") {
  std::ostream& err = deps.ctx.Err();
  if (found) {
    err << "  \u2705 " << name << "\n";
  } else {
    err << "  \u274C " << name << missing << "\n";
  }
  err.flush();
}

// The stacks whose web target runs in Chrome; app repositories only.
bool showsChrome(const config::RunLocal& c) { return c.category == "apps" || c.category == "app"; }

Result<void> runDoctor(const Deps& deps) {
  repo::Context repo = repo::MustDetectFromCWD(deps.runner, deps.ctx);
  executil::Host h = workstationHost(deps);
  bootstrap::Workstation ws(h);
  // Checks that a command of that name exists on the workstation and prints the result with the
  // default "(missing)" suffix.
  auto checkTool = [&](std::string_view name) { checkLine(deps, ws.CommandExists(name), name); };

  output::Info(deps.ctx.Err(), "Platform: %s", std::string(platform::Name()));
  checkTool("git");
  checkTool("docker");
  if (auto sops = tools::ResolveSopsPath(h)) {
    checkLine(deps, true, "sops (" + *sops + ")");
  } else {
    checkLine(deps, false, "sops", " (missing \u2014 run: vel tools ensure-sops)");
  }
  // Windows checks nvm and fvm; every other platform checks asdf instead.
  if (h.IsWindows()) {
    checkTool("nvm");
    checkTool("fvm");
  } else {
    checkTool("asdf");
  }

  const config::RunLocal& cfg = repo.Config;
  const std::string& stack = cfg.techStack;
  auto chrome = [&] {
    if (showsChrome(cfg)) checkLine(deps, bootstrap::ChromeInstalled(h), "chrome");
  };
  // Each stack adds its own tools; an unknown stack adds none. Chrome is checked only for
  // node-based and flutter stacks, and only in app repositories.
  if (stack == "hugo") {
    checkTool("hugo");
  } else if (stack == "nestjs" || stack == "nextjs" || stack == "react-native-expo") {
    checkTool("node");
    checkTool("npm");
    chrome();
  } else if (stack == "fastapi") {
    checkTool("python3");
  } else if (stack == "flutter") {
    checkTool("flutter");
    chrome();
  } else if (stack == "laravel") {
    checkTool("php");
  } else if (stack == "native-ios") {
    // Xcode tools are checked only on macOS, so a native-ios repository on another platform shows
    // no Xcode lines.
    if (h.IsMacOS()) {
      checkTool("xcodebuild");
      checkTool("xcrun");
    }
  } else if (stack == "native-android") {
    checkTool("java");
    checkTool("adb");
  }
  // The mobile flags add xcrun or adb only when the stack branch above did not already check them,
  // so no tool is listed twice.
  if (cfg.mobile && cfg.mobile->hasIos && h.IsMacOS() && stack != "native-ios") checkTool("xcrun");
  if (cfg.mobile && cfg.mobile->hasAndroid && stack != "native-android") checkTool("adb");

  const std::string versions = h.Join({repo.Root, ".tool-versions"});
  // A .tool-versions entry that is a file or a folder both start the check; when neither exists
  // the step is silent.
  if (h.Files().IsFile(versions) || h.Files().IsDir(versions)) {
    output::Info(deps.ctx.Err(), "Running tool version bootstrap check...");
    // The check reports; it never fails the doctor.
    if (auto r = bootstrap::EnsureToolVersions(ws, repo.Root); !r) {
      output::Warn(deps.ctx.Err(), "Tool version bootstrap failed: %v", r.error());
    }
  }
  return {};
}

}  // namespace

std::unique_ptr<cli::Command> newDoctorCmd(const Deps& deps) {
  auto c = std::make_unique<cli::Command>("doctor", "Check developer tool availability");
  c->args = cli::ArbitraryArgs();
  c->run = [&deps](cli::Command&, const cli::Args&) { return runDoctor(deps); };
  return c;
}

}  // namespace vel::cmd
