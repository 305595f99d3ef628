// The whole run against stand-ins: a recorder as the project's gradlew
// (checked in without its exec bit) and adb in a real SDK folder.
#include <gtest/gtest.h>

#include <filesystem>

#include "core/fileview.h"
#include "core/strings.h"
#include "executil/host.h"
#include "mobile/mobile.h"
#include "nativeandroid/nativeandroid.h"
#include "support/support.h"

namespace vel::nativeandroid {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Prefixes the run puts before info and warning lines.
const std::string kInfo = "\u2139\uFE0F ";
const std::string kWarn = "\u26A0\uFE0F ";

class Run : public ::testing::Test {
 protected:
  void SetUp() override {
    tools.InstallSDK(sdk.Path());
    const fs::path android = repo.Path() / "android";
    tools.Record("gradlew", android);
    // The exec bit is cleared, so the run must restore it; the end of the first test checks for
    // 0755.
    fs::permissions(android / "gradlew", fs::perms(0644), fs::perm_options::replace);
    support::WriteFile(android / "app" / "build.gradle",
                       "android {\n    namespace \"com.example.ns\"\n    defaultConfig { applicationId \"com.example.app\" }\n}\n");
    support::WriteFile(android / "app/src/main/AndroidManifest.xml",
                       "<manifest><application>\n<activity android:name=\".Settings\"/>\n"
                       "<activity android:name=\".MainActivity\"><intent-filter>\n"
                       "<action android:name=\"android.intent.action.MAIN\" />\n"
                       "<category android:name=\"android.intent.category.LAUNCHER\" />\n"
                       "</intent-filter></activity>\n</application></manifest>\n");
    support::WriteFile(android / "app/build/outputs/apk/debug/app-debug.apk", "apk");
    tools.Set("adb/devices/emulator-5554", "device");
    host.emplace(support::HostOver(proc.Context(),
                                   {{"ANDROID_HOME", sdk.Str()}, {"PATH", "/usr/bin:/bin"}, {"HOME", home.Str()}},
                                   core::RealFiles(), "linux", executil::SystemRunner()));
    host->Env().Setenv(support::StandIns::kVariable, tools.Scenario().string());
  }

  // The run, on a clock that moves only by its pauses, which take no time.
  Result<void> RunIt(const mobile::RunRequest& request) {
    // The clock is reset before each run, so the 8 s pid wait starts fresh; console output lands
    // in err.
    mobile::Prep p(*host);
    p.tempDir = temp.Str();
    proc.SetNow(core::Clock::now());
    Result<void> got;
    err = proc.Run([&] { got = runNativeAndroid(p, repo.Str(), "native-android", request); }).err;
    return got;
  }
  // The calls from the build on.
  std::string FromBuild() {
    // Calls made before the first "gradlew " are dropped, so only the build and what follows is
    // compared.
    const std::string calls = tools.Calls();
    auto at = calls.find("gradlew ");
    return at == std::string::npos ? "" : calls.substr(at);
  }

