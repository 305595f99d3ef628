// A booted iOS simulator for an os and a model, through Apple's xcrun simctl:
// the best available simulator, else one created from the best device type
// and runtime (downloading a runtime when none is installed). Where Apple's
// tools are missing the first xcrun run fails and ends the preparation.
#include <re2/re2.h>

#include <algorithm>
#include <charconv>
#include <cmath>

#include "core/fileview.h"
#include "core/format.h"
#include "core/strings.h"
#include "executil/host.h"
#include "json/record.h"
#include "json/record_impl.h"
#include "mobile/internal.h"
#include "output/output.h"

namespace vel::mobile {

// Codecs for the three simctl records declared in mobile/internal.h, which json::Unmarshal uses
// below to read simctl's JSON.
VEL_JSON_RECORD(iosSimulatorDevice, VEL_MOBILE_IOS_SIMULATOR_DEVICE_MEMBERS)
VEL_JSON_CODEC(iosSimulatorDevice)
VEL_JSON_RECORD(iosRuntime, VEL_MOBILE_IOS_RUNTIME_MEMBERS)
VEL_JSON_CODEC(iosRuntime)
VEL_JSON_RECORD(deviceType, VEL_MOBILE_DEVICE_TYPE_MEMBERS)
VEL_JSON_CODEC(deviceType)

namespace {

// The top-level object of `simctl list devices -j`, mapping each runtime identifier to its
// devices; the two records below wrap the runtimes and devicetypes listings.
#define VEL_MOBILE_SIMCTL_DEVICES_MEMBERS(X) \
  X(json::Map<json::List<iosSimulatorDevice>>, devices, Always)
struct simctlDevices {
  VEL_JSON_MEMBERS(VEL_MOBILE_SIMCTL_DEVICES_MEMBERS)
};
VEL_JSON_RECORD(simctlDevices, VEL_MOBILE_SIMCTL_DEVICES_MEMBERS)
VEL_JSON_CODEC(simctlDevices)
#define VEL_MOBILE_SIMCTL_RUNTIMES_MEMBERS(X) \
  X(json::List<iosRuntime>, runtimes, Always)
struct simctlRuntimes {
  VEL_JSON_MEMBERS(VEL_MOBILE_SIMCTL_RUNTIMES_MEMBERS)
};
VEL_JSON_RECORD(simctlRuntimes, VEL_MOBILE_SIMCTL_RUNTIMES_MEMBERS)
VEL_JSON_CODEC(simctlRuntimes)
#define VEL_MOBILE_SIMCTL_DEVICE_TYPES_MEMBERS(X) \
  X(json::List<deviceType>, devicetypes, Always)
struct simctlDeviceTypes {
  VEL_JSON_MEMBERS(VEL_MOBILE_SIMCTL_DEVICE_TYPES_MEMBERS)
};
VEL_JSON_RECORD(simctlDeviceTypes, VEL_MOBILE_SIMCTL_DEVICE_TYPES_MEMBERS)
VEL_JSON_CODEC(simctlDeviceTypes)

// A candidate of one match.
struct iosSimulatorMatch {
  // The runtime identifier the device was listed under; name and udid copy the device's for the
  // sort's tie-break and the result.
  std::string runtime;
  std::string name;
  std::string udid;
  iosSimulatorDevice device;
};

// Variant words that may follow a model in a key; a key whose rest after the model starts with one
// names another model, unless the model ends with it.
constexpr std::string_view kVariantSuffixes[] = {"promax", "pro", "plus", "max", "mini"};

const RE2& FirstNumber() {
  // The first run of digits with one optional dot and fraction, built once on first use: "iOS
  // 17.0.1" gives "17.0"; dashes end it, so an identifier ending iOS-18-2 gives "18".
  static const RE2* re = new RE2(R"((\d+(?:\.\d+)?))", RE2::Quiet);
  return *re;
}

std::string FirstNumberText(std::string_view text) {
  std::string number;
  if (!RE2::PartialMatch(text, FirstNumber(), &number)) return {};
  return number;
}

// The whole text read as a decimal number.
std::optional<double> ParseDecimal(std::string_view text) {
  double v = 0;
  // from_chars must consume every character and give a finite value: "18.0" gives 18.0, while
  // "18.0.1", "18a" or empty give nullopt.
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(v)) return std::nullopt;
  return v;
}

int TenTimes(double v) { return static_cast<int>(10 * v); }

bool Contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

template <class T>
Result<T> SimctlList(executil::Host& h, std::vector<std::string> args) {
  // Runs xcrun with the given arguments; a failed run returns its error, otherwise the whole
  // output goes to json::Unmarshal as T.
  auto out = h.Capture("", "xcrun", args);
  if (!out) return Fail(out.error());
  return json::Unmarshal<T>(*out);
}

}  // namespace

