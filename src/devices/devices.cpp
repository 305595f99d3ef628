/*
 * Builds the device listing from adb and the emulator tool. The connected devices are found with
 * "adb devices", each ready one is asked for its model and versions on its own thread, and the
 * AVDs the emulator lists are appended. The devices are then ordered by kind and name, split into
 * titled sections for the platform, and printed as aligned columns or as JSON. ListForRunTarget
 * narrows the same listing to one normalized target and refuses the iOS ones.
 */
#include "devices/devices.h"
#include "devices/internal.h"

#include <algorithm>
#include <thread>

#include "androidsdk/androidsdk.h"
#include "core/fileview.h"
#include "core/format.h"
#include "core/strings.h"
#include "executil/host.h"
#include "json/record.h"
#include "json/record_impl.h"
#include "mobile/mobile.h"
#include "output/output.h"

namespace vel::devices {

VEL_JSON_RECORD(Device, VEL_DEVICES_DEVICE_MEMBERS)
VEL_JSON_CODEC(Device)

namespace {

// The SDK's own copy of a tool when there is one, else the name for the PATH search.
std::string SDKTool(const executil::Host& h, const std::string& sdk, const char* folder, const char* name) {
  if (!sdk.empty()) {
    std::string path = h.Join({sdk, folder, androidsdk::ExeName(h, name)});
    if (h.Files().IsFile(path)) return path;
  }
  return name;
}

// Copies the devices keep accepts and sorts the copy, so each section comes out by deviceOrder and
// then by name.
template <class Keep>
std::vector<Device> filterDevices(const std::vector<Device>& devices, Keep keep) {
  std::vector<Device> out;
  for (const auto& d : devices) {
    if (keep(d)) out.push_back(d);
  }
  sortDevices(out);
  return out;
}

std::vector<Device> filterDevicesByKind(const std::vector<Device>& devices, std::string_view platform,
                                        std::string_view kind) {
  return filterDevices(devices, [&](const Device& d) { return d.Platform == platform && d.Kind == kind; });
}

std::vector<Device> filterAndroidEmulators(const std::vector<Device>& devices) {
  return filterDevices(devices, [](const Device& d) {
    // Running emulators and AVDs share one section, so both kinds count here.
    return d.Platform == "android" && (d.Kind == "emulator" || d.Kind == "avd");
  });
}

// IDs and names are cut to their column width so that the columns stay aligned; the OS and model
// columns are not cut.
std::string DeviceLine(const char* format, const Device& d, std::size_t idWidth, std::size_t nameWidth) {
  return SprintfLine(format, truncate(d.ID, idWidth), truncate(d.Name, nameWidth), formatOSDisplay(d), d.ModelKey);
}

}  // namespace

// Lower ranks come first in sortDevices, and the ranks follow the section order of
// buildDeviceSections.
int deviceOrder(const Device& d) {
  if (d.Platform == "ios" && d.Kind == "device") return 0;
  if (d.Platform == "android" && d.Kind == "device") return 1;
  if (d.Platform == "ios" && d.Kind == "simulator") return 2;
  if (d.Platform == "android" && (d.Kind == "emulator" || d.Kind == "avd")) return 3;
  return 4;
}

void sortDevices(std::vector<Device>& devices) {
  // stable_sort keeps devices of equal rank and equal lower-cased name in their input order; only
  // ASCII case is ignored.
  std::stable_sort(devices.begin(), devices.end(), [](const Device& a, const Device& b) {
    int ra = deviceOrder(a), rb = deviceOrder(b);
    if (ra != rb) return ra < rb;
    return core::ToLowerASCII(a.Name) < core::ToLowerASCII(b.Name);
  });
}

std::string truncate(std::string_view text, std::size_t width) {
  if (text.size() <= width) return std::string(text);
  // Widths of 3 or less leave no room for "...", so the text is simply cut: "abcdef" gives "abc"
  // at width 3 and "ab..." at width 5.
  if (width <= 3) return std::string(text.substr(0, width));
  return std::string(text.substr(0, width - 3)) + "...";
}

// Only Android devices are listed here, so "13" becomes "Android 13", "Android 14" stays as it is,
// and an empty or blank version gives "Android".
std::string formatOSDisplay(const Device& d) {
  std::string v = core::TrimSpace(d.OSVersion);
  if (v.empty()) return "Android";
  if (core::ToLowerASCII(v).starts_with("android")) return v;
  return "Android " + v;
}

namespace {

// One connected device from its three properties, asked in this order.
Device QueryDevice(executil::Host& h, const std::string& adb, const std::string& serial) {
  // A failed adb call counts as empty output, so a missing property falls back as below instead of
  // failing the device.
  auto prop = [&](const char* name) {
    return core::TrimSpace(h.Capture("", adb, {"-s", serial, "shell", "getprop", name}).value_or(""));
  };
  std::string model = prop("ro.product.model");
  std::string release = prop("ro.build.version.release");
  std::string api = prop("ro.build.version.sdk");
  Device d;
  // Serials beginning with "emulator-" are running emulators; any other ready serial is a real
  // device.
  d.Kind = serial.starts_with("emulator-") ? "emulator" : "device";
  d.Platform = "android";
  d.ID = serial;
  d.Name = model.empty() ? serial : model;
  // The release, such as "14", is preferred; when it is empty the API level stands in.
  d.OSVersion = release.empty() ? api : release;
  d.APILevel = api;
  d.ModelKey = mobile::NormKey(model.empty() ? serial : model);
  return d;
}

}  // namespace

std::vector<Device> listAndroid(executil::Host& h) {
  const std::string sdk = androidsdk::Home(h);
  const std::string adb = SDKTool(h, sdk, "platform-tools", "adb");
  const std::string emulator = SDKTool(h, sdk, "emulator", "emulator");
  // Each adb query waits on the device's shell: the devices are asked side by
  // side, and the emulator lists its AVDs meanwhile, so the listing takes one
  // device's time however many are connected.
  Result<std::string> avds;
  // avds is read only after the join below, so the thread's write never overlaps a read.
  std::jthread avdLister([&] { avds = h.Capture("", emulator, {"-list-avds"}); });
  std::vector<std::string> serials;
  if (auto listing = h.Capture("", adb, {"devices"})) {
    for (const auto& line : core::Split(*listing, "\n")) {
      auto f = core::Fields(line);
      // Only lines whose second field is "device" are kept, which skips the header line and
      // devices in other states such as offline or unauthorized.
      if (f.size() >= 2 && f[1] == "device") serials.push_back(f[0]);
    }
  }
  // Each query thread writes only its own slot, and out is sized before any thread starts, so no
  // locking is needed.
  std::vector<Device> out(serials.size());
  {
    // The jthreads join when this block ends, so every slot of out is filled before the AVDs are
    // appended.
    std::vector<std::jthread> queries;
    queries.reserve(serials.size());
    for (std::size_t i = 0; i < serials.size(); ++i) {
      queries.emplace_back([&, i] { out[i] = QueryDevice(h, adb, serials[i]); });
    }
  }
  avdLister.join();
  if (avds) {
    for (const auto& raw : core::Split(core::TrimSpace(*avds), "\n")) {
      // Windows line ends: an AVD name never ends in a carriage return.
      std::string line = core::TrimSpace(raw);
      if (line.empty()) continue;
      // An AVD uses its name as both ID and Name and has no OS version or API level; the empty API
      // level is then left out of the JSON.
      out.push_back(Device{"avd", "android", line, line, "", "", mobile::NormKey(line)});
    }
  }
  return out;
}

std::vector<deviceSection> buildDeviceSections(const std::vector<Device>& devices, std::string_view platform) {
  // Any other platform name selects no section and gives an empty result; List refuses such names
  // before getting here.
  const bool all = platform == "all", ios = all || platform == "ios", android = all || platform == "android";
  std::vector<deviceSection> out;
  if (ios) out.push_back({"Real iOS Devices:", filterDevicesByKind(devices, "ios", "device")});
  if (android) out.push_back({"Real Android Devices:", filterDevicesByKind(devices, "android", "device")});
  if (ios) out.push_back({"iOS Simulators:", filterDevicesByKind(devices, "ios", "simulator")});
  if (android) out.push_back({"Android Emulators:", filterAndroidEmulators(devices)});
  return out;
}

std::string printGroupedDeviceList(const std::vector<Device>& devices, std::string_view platform) {
  std::string out;
  bool first = true;
  for (const auto& section : buildDeviceSections(devices, platform)) {
    // A blank line separates sections, with none before the first.
    if (!first) out += "\n";
    first = false;
    out += section.title + "\n";
    if (section.devices.empty()) out += "(none)\n";
    for (const auto& d : section.devices) out += DeviceLine("  %-38s %-28s %-12s %s", d, 38, 28) + "\n";
  }
  return out;
}

std::string devicesJSON(const std::vector<Device>& devices) {
  json::List<Device> list;
  // With no devices the list stays default-constructed, which is how an empty listing prints as
  // null instead of an array.
  if (!devices.empty()) list = json::List<Device>(devices);
  return json::Marshal(list, json::WriteOptions{2, true});
}

Result<std::string> List(executil::Host& h, std::string_view platform, bool json) {
  std::vector<Device> devices;
  if (platform == "all" || platform == "android") {
    devices = listAndroid(h);
  } else if (platform == "ios") {
    // For ios nothing is queried: after the warning, the two iOS sections are still printed, each
    // as "(none)".
    output::Warn(h.Console(), "iOS devices are only available on macOS.");
  } else {
    return Fail(Sprintf("unknown platform %q (use ios, android, or all)", std::string(platform)));
  }
  // Sorting here fixes the JSON order; the text sections sort their own copies again.
  sortDevices(devices);
  if (json) return devicesJSON(devices);
  return printGroupedDeviceList(devices, platform);
}

Result<std::vector<Device>> ListForRunTarget(executil::Host& h, std::string_view target) {
  const std::string t = mobile::NormalizeTarget(target);
  if (t == "android-device") {
    return filterDevices(listAndroid(h), [](const Device& d) {
      // Real devices only: emulators are excluded both by kind and by their serial.
      return d.Platform == "android" && d.Kind == "device" && !d.ID.starts_with("emulator-");
    });
  }
  if (t == "android-emulator") return filterAndroidEmulators(listAndroid(h));
  if (t == "ios-device") return Fail("iOS devices are only available on macOS");
  if (t == "ios-simulator") return Fail("iOS simulators are only available on macOS");
  return Fail(Sprintf("unknown device target %q", std::string(target)));
}

std::string FormatDeviceTable(const std::vector<Device>& devices) {
  if (devices.empty()) return {};
  // The columns are two wider than in the grouped list, which spends those two on its indent.
  std::string out = Sprintf("%-40s %-30s %-14s %s", "ID", "NAME", "OS", "MODEL");
  for (const auto& d : devices) out += "\n" + DeviceLine("%-40s %-30s %-14s %s", d, 40, 30);
  return out;
}

}  // namespace vel::devices