  support::TempDir sdk{"vel-sdk-"}, home{"vel-home-"}, repo{"vel-repo-"}, temp;
  support::StandIns tools;
  support::InProcess proc;  // the host's console
  std::optional<executil::Host> host;
  std::string err;
};

const mobile::RunRequest kDevice{.Target = "android-device", .DeviceID = "emulator-5554"};

// When pidof answers, logcat filters by that pid. When it never does, a warning is printed and
// logcat filters by a regex on the package id.
TEST_F(Run, BuildsInstallsLaunchesAndStreamsTheAppLog) {
  struct Case {
    std::string pidof;  // empty: the app never shows up
    std::string logcat;
    std::string stream;
  } cases[] = {
      {"4321 99\n", "adb -s emulator-5554 logcat -v color --pid 4321\n",
       kInfo + "Streaming logcat for com.example.app (pid 4321, Ctrl+C to stop)...\n"},
      {"", "adb -s emulator-5554 logcat -v color --regex com.example.app\n",
       kWarn + "Could not resolve pid for com.example.app \u2014 filtering logcat by package id.\n" + kInfo +
           "Streaming logcat for com.example.app (Ctrl+C to stop)...\n"},
  };
  for (const auto& c : cases) {
    // The call log and pidof answers are cleared, so one case's state does not reach the next.
    fs::remove(tools.Scenario() / "calls.log");
    fs::remove_all(tools.Scenario() / "adb" / "pidof");
    if (!c.pidof.empty()) tools.Set("adb/pidof/com.example.app", c.pidof);
    auto got = RunIt(kDevice);
    ASSERT_TRUE(got) << got.error().Message() << "\n" << err;
    const std::string apk = repo.Str() + "/android/app/build/outputs/apk/debug/app-debug.apk";
    // The launch component is id/namespace plus activity, so .MainActivity resolves under
    // com.example.ns. logcat is cleared after the start and before the pid is looked up.
    std::string want =
        "gradlew -Pandroid.injected.device.serial=emulator-5554 --no-daemon :app:assembleDebug\n"
        "adb -s emulator-5554 install -r -t -d " + apk + "\n"
        "adb -s emulator-5554 shell am start -n com.example.app/com.example.ns.MainActivity\n"
        "adb -s emulator-5554 logcat -c\n"
        "adb -s emulator-5554 shell pidof -s com.example.app\n";
    // Without the app: passes of both queries 200 ms apart until the 8 s are over.
    if (c.pidof.empty()) {
      // With the clock moved only by the 200 ms pauses, the window yields 41 full passes after the
      // first pidof -s, then one last plain pidof.
      const std::string pass = "adb -s emulator-5554 shell pidof com.example.app\n"
                               "adb -s emulator-5554 shell pidof -s com.example.app\n";
      for (int i = 0; i < 41; ++i) want += pass;
      want += "adb -s emulator-5554 shell pidof com.example.app\n";
    }
    EXPECT_EQ(FromBuild(), want + c.logcat);
    EXPECT_NE(err.find(kInfo + "Building debug APK...\n" + kInfo +
                       "Installing com.example.app on emulator-5554...\n" + kInfo +
                       "Launching com.example.app/com.example.ns.MainActivity...\n" + c.stream),
              std::string::npos)
        << err;
  }
  // The run restored the exec bit that SetUp cleared.
  const auto perms = fs::status(repo.Path() / "android" / "gradlew").permissions();
  EXPECT_EQ(perms & fs::perms::all, fs::perms(0755));
  // gradlew ran from the android folder with ANDROID_SERIAL set to the device.
  const std::string env = tools.Get("env/gradlew");
  EXPECT_TRUE(env.starts_with("cwd=" + repo.Str() + "/android\n")) << env;
  EXPECT_NE(env.find("\nANDROID_SERIAL=emulator-5554\n"), std::string::npos);
}

// The failing step's exit status reaches the caller through FailedChildStatus. The failing call is
// the last one logged, so nothing after it ran.
TEST_F(Run, AFailingStepEndsTheRunWithItsOwnStatus) {
  struct Case {
    std::string file, status;
    int want;
    std::string last;  // the last call made
  } cases[] = {
      {"status/gradlew", "3", 3, "gradlew "},
      {"adb/install.status", "5", 5, "adb -s emulator-5554 install "},
  };
  for (const auto& c : cases) {
    fs::remove(tools.Scenario() / "calls.log");
    tools.Set(c.file, c.status);
    auto got = RunIt(kDevice);
    // The status file is removed, so the next case's step succeeds again.
    fs::remove(tools.Scenario() / c.file);
    ASSERT_FALSE(got) << c.file;
    EXPECT_EQ(executil::FailedChildStatus(got.error()), c.want) << got.error().Message();
    const auto lines = core::Split(core::TrimSpace(tools.Calls()), "\n");
    EXPECT_TRUE(lines.back().starts_with(c.last)) << tools.Calls();
  }
}

// Every case fails before gradlew is called. The SDK check comes first because later cases set
// ANDROID_HOME, which then stays in the environment.
TEST_F(Run, FailuresBeforeTheBuildBuildNothing) {
  struct Case {
    mobile::RunRequest request;
    std::string want;
    bool noSDK = false;
  } cases[] = {
      // First: the later cases' SDK set-up leaves its variables behind.
      {kDevice, "android SDK not found (set ANDROID_HOME or install the SDK under ~/Library/Android/sdk)", true},
      {{.Target = "android-device"},
       "device id is required for android-device (e.g. vel run-local android-device <serial>)"},
      {{.Target = "ios-simulator"}, "unsupported android run target \"ios-simulator\""},
  };
  for (const auto& c : cases) {
    // An empty ANDROID_HOME, together with a temporary HOME that has no SDK under it, leaves no
    // SDK to find.
    host->Env().Setenv("ANDROID_HOME", c.noSDK ? "" : sdk.Str());
    auto got = RunIt(c.request);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().Message(), c.want);
  }
  EXPECT_EQ(tools.Calls().find("gradlew"), std::string::npos) << tools.Calls();
  fs::remove(repo.Path() / "android" / "gradlew");
  // Without the wrapper, project discovery fails before any SDK or device work.
  EXPECT_EQ(RunIt(kDevice).error().Message(), "no Gradle project found (expected android/gradlew)");
}

}  // namespace
}  // namespace vel::nativeandroid
