// The positional arguments of vel run-local and its long help.
#include <re2/re2.h>

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "config/runlocal.h"
#include "core/format.h"
#include "core/strings.h"
#include "devices/devices.h"
#include "mobile/mobile.h"
#include "runlocal/runlocal.h"

namespace vel::runlocal {
namespace {

// The names a first argument may have once NormalizeTarget has run. The lookup is exact on the
// normalised form, so anything else is refused as an unknown run target.
constexpr std::array<std::string_view, 8> kKnownTargets = {
    "chrome", "ios-simulator", "android-emulator", "ios-device", "android-device", "macos", "windows", "linux"};
// These are the targets that need a second argument. With only one argument they produce the
// device-listing error instead of a request. Chrome and the three desktop targets are left out, so
// a second argument for them is refused later.
constexpr std::array<std::string_view, 4> kDeviceTargets = {"ios-simulator", "android-emulator", "ios-device",
                                                            "android-device"};

// A linear scan, which is enough for sets of four or eight entries.
template <std::size_t N>
bool inSet(const std::array<std::string_view, N>& set, std::string_view s) {
  return std::find(set.begin(), set.end(), s) != set.end();
}

const RE2& simulatorUUID() {
  // The pattern is compiled once, on the first call, as a function-local static. It is anchored
  // and case-insensitive, so only a full 8-4-4-4-12 hex id matches, in upper or lower case.
  // RE2::Quiet keeps RE2 from logging pattern errors.
  static const RE2 re("(?i)^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$", RE2::Quiet);
  return re;
}

Result<void> rejectInvalidRunTarget(const std::string& target) {
  // The check runs on the trimmed raw text before normalisation. That way "iOS" or "IPHONE" get
  // the hint about the two iOS targets instead of "unknown run target". Only these two bare names
  // are caught here.
  const std::string lower = core::ToLowerASCII(target);
  if (lower == "ios" || lower == "iphone") {
    return Fail(Sprintf("%q is not a valid run target; use ios-simulator <device> or ios-device <device-id>", target));
  }
  return {};
}

// The message ends in one of three ways: the listing error if the devices could not be listed, a
// device table if some were found, or a pointer to `vel devices list` if none were. For example, a
// run target of ios-simulator with one booted simulator gives "ios-simulator requires a device
// argument" followed by a one-row table.
Error deviceRequiredError(executil::Host& h, const std::string& target) {
  std::string msg = Sprintf("%s requires a device argument", target);
  auto found = devices::ListForRunTarget(h, target);
  if (!found) {
    msg += Sprintf("\n\nCould not list devices: %v", found.error());
  } else if (!found->empty()) {
    msg += "\n\nAvailable devices:\n" + devices::FormatDeviceTable(*found);
  } else {
    msg += "\n\nNo devices found. Run `vel devices list` for details.";
  }
  return Error(msg);
}

// os|model splits at its first bar into a preset.
bool splitPreset(const std::string& device, RunRequest& r) {
  // Only the first bar splits, and both sides are trimmed. "ios26 | iphone|x" gives OS "ios26" and
  // Model "iphone|x". An empty side is stored as an empty string, not refused.
  const auto bar = device.find('|');
  if (bar == std::string::npos) return false;
  r.OS = core::TrimSpace(device.substr(0, bar));
  r.Model = core::TrimSpace(device.substr(bar + 1));
  return true;
}

void parseIOSSimulatorName(const std::string& device, RunRequest& r) {
  // The preset form is checked first, so a value with a bar never reaches the UUID test.
  if (splitPreset(device, r)) return;
  // FullMatch against the anchored pattern sends a UUID-shaped value to DeviceID. Anything else,
  // such as "iPhone 15", is taken as a model name.
  if (RE2::FullMatch(device, simulatorUUID())) {
    r.DeviceID = device;
  } else {
    r.Model = device;
  }
}

void parseAndroidEmulatorName(const std::string& device, RunRequest& r) {
  if (splitPreset(device, r)) return;
  // A value starting with "emulator-" is taken as an emulator id. Any other value, such as
  // "pixel8", is taken as a model name.
  if (device.starts_with("emulator-")) {
    r.DeviceID = device;
  } else {
    r.Model = device;
  }
}

}  // namespace

bool IsNativeMobileStack(std::string_view techStack) {
  return techStack == "native-ios" || techStack == "native-android";
}

std::string nativeDefaultTarget(std::string_view techStack) {
  if (techStack == "native-ios") return "ios-simulator";
  if (techStack == "native-android") return "android-emulator";
  return "";
}

// Each native stack allows exactly two targets, and every other stack gets an empty list.
// validateAppTarget uses this list in place of the mobile block's targets.
std::vector<std::string> nativeAllowedTargets(std::string_view techStack) {
  if (techStack == "native-ios") return {"ios-simulator", "ios-device"};
  if (techStack == "native-android") return {"android-emulator", "android-device"};
  return {};
}

// The allowed list comes from the native stack if there is one, otherwise from a non-empty mobile
// target list. If neither applies, every known target passes.
Result<void> validateAppTarget(const config::RunLocal& config, const std::string& target) {
  std::vector<std::string> allowed;
  if (IsNativeMobileStack(config.techStack)) {
    allowed = nativeAllowedTargets(config.techStack);
  } else if (config.mobile && !config.mobile->targets.empty()) {
    allowed = config.mobile->targets;
  } else {
    return {};
  }
  for (const auto& t : allowed) {
    // Each configured entry is normalised before it is compared with the already normalised
    // target, so the configuration may spell a target in any form NormalizeTarget accepts. The
    // error lists the entries as they are written in the configuration.
    if (mobile::NormalizeTarget(t) == target) return {};
  }
  return Fail(Sprintf("run target %q is not available for this repository (available: %s)", target,
                      core::Join(allowed, ", ")));
}

Result<RunRequest> ParseRunLocalArgs(executil::Host& h, const config::RunLocal& config,
                                     const std::vector<std::string>& arguments) {
  // The category must be exactly "apps". Any other category accepts only the bare command.
  const bool apps = config.category == "apps";
  RunRequest r;
  // More than two arguments are refused before the category or the target is looked at.
  if (arguments.size() > 2) return Fail("too many arguments (expected at most 2 positional args)");
  if (arguments.empty()) {
    // With no arguments, native stacks get their default target. Other app stacks keep Target
    // empty, and resolveMobileContext later turns that into chrome when there is a mobile block.
    // Non-app repositories get an empty request.
    if (apps && IsNativeMobileStack(config.techStack)) r.Target = nativeDefaultTarget(config.techStack);
    return r;
  }
  if (!apps) {
    return Fail(Sprintf("run target %q is only available for app repositories; use vel run-local without arguments",
                        arguments[0]));
  }
  // Errors quote this trimmed text, not the normalised name.
  const std::string text = core::TrimSpace(arguments[0]);
  if (auto bad = rejectInvalidRunTarget(text); !bad) return Fail(bad.error());
  const std::string target = mobile::NormalizeTarget(text);
  if (!inSet(kKnownTargets, target)) return Fail(Sprintf("unknown run target %q", text));
  r.Target = target;

  // With one argument, the repository check runs before the device check. A target the repository
  // does not offer therefore reports the available targets rather than listing devices.
  if (arguments.size() == 1) {
    if (auto ok = validateAppTarget(config, target); !ok) return Fail(ok.error());
    if (inSet(kDeviceTargets, target)) return Fail(deviceRequiredError(h, target));
    return r;
  }
  const std::string device = core::TrimSpace(arguments[1]);
  // A second argument made only of whitespace counts as missing.
  if (device.empty()) return Fail(Sprintf("device id is required for %s", target));
  // Physical devices take the argument verbatim as their id. Chrome and the desktop targets fall
  // to the final branch and are refused.
  if (target == "ios-device" || target == "android-device") {
    r.DeviceID = device;
  } else if (target == "ios-simulator") {
    parseIOSSimulatorName(device, r);
  } else if (target == "android-emulator") {
    parseAndroidEmulatorName(device, r);
  } else {
    return Fail(Sprintf("%s does not accept a device argument", target));
  }
  // With two arguments, the repository check runs only after the device value has been parsed into
  // the request.
  if (auto ok = validateAppTarget(config, target); !ok) return Fail(ok.error());
  return r;
}

std::string RunLocalUsage(std::string_view category, bool perVariant, std::string_view techStack) {
  // The lines are joined with "\n" and have no trailing newline. Native stacks list the bare
  // command and their two device forms. Other app stacks list all eight targets but not the bare
  // command.
  std::vector<std::string> lines{"Start the local development server for the current repository", "", "Usage:"};
  auto add = [&](std::initializer_list<const char*> more) { lines.insert(lines.end(), more.begin(), more.end()); };
  if (category == "apps") {
    if (techStack == "native-ios") {
      add({"  vel run-local", "  vel run-local ios-simulator <simulator>", "  vel run-local ios-device <device-id>"});
    } else if (techStack == "native-android") {
      add({"  vel run-local", "  vel run-local android-emulator <emulator>",
           "  vel run-local android-device <device-id>"});
    } else {
      add({"  vel run-local chrome", "  vel run-local macos", "  vel run-local windows", "  vel run-local linux",
           "  vel run-local ios-device <device-id>", "  vel run-local android-device <device-id>",
           "  vel run-local ios-simulator <simulator>", "  vel run-local android-emulator <emulator>"});
    }
    add({"", "List devices:", "  vel devices list", "  vel devices list --platform ios",
         "  vel devices list --platform android", "",
         "Simulator/emulator presets use os|model (e.g. ios26|iphone17pro, 35|pixel8).",
         "Physical devices use UDID or serial as device-id."});
  } else {
    add({"  vel run-local"});
  }
  add({"", "Flags:", "  -h, --help               help for run-local",
       "      --env string         Environment stage for env/*.env files (default \"local\")"});
  // The variation flag appears only for per-variant repositories.
  if (perVariant) add({"  -v, --variation string   Whitelabel variation id"});
  return core::Join(lines, "\n");
}

}  // namespace vel::runlocal
