// The devices an app can run on: connected Android devices and emulators and
// the Android virtual devices that exist, grouped into titled sections or as
// JSON (vel devices list), or narrowed to one run target for the run-local
// argument check. iOS devices and simulators are not listed on this system.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "json/record.h"

namespace vel::executil {
class Host;
}

namespace vel::devices {

// Kind: "device", "emulator" (running) or "avd" (exists, running or not);
// Platform: "android"; ID: adb serial or AVD name; Name: model name or AVD name.
#define VEL_DEVICES_DEVICE_MEMBERS(X)             \
  X(std::string, Kind, Always, "kind")            \
  X(std::string, Platform, Always, "platform")    \
  X(std::string, ID, Always, "id")                \
  X(std::string, Name, Always, "name")            \
  X(std::string, OSVersion, Always, "osVersion")  \
  X(std::string, APILevel, SkipEmpty, "apiLevel") \
  X(std::string, ModelKey, Always, "modelKey")
struct Device {
  VEL_JSON_MEMBERS(VEL_DEVICES_DEVICE_MEMBERS)
};

// What `devices list` prints for the platform ("all", "android" or "ios"):
// the grouped sections, or with json one JSON array (null when empty) and a
// newline. Other platform names are refused.
Result<std::string> List(executil::Host& h, std::string_view platform, bool json);
// The devices usable for a run target (aliases allowed).
Result<std::vector<Device>> ListForRunTarget(executil::Host& h, std::string_view target);
// Header and one line per device, "%-40s %-30s %-14s %s"; empty for no devices.
std::string FormatDeviceTable(const std::vector<Device>& devices);

}  // namespace vel::devices
