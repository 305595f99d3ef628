// The emulator preparation against stand-in programs: a real SDK folder
// with stand-ins for adb, the emulator, sdkmanager and avdmanager, started
// as real children.
#include <gtest/gtest.h>

#include <chrono>

#include "core/strings.h"
#include "fixture.h"

namespace vel::mobile {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::kInfo;

class StandInSDK : public ::testing::Test {
 protected:
  void SetUp() override {
    tools.InstallSDK(sdk.Path());
    // HOME points at the test's own folder, so a remote-emulator config is read only if a test
    // writes one there.
    host.emplace(support::HostOver(proc.Context(),
                                   {{"ANDROID_HOME", sdk.Str()}, {"PATH", "/usr/bin:/bin"}, {"HOME", home.Str()}},
                                   core::RealFiles(), "linux", executil::SystemRunner()));
    host->Env().Setenv(support::StandIns::kVariable, tools.Scenario().string());
  }
  Prep MakePrep() {
    Prep p(*host);
    // The start window the hypervisor test must finish inside.
    p.waits.emulatorStart = 1500ms;
    p.waits.bootAttempts = 40;
    p.waits.pause = 100ms;  // 4 s in all, ample for a loaded machine
    p.tempDir = temp.Str();
    return p;
  }
  bool EmulatorRunning() {
    std::string pid = core::TrimSpace(tools.Get("emulator/pid"));
    return !pid.empty() && fs::exists("/proc/" + pid);
  }

  // temp is the Prep's temp folder, checked empty after runs to show the emulator's stderr file is
  // removed.
  support::TempDir sdk{"vel-sdk-"}, home{"vel-home-"}, temp;
  support::StandIns tools;
  support::InProcess proc;  // the host's console
  std::optional<executil::Host> host;
};

TEST_F(StandInSDK, CreatesStartsAndWaitsForAnAVD) {
  // The boot property reads as completed on the third poll, so boot-polls must end at 3.
  tools.Set("adb/boot-after", "3");
  auto p = MakePrep();
  Result<std::string> got;
  // "35|Pixel 8" selects API 35 and the Pixel 8 profile, giving the AVD name
  // platform_api_35_pixel8 and device pixel_8.
  auto run = proc.Run([&] { got = PrepareAndroidEmulator(p, "", "", "", "35|Pixel 8"); });
  ASSERT_TRUE(got) << got.error().Message() << "\n" << run.err;
  EXPECT_EQ(*got, "platform_api_35_pixel8");
  EXPECT_EQ(run.err, kInfo + "No matching Android AVD found; creating one (35, Pixel 8)...\n" + kInfo +
                         "Installing Android system image system-images;android-35;google_apis;x86_64...\n" + kInfo +
                         "Creating Android emulator platform_api_35_pixel8...\n" + kInfo +
                         "Starting Android emulator platform_api_35_pixel8...\n" + kInfo +
                         "Waiting for Android emulator to finish boot...\n" + kInfo + "Android emulator is ready\n");
  const std::string calls = tools.Calls();
  // sdkmanager must get "y" on input, avdmanager must get "no", and the emulator must be polled
  // through serial emulator-5554.
  for (const char* want : {
           "sdkmanager system-images;android-35;google_apis;x86_64\nsdkmanager input: y|\n",
           "avdmanager create avd -n platform_api_35_pixel8 -k system-images;android-35;google_apis;x86_64 -d "
           "pixel_8\navdmanager input: no|\n",
           "emulator -avd platform_api_35_pixel8 -netdelay none -netspeed full -no-metrics\n",
           "adb -s emulator-5554 wait-for-device\nadb -s emulator-5554 shell getprop sys.boot_completed\n",
       }) {
    EXPECT_NE(calls.find(want), std::string::npos) << want << "\n--- calls:\n" << calls;
  }
  EXPECT_EQ(tools.Get("adb/boot-polls"), "3\n");
  // Started in a group of its own, it keeps running; its standard error went to a file since removed.
  EXPECT_TRUE(EmulatorRunning());
  // Equal pgid and pid show the emulator leads its own process group.
  EXPECT_EQ(tools.Get("emulator/pgid"), tools.Get("emulator/pid"));
  EXPECT_TRUE(fs::is_empty(temp.Path()));
}

TEST_F(StandInSDK, RunningEmulatorIsReused) {
  // A running emulator reports that AVD name, and an unauthorized device is also listed.
  tools.Set("adb/devices/emulator-5556", "device");
  tools.Set("adb/props/emulator-5556/ro.boot.qemu.avd_name", "platform_api_34_pixel7");
  tools.Set("adb/devices/R58N12", "unauthorized");
  auto p = MakePrep();
  Result<std::string> got;
  auto run = proc.Run([&] { got = PrepareAndroidEmulator(p, "", "34", "pixel7", ""); });
  ASSERT_TRUE(got) << got.error().Message();
  EXPECT_EQ(*got, "platform_api_34_pixel7");
  EXPECT_EQ(run.err, kInfo + "Android emulator platform_api_34_pixel7 already running\n");
  // No emulator was started, since no call starting with "emulator " is recorded.
  EXPECT_EQ(tools.Calls().find("emulator "), std::string::npos);
  EXPECT_EQ(ResolveADBSerial(*host, "", "platform_api_34_pixel7").value_or(""), "emulator-5556");
}

TEST_F(StandInSDK, HypervisorMissing) {
  tools.Set("emulator/avds", "Pixel_8\n");
  tools.Set("emulator/fails", "INFO    | Android emulator version 35.2.10.0\nERROR   | HV_UNSUPPORTED: this host has no hypervisor\n");
  auto p = MakePrep();
  auto started = std::chrono::steady_clock::now();
  Result<std::string> got;
  proc.Run([&] { got = PrepareAndroidEmulator(p, "", "", "", ""); });
  ASSERT_FALSE(got);
  EXPECT_TRUE(got.error().Message().starts_with("android emulator cannot run here: nested Hypervisor (HVF) is unavailable\n"));
  EXPECT_TRUE(got.error().Message().ends_with(
      "\nINFO    | Android emulator version 35.2.10.0\nERROR   | HV_UNSUPPORTED: this host has no hypervisor"));
  // The end is seen at once, not after the start window.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 1500ms);
  EXPECT_TRUE(fs::is_empty(temp.Path()));
}

TEST_F(StandInSDK, DeviceThatNeverAppearsEndsWithinTheLimit) {
  // The emulator comes up, but adb never sees it ready: wait-for-device
  // hangs and is cut at what is left of the boot wait.
  tools.Set("emulator/avds", "Pixel_8\n");
  // wait-for-device never returns, so the boot-completed property is never read.
  tools.Set("adb/wait-hangs", "");
  auto p = MakePrep();
  p.waits.bootAttempts = 30;
  // 30 attempts of 20 ms give the 600 ms left for the wait.
  p.waits.pause = 20ms;  // 600 ms in all
  auto started = std::chrono::steady_clock::now();
  Result<std::string> got;
  proc.Run([&] { got = ensureAndroidEmulator(p, "", ""); });
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().Message(), "android emulator did not finish boot within 30s");
  // The allowance covers the start window plus slack for a loaded machine.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 1500ms + 3s);
  EXPECT_EQ(tools.Calls().find("getprop sys.boot_completed"), std::string::npos);
}