// The first number with its dot dropped: "iOS 18.2" gives "182", an identifier ending iOS-18-2
// only "18", and text without a digit gives empty.
std::string iosRuntimeDigits(std::string_view text) {
  std::string number = FirstNumberText(text);
  std::erase(number, '.');
  return number;
}

// Callers pass NormKey keys. An empty model matches any key; otherwise the model must occur in the
// key (first occurrence only) and the rest must not start a variant the model lacks: iphone16
// matches iphone16e but not iphone16pro, and iphone16pro not iphone16promax.
bool iosModelMatchesKey(std::string_view m, std::string_view k) {
  if (m.empty() || m == k) return true;
  auto at = k.find(m);
  if (at == std::string_view::npos) return false;
  std::string_view rest = k.substr(at + m.size());
  if (rest.empty()) return true;
  for (auto suffix : kVariantSuffixes) {
    if (rest.starts_with(suffix) && !m.ends_with(suffix)) return false;
  }
  return true;
}

// Model fit takes the first of: name key equal 200, name match 110, type identifier match 60; a
// name created here (VEL: ...) adds 30, os digits in the runtime key 80, plus ten times the
// runtime's first number. Model iPhone 16, os 18, device "iPhone 16" under iOS-18-2: 200+80+180 =
// 460.
int iosSimulatorMatchScore(std::string_view osKey, std::string_view modelKey, const iosSimulatorDevice& d,
                           std::string_view runtime) {
  const std::string n = NormKey(d.Name), t = NormKey(d.DeviceTypeIdentifier);
  int score = 0;
  if (!modelKey.empty() && modelKey == n) {
    score = 200;
  } else if (!modelKey.empty() && iosModelMatchesKey(modelKey, n)) {
    score = 110;
  } else if (!modelKey.empty() && iosModelMatchesKey(modelKey, t)) {
    score = 60;
  }
  if (n.starts_with("vel")) score += 30;
  const std::string osDigits = keepDigits(osKey);
  if (!osDigits.empty() && Contains(NormKey(runtime), osDigits)) score += 80;
  if (auto x = ParseDecimal(FirstNumberText(runtime))) score += TenTimes(*x);
  return score;
}

// The os digits in the joined name and version keys add 100, in the version's digits 80, and a
// plain decimal version ten times itself: os 18, "iOS 18.0", version "18.0" give 100+80+180 = 360;
// "17.0.1" gets no version part.
int iosRuntimePickScore(std::string_view osDigits, const iosRuntime& r) {
  int score = 0;
  if (!osDigits.empty() && Contains(NormKey(r.Name) + NormKey(r.Version), osDigits)) score += 100;
  if (!osDigits.empty() && Contains(keepDigits(r.Version), osDigits)) score += 80;
  if (auto x = ParseDecimal(r.Version)) score += TenTimes(*x);
  return score;
}

