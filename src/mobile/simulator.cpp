// The device of a mobile run: connected Android devices and emulators by
// their adb serial or AVD name, an AVD started and waited for until it has
// booted, a remote emulator of a cloud workspace reached with adb connect,
// and the hand-over to the iOS simulator preparation.
#include <random>

#include "androidsdk/androidsdk.h"
#include "bootstrap/bootstrap.h"
#include "core/context.h"
#include "core/fileview.h"
#include "core/format.h"
#include "core/fsutil.h"
#include "core/strings.h"
#include "executil/host.h"
#include "mobile/internal.h"
#include "output/output.h"

namespace vel::mobile {
namespace {

using std::chrono::milliseconds;

// A failed capture gives an empty text, which readyADBSerials turns into no serials, so callers
// see "no device" rather than an error.
std::string ADBDevicesOutput(executil::Host& h, std::string_view dir) {
  return h.Capture(dir, "adb", {"devices"}).value_or("");
}

// Only text is lowered, so part must already be lower case to match; for example "Unable to
// connect" matches "unable to connect".
bool ContainsFold(std::string_view text, std::string_view part) {
  return core::ToLowerASCII(text).find(part) != std::string::npos;
}

// Runs adb wait-for-device, killed when it has not returned within `limit`;
// false when it was killed.
bool WaitForDevice(executil::Host& h, const std::string& adb, std::vector<std::string> args, milliseconds limit) {
  // A limit of zero or less starts nothing and counts as a timeout, which waitAndroidBootForAVD
  // turns into a boot failure once its deadline has passed.
  if (limit <= milliseconds::zero()) return false;
  executil::Command cmd;
  cmd.name = adb;
  cmd.args = std::move(args);
  cmd.args.push_back("wait-for-device");
  cmd.out = cmd.err = executil::Stream::Null;
  auto started = h.Start(cmd);
  if (!started) return true;  // as a failed run: the poll that follows tells
  // A truthy result means the process ended within the limit; otherwise it is killed and then
  // waited for, so it is reaped before returning.
  if ((*started)->WaitFor(limit)) return true;
  (*started)->Kill();
  (void)(*started)->Wait();
  return false;
}

// args arrives by value, so the caller's prefix ({"-s", serial} or nothing) is extended here
// without touching the caller's copy; a failed capture or any output other than "1" after trimming
// means not booted yet.
bool BootCompleted(executil::Host& h, const std::string& adb, std::vector<std::string> args) {
  for (const char* a : {"shell", "getprop", "sys.boot_completed"}) args.emplace_back(a);
  auto out = h.Capture("", adb, args);
  return out && core::TrimSpace(*out) == "1";
}

// The number in the message is the attempt count p.waits.bootAttempts.
Error BootTimeout(const Prep& p) {
  return Error(Sprintf("android emulator did not finish boot within %ds", p.waits.bootAttempts));
}

// A fresh name for the emulator's standard error in the temporary folder.
std::string EmulatorLogPath(const Prep& p) {
  // Two 32-bit draws are combined into one 64-bit value: the first is widened before the shift so
  // its bits are not lost, giving each run a name that does not clash with an earlier log.
  std::random_device rd;
  std::uint64_t n = (static_cast<std::uint64_t>(rd()) << 32) ^ rd();
  return core::JoinPath(p.tempDir, Sprintf("vel-emulator-%016x.log", n));
}

}  // namespace

// tempDir is fixed once from the host's folders; every later emulator log goes there.
Prep::Prep(executil::Host& h) : host(h), tempDir(core::TempDirFor(h.Dirs())), sdkWritable(probeSDKWritable) {}

// Sleeping and the clock below both go through the host's context, so every wait in this
// preparation follows that context's time.
void Prep::Sleep(milliseconds d) const { host.Ctx().Sleep(d); }

std::chrono::steady_clock::time_point Prep::Now() const { return host.Ctx().Steady(); }

// Keeps the first field of each line whose second field is exactly "device".
// "emulator-5554\tdevice" gives "emulator-5554", while the "List of devices attached" header and
// offline or unauthorized devices are dropped.
std::vector<std::string> readyADBSerials(std::string_view devicesOutput) {
  std::vector<std::string> out;
  for (const auto& line : core::Split(devicesOutput, "\n")) {
    auto f = core::Fields(line);
    if (f.size() >= 2 && f[1] == "device") out.push_back(f[0]);
  }
  return out;
}

bool isEmulatorSerial(std::string_view serial) { return serial.starts_with("emulator-"); }

// Returns empty when adb lists no ready device; the order is that of adb's own list.
std::string firstADBDeviceSerial(executil::Host& h, std::string_view dir) {
  auto serials = readyADBSerials(ADBDevicesOutput(h, dir));
  return serials.empty() ? std::string() : serials.front();
}

// The first non-empty trimmed line that is not "OK" in any case, so a trailing OK status after the
// name is skipped; returns empty when only blanks and OK remain.
std::string firstAndroidAVDNameLine(std::string_view text) {
  for (const auto& raw : core::Split(text, "\n")) {
    std::string line = core::TrimSpace(raw);
    if (!line.empty() && !core::EqualFoldASCII(line, "OK")) return line;
  }
  return {};
}

// A serial without the emulator- prefix is returned as it is. For an emulator, the three queries
// are tried in order and the first non-empty name wins; when all fail, the serial itself comes
// back.
std::string resolveAndroidDeviceName(executil::Host& h, std::string_view serial) {
  const std::string s(serial);
  if (!isEmulatorSerial(s)) return s;
  const std::vector<std::string> queries[] = {
      {"-s", s, "shell", "getprop", "ro.boot.qemu.avd_name"},
      {"-s", s, "shell", "getprop", "ro.kernel.qemu.avd_name"},
      {"-s", s, "emu", "avd", "name"},
  };
  for (const auto& args : queries) {
    auto out = h.Capture("", "adb", args);
    if (!out) continue;
    std::string name = firstAndroidAVDNameLine(*out);
    if (!name.empty()) return name;
  }
  return s;
}

// Unlike resolveAndroidDeviceName, an emulator serial that cannot be turned into an AVD name is a
// failure here instead of passing the serial through.
Result<std::string> resolveExpoAndroidDeviceName(executil::Host& h, std::string_view name) {
  if (!isEmulatorSerial(name)) return std::string(name);
  std::string resolved = resolveAndroidDeviceName(h, name);
  if (isEmulatorSerial(resolved)) return Fail(Sprintf("could not resolve expo device name for %s", std::string(name)));
  return resolved;
}

// An empty or "android" name picks the first target in adb's order. Any other name matches either
// a serial or an AVD name: "Pixel_7" against {emulator-5554, Pixel_7} yields "emulator-5554".
Result<std::string> pickADBSerial(std::string_view name, const std::vector<adbTarget>& targets) {
  if (targets.empty()) return Fail("no connected Android device or emulator found");
  const std::string want = core::TrimSpace(name);
  if (want.empty() || want == "android") return targets.front().Serial;
  for (const auto& t : targets) {
    if (t.Serial == want || t.AVD == want) return t.Serial;
  }
  return Fail(Sprintf("adb device %q not found", want));
}

// Only emulator serials get an AVD lookup; physical devices carry an empty AVD, so they can be
// chosen only by their serial.
Result<std::string> ResolveADBSerial(executil::Host& h, std::string_view dir, std::string_view name) {
  std::vector<adbTarget> targets;
  for (auto& serial : readyADBSerials(ADBDevicesOutput(h, dir))) {
    std::string avd = isEmulatorSerial(serial) ? resolveAndroidDeviceName(h, serial) : std::string();
    targets.push_back({std::move(serial), std::move(avd)});
  }
  return pickADBSerial(name, targets);
}

// Returns empty while the emulator is not yet listed as ready, which the boot wait relies on to
// keep polling.
std::string findAndroidEmulatorSerialForAVD(executil::Host& h, std::string_view dir, std::string_view avd) {
  for (const auto& serial : readyADBSerials(ADBDevicesOutput(h, dir))) {
    if (isEmulatorSerial(serial) && resolveAndroidDeviceName(h, serial) == avd) return serial;
  }
  return {};
}

// Returns the AVD name of the first ready emulator matching the preset, not its serial.
std::string matchRunningAndroidEmulatorAVD(executil::Host& h, std::string_view os, std::string_view model) {
  for (const auto& serial : readyADBSerials(ADBDevicesOutput(h, ""))) {
    if (!isEmulatorSerial(serial)) continue;
    std::string name = resolveAndroidDeviceName(h, serial);
    if (androidAVDMatchesPreset(name, os, model)) return name;
  }
  return {};
}

// An emulator on the PATH wins; otherwise the SDK's own emulator folder is checked, with the
// executable name the SDK helper gives for this host.
Result<std::string> resolveAndroidEmulatorBinary(executil::Host& h) {
  if (auto found = h.Find("emulator")) return *found;
  const std::string sdk = androidsdk::Home(h);
  if (sdk.empty()) return Fail("android SDK not found");
  std::string path = h.Join({sdk, "emulator", androidsdk::ExeName(h, "emulator")});
  if (h.Files().IsFile(path)) return path;
  return Fail("emulator binary not found");
}

// Empty output is replaced by a fixed text. Output naming the missing HVF hypervisor gets its own
// explanation, which replaces waitError; otherwise a wait or exit error is wrapped with %w so
// callers can still inspect it.
Error androidEmulatorStartFailure(const std::optional<Error>& waitError, std::string_view output) {
  std::string detail = core::TrimSpace(output);
  if (detail.empty()) detail = "emulator process exited immediately";
  if (detail.find("HV_UNSUPPORTED") != std::string::npos || detail.find("failed to initialize HVF") != std::string::npos) {
    return Error(Sprintf(
        "android emulator cannot run here: nested Hypervisor (HVF) is unavailable\n"
        "macOS cloud workspaces are Tart VMs \u2014 Apple only allows nested virtualization for Linux guests, not "
        "macOS\n"
        "use a physical Android device (android-device) or run the emulator on a native Mac / Ubuntu workspace\n%s",
        detail));
  }
  if (waitError) return Errorf("android emulator failed to start: %w\n%s", *waitError, detail);
  return Error(Sprintf("android emulator failed to start:\n%s", detail));
}

// Success means the emulator process is still alive after p.waits.emulatorStart, not that it has
// booted; waitAndroidBootForAVD must follow.
Result<void> startAndroidEmulator(Prep& p, const std::string& emulator, const std::string& avd) {
  executil::Command cmd;
  cmd.name = emulator;
  cmd.args = {"-avd", avd, "-netdelay", "none", "-netspeed", "full", "-no-metrics"};
  cmd.out = executil::Stream::Null;
  // A file, not a pipe of ours: the emulator keeps running after the tool has ended.
  cmd.err = executil::Stream::File;
  // A fresh file for each start, so output from an earlier emulator is never read as this one's
  // failure.
  cmd.errFile = EmulatorLogPath(p);
  cmd.ownProcessGroup = true;
  auto started = p.host.Start(cmd);
  if (!started) {
    (void)core::RemoveFile(cmd.errFile);
    return Fail(started.error());
  }
  // An empty result means the process did not end within the window and counts as started.
  auto end = (*started)->WaitFor(p.waits.emulatorStart);
  if (!end) {
    // Still running: started. It keeps writing to the removed file until it ends.
    (void)core::RemoveFile(cmd.errFile);
    return {};
  }
  // The process ended inside the window, which is always a failure; its standard error is the only
  // detail left, so it is read before the file is removed.
  std::string output = core::ReadFile(cmd.errFile).value_or("");
  (void)core::RemoveFile(cmd.errFile);
  std::optional<Error> waitError;
  // The wait itself may have failed, or the process may have exited with a bad status. A clean
  // exit leaves waitError empty but still fails, since the emulator must keep running.
  if (!*end) {
    waitError = end->error();
  } else if (!(*end)->Ok()) {
    waitError = (*end)->ExitError();
  }
  return Fail(androidEmulatorStartFailure(waitError, output));
}

// Blank lines and # comments are skipped, and lines whose trimmed key differs are ignored. The
// last matching line wins, and quotes are stripped from both ends, so KEY='abc' gives abc. A
// present but empty value still comes back as a value.
std::optional<std::string> envFileValue(std::string_view text, std::string_view key) {
  std::optional<std::string> value;
  for (const auto& raw : core::Split(text, "\n")) {
    std::string line = core::TrimSpace(raw);
    if (line.empty() || line.starts_with("#")) continue;
    auto eq = line.find('=');
    if (eq == std::string::npos || core::TrimSpace(line.substr(0, eq)) != key) continue;
    value = core::TrimRight(core::TrimLeft(core::TrimSpace(line.substr(eq + 1)), "\"'"), "\"'");
  }
  return value;
}

// The environment variable comes first, then the system file, then the user's file. The first file
// holding the key ends the search, even when its value is empty.
std::string androidRemoteADBHost(const executil::Host& h) {
  std::string fromEnv = core::TrimSpace(h.Env().Getenv("ANDROID_REMOTE_ADB_HOST"));
  if (!fromEnv.empty()) return fromEnv;
  std::vector<std::string> files = {"/usr/local/etc/ostrel/workspace/android-remote.env"};
  // Without HOME the path would be relative to the working folder, which a repository controls.
  std::string home = h.Env().Getenv("HOME");
  if (!home.empty()) files.push_back(h.Join({home, ".config", "ostrel", "android-remote.env"}));
  for (const auto& file : files) {
    auto text = h.Files().ReadFile(file);
    if (!text) continue;
    if (auto value = envFileValue(*text, "ANDROID_REMOTE_ADB_HOST")) return *value;
  }
  return {};
}

// Standard error is merged into the output so the failure texts can be searched. A zero exit
// status alone is not taken as success: the output is checked for adb's connect failure messages
// too.
Result<void> connectAndroidRemoteADB(executil::Host& h, const std::string& host) {
  auto adb = androidsdk::ResolveAdb(h);
  if (!adb) return Fail(adb.error());
  output::Info(h.Console(), "Connecting adb to %s...", host);
  executil::Command cmd;
  cmd.name = *adb;
  cmd.args = {"connect", host};
  cmd.err = executil::Stream::SameAsOut;
  auto end = h.Run(cmd);
  // The run itself failed, so there is no output to show after the error.
  if (!end) return Fail(Errorf("adb connect %s failed: %w\n%s", host, end.error(), std::string()));
  std::string out = core::TrimSpace(end->out);
  if (!end->Ok()) return Fail(Errorf("adb connect %s failed: %w\n%s", host, end->ExitError(), out));
  if (ContainsFold(out, "unable to connect") || ContainsFold(out, "failed to connect")) {
    return Fail(Sprintf("adb connect %s failed: %s", host, out));
  }
  if (!out.empty()) output::Info(h.Console(), "%s", out);
  return {};
}

// The deadline is pause times bootAttempts from now; with a 1 s pause and 120 attempts it lies 120
// s ahead. The serial is looked up again on each attempt until the AVD appears in adb's list, then
// kept.
Result<void> waitAndroidBootForAVD(Prep& p, const std::string& avd) {
  executil::Host& h = p.host;
  auto adb = androidsdk::ResolveAdb(h);
  if (!adb) return Fail(adb.error());
  output::Info(h.Console(), "Waiting for Android emulator to finish boot...");
  const auto deadline = p.Now() + p.waits.pause * p.waits.bootAttempts;
  std::string serial;
  for (int attempt = 1; attempt <= p.waits.bootAttempts; ++attempt) {
    if (serial.empty()) serial = findAndroidEmulatorSerialForAVD(h, "", avd);
    if (!serial.empty()) {
      auto left = std::chrono::duration_cast<milliseconds>(deadline - p.Now());
      // wait-for-device gets only the time left before the deadline; false there means the
      // deadline is spent, so the loop stops early.
      if (!WaitForDevice(h, *adb, {"-s", serial}, left)) return Fail(BootTimeout(p));
      if (BootCompleted(h, *adb, {"-s", serial})) {
        output::Info(h.Console(), "Android emulator is ready");
        return {};
      }
    }
    // The attempt number is printed as seconds every 30 attempts.
    if (attempt % 30 == 0) output::Info(h.Console(), "Still waiting for Android emulator... (%ds)", attempt);
    p.Sleep(p.waits.pause);
  }
  return Fail(BootTimeout(p));
}

// No -s is passed, so adb picks its single connected device, the remote one just connected. The
// first wait-for-device result is ignored; the getprop polls decide.
Result<void> waitAndroidBootAny(Prep& p) {
  executil::Host& h = p.host;
  auto adb = androidsdk::ResolveAdb(h);
  if (!adb) return Fail(adb.error());
  output::Info(h.Console(), "Waiting for remote Android emulator to finish boot...");
  (void)WaitForDevice(h, *adb, {}, p.waits.deviceWait);
  for (int attempt = 1; attempt <= p.waits.bootAttempts; ++attempt) {
    if (BootCompleted(h, *adb, {})) {
      output::Info(h.Console(), "Android emulator is ready");
      return {};
    }
    if (attempt % 30 == 0) output::Info(h.Console(), "Still waiting for Android emulator... (%ds)", attempt);
    p.Sleep(p.waits.pause);
  }
  return Fail(BootTimeout(p));
}

// Returns the AVD name when a matching emulator runs or one was started here. It returns empty
// when a remote host is used, when any device is already ready and no preset was asked for, or
// when no emulator binary or AVD exists; those last two only warn.
Result<std::string> ensureAndroidEmulator(Prep& p, std::string_view os, std::string_view model) {
  executil::Host& h = p.host;
  if (!androidsdk::ResolveAdb(h)) {
    return Fail(bootstrap::FatalError("adb not found \u2014 install Android SDK platform-tools."));
  }
  if (std::string remote = androidRemoteADBHost(h); !remote.empty()) {
    output::Info(h.Console(), "Using remote Android emulator via %s", remote);
    if (auto r = connectAndroidRemoteADB(h, remote); !r) return Fail(r.error());
    if (auto r = waitAndroidBootAny(p); !r) return Fail(r.error());
    return std::string();
  }
  if (!os.empty() || !model.empty()) {
    if (std::string running = matchRunningAndroidEmulatorAVD(h, os, model); !running.empty()) {
      output::Info(h.Console(), "Android emulator %s already running", running);
      return running;
    }
  } else if (ADBDevicesOutput(h, "").find("\tdevice") != std::string::npos) {
    output::Info(h.Console(), "Android device already available");
    return std::string();
  }
  auto emulator = resolveAndroidEmulatorBinary(h);
  if (!emulator) {
    output::Warn(h.Console(), "No Android emulator running and emulator binary was not found.");
    return std::string();
  }
  // An empty AVD name with no error means none could be found or made; this is treated like a
  // missing binary.
  auto avd = ensureAndroidAVD(p, os, model, *emulator);
  if (!avd) return Fail(avd.error());
  if (avd->empty()) {
    output::Warn(h.Console(), "No Android emulator running and no AVD found.");
    return std::string();
  }
  output::Info(h.Console(), "Starting Android emulator %s...", *avd);
  if (auto r = startAndroidEmulator(p, *emulator, *avd); !r) return Fail(r.error());
  if (auto r = waitAndroidBootForAVD(p, *avd); !r) return Fail(r.error());
  return *avd;
}

// Explicit os and model win over those parsed from key; the preset only fills the parts left
// empty.
Result<std::string> PrepareAndroidEmulator(Prep& p, std::string_view dir, std::string_view os,
                                           std::string_view model, std::string_view key) {
  executil::Host& h = p.host;
  std::string o(os), m(model);
  const Preset preset = parseAndroidPreset(key);
  if (preset.ok) {
    if (o.empty()) o = preset.os;
    if (m.empty()) m = preset.model;
  }
  auto avd = ensureAndroidEmulator(p, o, m);
  if (!avd) return Fail(avd.error());
  // With a remote host, the first ready serial is returned, or the host text itself when adb lists
  // none.
  if (std::string remote = androidRemoteADBHost(h); !remote.empty()) {
    std::string serial = firstADBDeviceSerial(h, dir);
    return serial.empty() ? remote : serial;
  }
  // A key that is neither a preset nor "android" names the device directly; an emulator serial is
  // turned into its AVD name.
  if (!preset.ok && !key.empty() && key != "android") return resolveExpoAndroidDeviceName(h, key);
  if (!avd->empty()) return *avd;
  // Nothing was started but a preset was asked for, so its AVD name is returned for the later
  // serial lookup to match.
  if (!o.empty() || !m.empty()) return androidAVDName(o, m);
  if (std::string serial = firstADBDeviceSerial(h, dir); !serial.empty()) return resolveExpoAndroidDeviceName(h, serial);
  // "android" lets pickADBSerial take whichever device adb lists first.
  return std::string("android");
}

// ios-device needs an explicit id. For ios-simulator, an "os|model" key finds or makes a matching
// simulator, an empty or "ios" key takes any available one, and any other key is used as the UDID;
// all are booted before returning. Other targets return key unchanged.
Result<std::string> PrepareDevice(Prep& p, std::string_view dir, std::string_view target, std::string_view key) {
  executil::Host& h = p.host;
  const std::string t = NormalizeTarget(target);
  if (t == "ios-device") {
    if (!key.empty() && key != "ios") return std::string(key);
    return Fail("device id is required for ios-device (e.g. vel run-local ios-device <UDID>)");
  }
  if (t == "ios-simulator") {
    Result<std::string> id = std::string(key);
    if (auto bar = key.find('|'); bar != std::string_view::npos) {
      id = ensureIOSSimulatorUDID(h, key.substr(0, bar), key.substr(bar + 1));
    } else if (key.empty() || key == "ios") {
      id = findAvailableSimulatorUDID(h);
    }
    if (!id) return Fail(id.error());
    if (auto r = bootIOSSimulator(h, *id); !r) return Fail(r.error());
    return *id;
  }
  if (t == "android-device") {
    // An empty, "android" or preset key means no particular device, so the first ready one is
    // used, falling back to "android" when none is listed.
    if (key.empty() || key == "android" || isAndroidDevicePreset(key)) {
      std::string serial = firstADBDeviceSerial(h, dir);
      return serial.empty() ? std::string("android") : resolveAndroidDeviceName(h, serial);
    }
    return resolveAndroidDeviceName(h, key);
  }
  return std::string(key);
}

}  // namespace vel::mobile