TEST_F(StandInSDK, RemoteEmulator) {
  tools.Set("adb/connect", "connected to 10.0.0.2:5555\n");
  tools.Set("adb/devices/10.0.0.2:5555", "device");
  tools.Set("adb/boot-after", "2");
  // This file under HOME names a remote adb host, and the emulator is then never started: adb
  // connect's output is echoed and its address is the serial.
  support::WriteFile(home / ".config/ostrel/android-remote.env", "ANDROID_REMOTE_ADB_HOST=\"10.0.0.2:5555\"\n");
  auto p = MakePrep();
  Result<std::string> got;
  auto run = proc.Run([&] { got = PrepareAndroidEmulator(p, "", "35", "pixel8", ""); });
  ASSERT_TRUE(got) << got.error().Message();
  EXPECT_EQ(*got, "10.0.0.2:5555");
  EXPECT_NE(run.err.find(kInfo + "connected to 10.0.0.2:5555\n"), std::string::npos) << run.err;
  EXPECT_EQ(tools.Calls().find("emulator "), std::string::npos);

  // A refused connection must become the error, prefixed with the adb connect command. The same
  // Prep is reused.
  tools.Set("adb/connect", "failed to connect to '10.0.0.2:5555': Connection refused\n");
  proc.Run([&] { got = PrepareAndroidEmulator(p, "", "35", "pixel8", ""); });
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().Message(),
            "adb connect 10.0.0.2:5555 failed: failed to connect to '10.0.0.2:5555': Connection refused");
}

TEST(StandInSimulator, MatchBootAndTheFirstXcrunFailure) {
  support::StandIns tools;
  support::TempDir bin;
  tools.Install("xcrun", bin.Path());
  tools.Set("xcrun/devices.json", R"({"devices": {"com.apple.CoreSimulator.SimRuntime.iOS-18-2": [
      {"name": "iPhone 16 Pro", "udid": "PRO", "isAvailable": true},
      {"name": "iPhone 16", "udid": "PLAIN", "isAvailable": true}]}})");
  support::InProcess proc;
  auto h =
      support::HostOver(proc.Context(), {{"PATH", bin.Str()}}, core::RealFiles(), "linux", executil::SystemRunner());
  h.Env().Setenv(support::StandIns::kVariable, tools.Scenario().string());
  Prep p(h);
  Result<std::string> got;
  auto run = proc.Run([&] { got = PrepareDevice(p, "", "ios-simulator", "18|iphone16"); });
  ASSERT_TRUE(got) << got.error().Message();
  EXPECT_EQ(*got, "PLAIN");
  EXPECT_EQ(tools.Get("xcrun/booted"), "PLAIN\n");
  EXPECT_NE(run.err.find(kInfo + "iOS simulator is ready\n"), std::string::npos) << run.err;

  // Where Apple's tools are missing the first xcrun run ends it.
  auto bare = support::HostOver(core::ProcessContext(), {{"PATH", "/usr/bin:/bin"}}, core::RealFiles(), "linux",
                                executil::SystemRunner());
  Prep q(bare);
  auto none = PrepareDevice(q, "", "ios-simulator", "");
  ASSERT_FALSE(none);
  // On linux the lookup error names $PATH, where the win32 host names %PATH%.
  EXPECT_EQ(none.error().Message(), "exec: \"xcrun\": executable file not found in $PATH");
}

}  // namespace
}  // namespace vel::mobile