// A model match against the joined name and identifier keys adds 100, a shared iphone or ipad
// family 20, and any iPhone type 5, so without a model iPhones win.
int iosDeviceTypePickScore(std::string_view modelKey, std::string_view name, std::string_view identifier) {
  const std::string key = NormKey(name) + NormKey(identifier);
  int score = 0;
  if (!modelKey.empty() && iosModelMatchesKey(modelKey, key)) score += 100;
  if (Contains(modelKey, "iphone") && Contains(key, "iphone")) score += 20;
  if (Contains(modelKey, "ipad") && Contains(key, "ipad")) score += 20;
  if (Contains(key, "iphone")) score += 5;
  return score;
}

Result<SimulatorsByRuntime> listAvailableIOSSimulators(executil::Host& h) {
  // The std::map walks runtimes in identifier order; each runtime's devices keep simctl's order.
  auto list = SimctlList<simctlDevices>(h, {"simctl", "list", "devices", "available", "-j"});
  if (!list) return Fail(list.error());
  SimulatorsByRuntime out;
  for (auto& [runtime, devices] : list->devices) out[runtime] = std::move(devices);
  return out;
}

Result<std::vector<iosRuntime>> listAvailableIOSRuntimes(executil::Host& h) {
  auto list = SimctlList<simctlRuntimes>(h, {"simctl", "list", "runtimes", "-j"});
  if (!list) return Fail(list.error());
  std::vector<iosRuntime> out;
  for (auto& r : list->runtimes) {
    // Keeps runtimes marked available whose name contains "ios" in any case, as "iOS 18.0".
    if (r.IsAvailable && Contains(core::ToLowerASCII(r.Name), "ios")) out.push_back(std::move(r));
  }
  return out;
}

Result<bool> isSimulatorBooted(executil::Host& h, std::string_view udid) {
  auto list = SimctlList<simctlDevices>(h, {"simctl", "list", "devices", "booted", "-j"});
  if (!list) return Fail(list.error());
  for (const auto& [runtime, devices] : list->devices) {
    for (const auto& d : devices) {
      if (d.UDID == udid) return true;
    }
  }
  return false;
}

Result<std::string> matchIOSSimulatorUDID(executil::Host& h, std::string_view os, std::string_view model) {
  const std::string osKey = NormKey(os), modelKey = NormKey(model), osDigits = keepDigits(osKey);
  auto list = listAvailableIOSSimulators(h);
  if (!list) return Fail(Errorf("could not list iOS simulators: %w", list.error()));
  std::vector<iosSimulatorMatch> candidates;
  for (const auto& [runtime, devices] : *list) {
    // Skips runtimes without "ios" in their identifier; with os digits, the runtime's key or
    // first-number digits must contain them, so os 18 admits an 18.2 runtime.
    if (!Contains(core::ToLowerASCII(runtime), "ios")) continue;
    if (!osDigits.empty() && !Contains(NormKey(runtime), osDigits) && !Contains(iosRuntimeDigits(runtime), osDigits)) {
      continue;
    }
    for (const auto& d : devices) {
      // Unavailable devices and blank UDIDs are dropped; with a model, the name or type identifier
      // must match it.
      if (!d.IsAvailable || core::IsBlank(d.UDID)) continue;
      if (!modelKey.empty() && !iosModelMatchesKey(modelKey, NormKey(d.Name)) &&
          !iosModelMatchesKey(modelKey, NormKey(d.DeviceTypeIdentifier))) {
        continue;
      }
      candidates.push_back({runtime, d.Name, d.UDID, d});
    }
  }
  if (candidates.empty()) {
    std::string text = "no matching iOS simulator found";
    if (!os.empty()) text += Sprintf(" (--os %s)", osKey);
    if (!model.empty()) text += Sprintf(" (--model %s)", modelKey);
    return Fail(text + "; run `vel devices list --platform ios` to see available devices");
  }
  std::vector<std::pair<int, iosSimulatorMatch>> scored;
  for (auto& c : candidates) {
    int score = iosSimulatorMatchScore(osKey, modelKey, c.device, c.runtime);
    scored.emplace_back(score, std::move(c));
  }
  // Highest score first; equal scores order by name within one runtime, else by runtime
  // identifier.
  std::stable_sort(scored.begin(), scored.end(), [](const auto& a, const auto& b) {
    if (a.first != b.first) return a.first > b.first;
    if (a.second.runtime == b.second.runtime) return a.second.name < b.second.name;
    return a.second.runtime < b.second.runtime;
  });
  return scored.front().second.udid;
}

