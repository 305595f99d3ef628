// The steps of the device preparation, for this package and its tests.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "json/record.h"
#include "mobile/mobile.h"

namespace vel::mobile {

// Only the digits of the text (android-35 gives 35).
std::string keepDigits(std::string_view text);

// --- Android virtual devices and system images

inline constexpr const char* kDefaultAPILevel = "35";
inline constexpr const char* kSystemImageABI = "x86_64";

// platform_api_<api digits or 35>_<model key or device>.
std::string androidAVDName(std::string_view os, std::string_view model);
// The model key of a name on the AVD naming scheme, else empty.
std::string androidAVDModelFromName(std::string_view name);
bool isAndroidDevicePreset(std::string_view key);
struct Preset {
  std::string os, model;
  bool ok = false;
};
Preset parseAndroidPreset(std::string_view key);
bool androidAVDMatchesPreset(std::string_view avd, std::string_view os, std::string_view model);
std::vector<std::string> androidDeviceIDCandidates(std::string_view model);
std::string androidSystemImagePackage(std::string_view api, std::string_view abi);

Result<std::vector<std::string>> listAndroidAVDs(executil::Host& h, const std::string& emulator);
Result<std::string> matchAndroidAVD(executil::Host& h, std::string_view os, std::string_view model,
                                    const std::string& emulator);
// An AVD for the preset: the one that fits, else a new one; with neither os
// nor model the first AVD there is, or empty.
Result<std::string> ensureAndroidAVD(Prep& p, std::string_view os, std::string_view model,
                                     const std::string& emulator);
Result<std::string> createAndroidAVD(Prep& p, std::string_view os, std::string_view model);
bool androidSystemImageInstalled(const executil::Host& h, const std::string& sdk, std::string_view api,
                                 std::string_view abi);
struct InstalledImage {
  std::string api, package;
};
std::optional<InstalledImage> androidFirstInstalledSystemImage(const executil::Host& h, const std::string& sdk,
                                                               std::string_view abi);
std::string androidSDKWritableHint(const Prep& p, const std::string& sdk);
Result<std::string> androidCLITool(const executil::Host& h, const std::string& sdk, std::string_view name);
// Runs the tool with `input` on its standard input, its output shown on the
// console as it comes and also kept in *text.
Result<void> runAndroidToolWithInput(executil::Host& h, const std::string& input, const std::string& tool,
                                     const std::vector<std::string>& args, std::string* text);
// The real write test: <sdk>/.vel-write-test written with "ok" (0644) and removed.
bool probeSDKWritable(const std::string& sdk);

// --- Android emulators and devices

// A device adb reports as ready.
struct adbTarget {
  std::string Serial;
  std::string AVD;  // an emulator's AVD name, else empty
};
// The serials of the lines whose second field is exactly "device".
std::vector<std::string> readyADBSerials(std::string_view devicesOutput);
bool isEmulatorSerial(std::string_view serial);

std::string firstADBDeviceSerial(executil::Host& h, std::string_view dir);
Result<std::string> pickADBSerial(std::string_view name, const std::vector<adbTarget>& targets);
// An emulator's AVD name, else the serial itself.
std::string resolveAndroidDeviceName(executil::Host& h, std::string_view serial);
Result<std::string> resolveExpoAndroidDeviceName(executil::Host& h, std::string_view name);
std::string firstAndroidAVDNameLine(std::string_view text);
Result<std::string> resolveAndroidEmulatorBinary(executil::Host& h);
// Starts the emulator in a process group of its own; an emulator that ends
// within the start window failed.
Result<void> startAndroidEmulator(Prep& p, const std::string& emulator, const std::string& avd);
// waitError: the emulator's exit error, when it ended with one.
Error androidEmulatorStartFailure(const std::optional<Error>& waitError, std::string_view output);
std::string androidRemoteADBHost(const executil::Host& h);
// KEY=value lines: the value of key, trimmed and unquoted; nullopt when the key is missing.
std::optional<std::string> envFileValue(std::string_view text, std::string_view key);
Result<void> connectAndroidRemoteADB(executil::Host& h, const std::string& host);
Result<void> waitAndroidBootForAVD(Prep& p, const std::string& avd);
Result<void> waitAndroidBootAny(Prep& p);
std::string matchRunningAndroidEmulatorAVD(executil::Host& h, std::string_view os, std::string_view model);
std::string findAndroidEmulatorSerialForAVD(executil::Host& h, std::string_view dir, std::string_view avd);
// An emulator that runs and has booted: the AVD name when one was found
// running or was started, else empty.
Result<std::string> ensureAndroidEmulator(Prep& p, std::string_view os, std::string_view model);

// --- iOS simulators

// As simctl's JSON lists them (codecs in ios_simulator.cpp).
#define VEL_MOBILE_IOS_SIMULATOR_DEVICE_MEMBERS(X) \
  X(std::string, Name, Always, "name")             \
  X(std::string, UDID, Always, "udid")             \
  X(bool, IsAvailable, Always, "isAvailable")      \
  X(std::string, DeviceTypeIdentifier, Always, "deviceTypeIdentifier")
struct iosSimulatorDevice {
  VEL_JSON_MEMBERS(VEL_MOBILE_IOS_SIMULATOR_DEVICE_MEMBERS)
};
#define VEL_MOBILE_IOS_RUNTIME_MEMBERS(X)          \
  X(std::string, Name, Always, "name")             \
  X(std::string, Identifier, Always, "identifier") \
  X(std::string, Version, Always, "version")       \
  X(bool, IsAvailable, Always, "isAvailable")
struct iosRuntime {
  VEL_JSON_MEMBERS(VEL_MOBILE_IOS_RUNTIME_MEMBERS)
};
#define VEL_MOBILE_DEVICE_TYPE_MEMBERS(X) \
  X(std::string, Name, Always, "name")    \
  X(std::string, Identifier, Always, "identifier")
struct deviceType {
  VEL_JSON_MEMBERS(VEL_MOBILE_DEVICE_TYPE_MEMBERS)
};
// The "devices" object of simctl: runtime identifier and its devices, in listed order.
using SimulatorsByRuntime = std::map<std::string, std::vector<iosSimulatorDevice>>;

std::string iosRuntimeDigits(std::string_view text);
bool iosModelMatchesKey(std::string_view modelKey, std::string_view key);
int iosSimulatorMatchScore(std::string_view osKey, std::string_view modelKey, const iosSimulatorDevice& d,
                           std::string_view runtime);
int iosRuntimePickScore(std::string_view osDigits, const iosRuntime& r);
int iosDeviceTypePickScore(std::string_view modelKey, std::string_view name, std::string_view identifier);

Result<SimulatorsByRuntime> listAvailableIOSSimulators(executil::Host& h);
Result<std::vector<iosRuntime>> listAvailableIOSRuntimes(executil::Host& h);
Result<bool> isSimulatorBooted(executil::Host& h, std::string_view udid);
Result<std::string> matchIOSSimulatorUDID(executil::Host& h, std::string_view os, std::string_view model);
Result<std::string> createIOSSimulatorForOSModel(executil::Host& h, std::string_view os, std::string_view model);
Result<void> ensureIOSSimulatorRuntimeAvailable(executil::Host& h);
Result<std::string> ensureIOSSimulatorUDID(executil::Host& h, std::string_view os, std::string_view model);
Result<std::string> findAvailableSimulatorUDID(executil::Host& h);
Result<void> bootIOSSimulator(executil::Host& h, std::string_view udid);
Result<void> openIOSSimulatorApp(executil::Host& h);

}  // namespace vel::mobile
