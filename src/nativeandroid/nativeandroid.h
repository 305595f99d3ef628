// The native Android run of vel run-local: the repository's Gradle wrapper
// builds the debug APK, adb installs it on the prepared emulator or device,
// starts its launcher activity and streams the app's log until the user stops
// it. Everything reaches the machine through the preparation's host.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "mobile/request.h"

namespace vel::executil {
class Host;
}
namespace vel::mobile {
struct Prep;
}

namespace vel::nativeandroid {

// The Android project a run builds.
struct androidProject {
  std::string GradleDir;  // the folder that holds the Gradle wrapper
  std::string Module;     // always ":app"
  std::string ApplicationID;
  std::string Namespace;  // empty when the build file has none
  std::string LaunchActivity;
};

// The whole run for a "native-android" repository in root. Only the request's
// Target, OS, Model and DeviceID count. A failing Gradle build, install or
// launch comes back as the interactive child's own failure (its status is the
// tool's), the log stream's end as the run's result.
Result<void> runNativeAndroid(mobile::Prep& p, const std::string& root, std::string_view techStack,
                              const mobile::RunRequest& request);

// android, android/android, then root itself: the first holding the wrapper.
Result<std::string> findAndroidGradleDir(const executil::Host& h, const std::string& root);
Result<androidProject> discoverAndroidProject(const executil::Host& h, const std::string& root);
// gradlew.bat when OS is "Windows_NT", else gradlew.
std::string gradleWrapperPath(const executil::Host& h, const std::string& dir);
// DeviceID, else "OS|Model" trimmed when either is set, else empty.
std::string mobileDeviceID(const mobile::RunRequest& request);
// The `am start -n` component of the launcher activity.
std::string formatAndroidLaunchComponent(std::string_view applicationID, std::string_view ns,
                                         std::string_view activity);
// The android:name of the first activity (or alias) whose own intent filter
// holds both the MAIN action and the LAUNCHER category, trimmed.
std::optional<std::string> launcherActivity(std::string_view manifest);
std::string androidDebugAPKPath(const executil::Host& h, const std::string& gradleDir, std::string_view module);
Result<std::string> findAndroidDebugAPK(const executil::Host& h, const std::string& gradleDir,
                                        std::string_view module);
// The wrapper made executable, then run in gradleDir with ANDROID_SERIAL set.
Result<void> runGradle(executil::Host& h, const std::string& wrapper, const std::string& gradleDir,
                       const std::string& serial, const std::vector<std::string>& tasks);
std::vector<std::string> gradleCommandArgs(const std::string& serial, const std::vector<std::string>& tasks);
// The first blank-separated field of decimal digits only.
std::optional<std::string> firstPID(std::string_view output);
// Polls pidof every 200 ms until the app runs or the limit has passed (one pass at least).
Result<std::string> waitAndroidPID(mobile::Prep& p, const std::string& serial, const std::string& applicationID,
                                   std::chrono::milliseconds limit);
Result<void> streamAndroidLogcat(mobile::Prep& p, const std::string& serial, const std::string& applicationID);

}  // namespace vel::nativeandroid