// Returns at once when any iOS runtime is listed; otherwise downloads one with xcodebuild and
// lists again, failing if there is still none.
Result<void> ensureIOSSimulatorRuntimeAvailable(executil::Host& h) {
  auto runtimes = listAvailableIOSRuntimes(h);
  if (!runtimes) return Fail(runtimes.error());
  if (!runtimes->empty()) return {};
  output::Info(h.Console(), "No iOS simulator runtime installed; downloading via xcodebuild -downloadPlatform iOS...");
  if (auto r = h.Capture("", "xcodebuild", {"-downloadPlatform", "iOS"}); !r) {
    return Fail(Errorf("no iOS simulator runtime available (xcodebuild -downloadPlatform iOS failed: %w)", r.error()));
  }
  runtimes = listAvailableIOSRuntimes(h);
  if (!runtimes) return Fail(runtimes.error());
  if (runtimes->empty()) return Fail("no iOS simulator runtime available after xcodebuild -downloadPlatform iOS");
  output::Info(h.Console(), "iOS simulator runtime ready");
  return {};
}

Result<std::string> createIOSSimulatorForOSModel(executil::Host& h, std::string_view os, std::string_view model) {
  const std::string osKey = NormKey(os), modelKey = NormKey(model), osDigits = keepDigits(osKey);
  if (auto r = ensureIOSSimulatorRuntimeAvailable(h); !r) return Fail(r.error());
  auto types = SimctlList<simctlDeviceTypes>(h, {"simctl", "list", "devicetypes", "-j"});
  if (!types) return Fail(types.error());
  auto runtimes = listAvailableIOSRuntimes(h);
  if (!runtimes) return Fail(runtimes.error());
  // Sorted by pick score, ties keeping simctl's order; the front runtime is used even when it
  // lacks the os digits.
  std::stable_sort(runtimes->begin(), runtimes->end(), [&](const iosRuntime& a, const iosRuntime& b) {
    return iosRuntimePickScore(osDigits, a) > iosRuntimePickScore(osDigits, b);
  });
  const std::string runtime = runtimes->empty() ? std::string() : core::TrimSpace(runtimes->front().Identifier);
  if (runtime.empty()) return Fail("no iOS simulator runtime available");

  const deviceType* best = nullptr;
  int bestScore = -1;
  for (const auto& t : types->devicetypes) {
    if (core::TrimSpace(t.Identifier).empty()) continue;
    // Only matching types compete when a model is given, and only a strictly higher score replaces
    // the best, so the first listed type wins a tie.
    if (!modelKey.empty() && !iosModelMatchesKey(modelKey, NormKey(t.Name) + NormKey(t.Identifier))) continue;
    int score = iosDeviceTypePickScore(modelKey, t.Name, t.Identifier);
    if (score > bestScore) {
      bestScore = score;
      best = &t;
    }
  }
  if (best == nullptr) return Fail(Sprintf("no matching iOS device type for --model %s", modelKey));

  // The "VEL: " prefix gives the key a vel start that iosSimulatorMatchScore rewards with 30; a
  // blank type name trims to "VEL:", hence the fallback.
  std::string name = core::TrimSpace("VEL: " + core::TrimSpace(best->Name));
  if (name == "VEL:") name = "VEL: Simulator";
  output::Info(h.Console(), "Creating iOS simulator %q...", name);
  auto out = h.Capture("", "xcrun", {"simctl", "create", name, core::TrimSpace(best->Identifier), runtime});
  if (!out) return Fail(out.error());
  std::string udid = core::TrimSpace(*out);
  if (udid.empty()) return Fail("simctl create did not return a UDID");
  output::Info(h.Console(), "Created iOS simulator %q (%s)", name, udid);
  return udid;
}

