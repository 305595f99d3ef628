// The run itself: device, Gradle build, install, launch and the app's log.
#include <filesystem>
#include <system_error>

#include "androidsdk/androidsdk.h"
#include "core/error.h"
#include "core/fileview.h"
#include "core/format.h"
#include "core/fspath.h"
#include "core/strings.h"
#include "executil/host.h"
#include "mobile/mobile.h"
#include "nativeandroid/nativeandroid.h"
#include "output/output.h"

namespace vel::nativeandroid {
namespace {

using namespace std::chrono_literals;

// Any other stack gives an empty target, which prepareNativeAndroidDevice rejects as unsupported.
std::string nativeDefaultTarget(std::string_view techStack) {
  if (techStack == "native-android") return "android-emulator";
  if (techStack == "native-ios") return "ios-simulator";
  return "";
}

// The device text from preparation may be a serial, an AVD name or "android"; ResolveADBSerial
// turns each into the adb serial that the build, install and log steps need.
Result<std::string> prepareNativeAndroidDevice(mobile::Prep& p, const std::string& root, const std::string& target,
                                               const mobile::RunRequest& request) {
  const std::string id = mobileDeviceID(request);
  Result<std::string> device;
  if (target == "android-device") {
    if (id.empty()) return Fail("device id is required for android-device (e.g. vel run-local android-device <serial>)");
    device = mobile::PrepareDevice(p, root, target, id);
  } else if (target == "android-emulator") {
    device = mobile::PrepareAndroidEmulator(p, root, request.OS, request.Model, id);
  } else {
    return Fail(Sprintf("unsupported android run target %q", target));
  }
  if (!device) return Fail(device.error());
  return mobile::ResolveADBSerial(p.host, root, *device);
}

}  // namespace

// The injected device serial comes before --no-daemon, then the tasks. Serial emulator-5554 with
// task :app:assembleDebug gives three arguments in that order.
std::vector<std::string> gradleCommandArgs(const std::string& serial, const std::vector<std::string>& tasks) {
  std::vector<std::string> args{"-Pandroid.injected.device.serial=" + serial, "--no-daemon"};
  args.insert(args.end(), tasks.begin(), tasks.end());
  return args;
}

Result<void> runGradle(executil::Host& h, const std::string& wrapper, const std::string& gradleDir,
                       const std::string& serial, const std::vector<std::string>& tasks) {
  // A checkout or copy can lose the wrapper's exec bit.
  namespace fs = std::filesystem;
  std::error_code ec;
  // Replaces every permission bit with rwxr-xr-x. A missing file is not an error here; any other
  // failure is reported with the error's text.
  fs::permissions(core::FsPath(wrapper), fs::perms(0755), fs::perm_options::replace, ec);
  if (ec && ec != std::errc::no_such_file_or_directory) {
    return Fail(Sprintf("chmod %s: %s", wrapper, core::ErrnoText(ec.value())));
  }
  // The serial is passed both as a Gradle property and as ANDROID_SERIAL in the child's
  // environment.
  return h.Interactive({}, wrapper, gradleCommandArgs(serial, tasks), gradleDir, {"ANDROID_SERIAL=" + serial});
}

// "1234 5678" gives "1234"; output holding no all-digit field gives no value.
std::optional<std::string> firstPID(std::string_view output) {
  for (const auto& field : core::Fields(output)) {
    if (field.find_first_not_of("0123456789") == std::string::npos) return field;
  }
  return std::nullopt;
}

// Each pass tries pidof -s, then plain pidof, taking the first all-digit field. The deadline is
// checked only after a full pass, so one pass always runs even with a zero limit.
Result<std::string> waitAndroidPID(mobile::Prep& p, const std::string& serial, const std::string& applicationID,
                                   std::chrono::milliseconds limit) {
  const auto deadline = p.Now() + limit;
  const std::vector<std::vector<std::string>> queries{{"-s", serial, "shell", "pidof", "-s", applicationID},
                                                      {"-s", serial, "shell", "pidof", applicationID}};
  for (;;) {
    for (const auto& args : queries) {
      auto out = p.host.Capture("", "adb", args);
      if (!out) continue;
      if (auto pid = firstPID(*out)) return *pid;
    }
    if (p.Now() > deadline) return Fail(Sprintf("process %s not running on %s", applicationID, serial));
    p.Sleep(200ms);
  }
}

Result<void> streamAndroidLogcat(mobile::Prep& p, const std::string& serial, const std::string& applicationID) {
  // Only the app's new lines matter; a failed clear changes nothing else.
  (void)p.host.Capture("", "adb", {"-s", serial, "logcat", "-c"});
  std::vector<std::string> args{"-s", serial, "logcat", "-v", "color"};
  // The app gets 8 s to appear. Without a pid the stream falls back to a --regex on the
  // application id, which matches any log line naming the package.
  if (auto pid = waitAndroidPID(p, serial, applicationID, 8s)) {
    output::Info(p.host.Console(), "Streaming logcat for %s (pid %s, Ctrl+C to stop)...", applicationID, *pid);
    args.insert(args.end(), {"--pid", *pid});
  } else {
    output::Warn(p.host.Console(), "Could not resolve pid for %s \u2014 filtering logcat by package id.",
                 applicationID);
    output::Info(p.host.Console(), "Streaming logcat for %s (Ctrl+C to stop)...", applicationID);
    args.insert(args.end(), {"--regex", applicationID});
  }
  // Blocks until the log stream ends, which is the run's end; its result is the run's result.
  return p.host.Interactive({}, "adb", args, "", {});
}

// The project is read and the SDK environment set before any device work, so a repository without
// a wrapper or manifest fails before an emulator is started.
Result<void> runNativeAndroid(mobile::Prep& p, const std::string& root, std::string_view techStack,
                              const mobile::RunRequest& request) {
  executil::Host& h = p.host;
  std::string target = mobile::NormalizeTarget(request.Target);
  if (target.empty()) target = nativeDefaultTarget(techStack);

  auto project = discoverAndroidProject(h, root);
  if (!project) return Fail(project.error());
  // An empty result from ConfigureEnv means no SDK was found.
  if (androidsdk::ConfigureEnv(h).empty()) {
    return Fail("android SDK not found (set ANDROID_HOME or install the SDK under ~/Library/Android/sdk)");
  }
  auto serial = prepareNativeAndroidDevice(p, root, target, request);
  if (!serial) return Fail(serial.error());

  const std::string wrapper = gradleWrapperPath(h, project->GradleDir);
  if (!h.Files().IsFile(wrapper)) return Fail(Sprintf("gradlew not found in %s", project->GradleDir));
  output::Info(p.host.Console(), "Building debug APK...");
  // A failed build is returned as it is, keeping the child's own status.
  if (auto r = runGradle(h, wrapper, project->GradleDir, *serial, {project->Module + ":assembleDebug"}); !r) return r;

  auto apk = findAndroidDebugAPK(h, project->GradleDir, project->Module);
  if (!apk) return Fail(apk.error());
  output::Info(p.host.Console(), "Installing %s on %s...", project->ApplicationID, *serial);
  // -r replaces an installed app, -t allows test packages and -d allows a lower version code, so
  // repeated debug builds reinstall without uninstalling first.
  if (auto r = h.Interactive({}, "adb", {"-s", *serial, "install", "-r", "-t", "-d", *apk}, "", {}); !r) return r;

  const std::string component =
      formatAndroidLaunchComponent(project->ApplicationID, project->Namespace, project->LaunchActivity);
  output::Info(p.host.Console(), "Launching %s...", component);
  if (auto r = h.Interactive({}, "adb", {"-s", *serial, "shell", "am", "start", "-n", component}, "", {}); !r) {
    return r;
  }
  return streamAndroidLogcat(p, *serial, project->ApplicationID);
}

}  // namespace vel::nativeandroid