Result<std::string> ensureIOSSimulatorUDID(executil::Host& h, std::string_view os, std::string_view model) {
  auto match = matchIOSSimulatorUDID(h, os, model);
  // Any match failure, a listing error included, leads to creation, unless neither os nor model
  // was given; then the match error is returned.
  if (match) return match;
  if (os.empty() && model.empty()) return match;
  std::vector<std::string> given;
  for (auto part : {os, model}) {
    if (!part.empty()) given.emplace_back(part);
  }
  output::Info(h.Console(), "No matching iOS simulator found; creating one (%s)...", core::Join(given, ", "));
  return createIOSSimulatorForOSModel(h, os, model);
}

Result<std::string> findAvailableSimulatorUDID(executil::Host& h) {
  // The first available device whose name contains iphone, in runtime identifier order among iOS
  // runtimes, returned trimmed.
  auto list = listAvailableIOSSimulators(h);
  if (!list) return Fail(list.error());
  for (const auto& [runtime, devices] : *list) {
    if (!Contains(core::ToLowerASCII(runtime), "ios")) continue;
    for (const auto& d : devices) {
      if (d.IsAvailable && !core::IsBlank(d.UDID) && Contains(core::ToLowerASCII(d.Name), "iphone")) {
        return core::TrimSpace(d.UDID);
      }
    }
  }
  return Fail("no iOS simulator found");
}

Result<void> openIOSSimulatorApp(executil::Host& h) {
  // Tries Simulator.app under xcode-select's developer folder, the usual Xcode location, then
  // /Applications; a missing folder or failed open moves on, and only opening by name at the end
  // can fail the call.
  std::vector<std::string> apps;
  if (auto dev = h.Capture("", "xcode-select", {"-p"}); dev && !core::IsBlank(*dev)) {
    apps.push_back(core::TrimSpace(*dev) + "/Applications/Simulator.app");
  }
  apps.push_back("/Applications/Xcode.app/Contents/Developer/Applications/Simulator.app");
  apps.push_back("/Applications/Simulator.app");
  for (const auto& app : apps) {
    if (h.Files().IsDir(app) && h.Capture("", "open", {app})) return {};
  }
  if (auto r = h.Capture("", "open", {"-a", "Simulator"}); !r) {
    return Fail(Errorf("could not open Simulator.app (tried Xcode developer path and -a Simulator): %w", r.error()));
  }
  return {};
}

Result<void> bootIOSSimulator(executil::Host& h, std::string_view udid) {
  const std::string id(udid);
  auto booted = isSimulatorBooted(h, id);
  if (!booted) return Fail(booted.error());
  if (*booted) {
    output::Info(h.Console(), "iOS simulator already running");
  } else {
    output::Info(h.Console(), "Booting iOS simulator...");
    // A boot error saying the current state is booted counts as success; bootstatus -b then waits
    // for the boot, its result ignored.
    if (auto r = h.Capture("", "xcrun", {"simctl", "boot", id});
        !r && !Contains(core::ToLowerASCII(r.error().Message()), "current state: booted")) {
      return Fail(r.error());
    }
    (void)h.Capture("", "xcrun", {"simctl", "bootstatus", id, "-b"});
    output::Info(h.Console(), "iOS simulator is ready");
  }
  // A Simulator window that will not open only warns; the CurrentDeviceUDID preference written
  // next points Simulator.app at this device, its result ignored too.
  if (auto r = openIOSSimulatorApp(h); !r) output::Warn(h.Console(), "%v", r.error());
  (void)h.Capture("", "defaults", {"write", "com.apple.iphonesimulator", "CurrentDeviceUDID", id});
  return {};
}

}  // namespace vel::mobile
