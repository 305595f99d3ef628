/*
 * Checks how adb serials are picked and how a device or emulator is prepared for a run target. It
 * covers finding a running emulator by its AVD name, creating or starting one, using a remote
 * emulator through adb connect, and how start failures and boot waits are reported. All tool runs
 * go to the WindowsSDK fixture's stub, and file checks go to its fake files. When a command is
 * expected several times, the tests register it once for each expected call, in call order, so
 * repeated listings can change from call to call. Output is captured through proc.Run where the
 * log lines are asserted.
 */
#include <gtest/gtest.h>

#include "bootstrap/bootstrap.h"
#include "fixture.h"

namespace vel::mobile {
namespace {

using testing::kADB;
using testing::kEmulator;
using testing::kInfo;
using testing::kWarn;
using testing::WindowsSDK;

// Only lines in the "device" state count, whether the serial is followed by a tab or by spaces and
// extra fields. Header and daemon lines and unauthorized or offline devices are dropped. The name
// reader skips blank lines and "OK" lines in any case and trims the first other line, so a listing
// of only "ok" gives an empty name.
TEST(ADBDevices, ReadyLinesAndNames) {
  const std::string listing =
      "List of devices attached\r\n"
      "emulator-5554\tdevice\r\n"
      "R58N12\tunauthorized\r\n"
      "0A1B2C\toffline\n"
      "192.168.0.5:5555  device product:x model:y\n"
      "* daemon started successfully\n\n";
  EXPECT_EQ(readyADBSerials(listing), (std::vector<std::string>{"emulator-5554", "192.168.0.5:5555"}));
  EXPECT_EQ(firstAndroidAVDNameLine("\r\n  OK\r\nPixel_8\r\nOK\n"), "Pixel_8");
  EXPECT_EQ(firstAndroidAVDNameLine("ok\n\n"), "");
}

// An empty or generic "android" name (trimmed) takes the first ready device in listing order. An
// AVD name is found by asking each emulator for its name. A serial is matched directly. An unknown
// name, or no ready device at all, gives an error.
TEST(ADBDevices, SerialForAName) {
  struct Case {
    const char* name;
    std::string lines;
    bool resolves;  // emulator-5554 runs Pixel_8
    std::string want, error;
  };
  const Case cases[] = {
      {"", "R58N12\tdevice\nemulator-5554\tdevice", true, "R58N12", ""},
      {" android ", "emulator-5554\tdevice", true, "emulator-5554", ""},
      {"Pixel_8", "R58N12\tdevice\nemulator-5554\tdevice", true, "emulator-5554", ""},
      {"R58N12", "R58N12\tdevice", false, "R58N12", ""},
      {"Pixel_9", "emulator-5554\tdevice", true, "", "adb device \"Pixel_9\" not found"},
      {"", "R58N12\tunauthorized\nemulator-5556\toffline", false, "", "no connected Android device or emulator found"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WindowsSDK w;
    w.Devices(c.lines);
    // Only cases that need emulator-5554's AVD name register the query that answers it.
    if (c.resolves) w.AVDNameOf("emulator-5554", "Pixel_8");
    w.ADBOnPath();
    auto got = ResolveADBSerial(w.H(), "C:\\repo", c.name);
    testing::ExpectOutcome(got, c.want, c.error);
  }
}

// The boot property is asked first, and a blank answer moves on. The kernel property comes next,
// and a failing run moves on. Last comes the emulator console command, whose "OK" line is dropped.
// A serial that is not an emulator's is returned unchanged without any query. When all three
// queries give nothing, only the expo-name variant reports an error.
TEST(ADBDevices, EmulatorNameQueriesInOrder) {
  WindowsSDK w;
  w.ADBOnPath();
  w.stub.Register(kADB + "-s emulator-5556 shell getprop ro\\.boot\\.qemu\\.avd_name$").Prints("\r\n");
  w.stub.Register(kADB + "-s emulator-5556 shell getprop ro\\.kernel\\.qemu\\.avd_name$").Exits(1);
  w.stub.Register(kADB + "-s emulator-5556 emu avd name$").Prints("platform_api_35_pixel8\r\nOK\r\n");
  EXPECT_EQ(resolveAndroidDeviceName(w.H(), "emulator-5556"), "platform_api_35_pixel8");
  EXPECT_EQ(resolveAndroidDeviceName(w.H(), "R58N12"), "R58N12");
  EXPECT_EQ(resolveExpoAndroidDeviceName(w.H(), "R58N12").value_or(""), "R58N12");
  for (const char* q : {"ro\\.boot\\.qemu\\.avd_name", "ro\\.kernel\\.qemu\\.avd_name"}) {
    w.stub.Register(kADB + "-s emulator-5558 shell getprop " + q + "$").Exits(1);
  }
  w.stub.Register(kADB + "-s emulator-5558 emu avd name$").Prints("OK\n");
  EXPECT_EQ(resolveExpoAndroidDeviceName(w.H(), "emulator-5558").error().Message(),
            "could not resolve expo device name for emulator-5558");
}

// Targets accept '-' or '_'. The iOS device target needs a real device id, and the generic key
// "ios" counts as missing. For the Android device target, an emulator serial becomes its AVD name,
// the generic key takes the first ready device, and a preset key with only a physical device ready
// takes that device's serial. An empty listing with no key falls back to "android". Other targets
// return the key unchanged, including an empty one.
TEST(PrepareDevice, ByTarget) {
  struct Case {
    const char *target, *key;
    std::string devices;  // registered when not empty; "-" for a listing without devices
    std::string want, error;
  };
  const Case cases[] = {
      {"ios-device", "ios", "", "", "device id is required for ios-device (e.g. vel run-local ios-device <UDID>)"},
      {"ios_device", "", "", "", "device id is required for ios-device (e.g. vel run-local ios-device <UDID>)"},
      {"ios-device", "00008110-001A", "", "00008110-001A", ""},
      {"android-device", "emulator-5554", "", "platform_api_35_pixel8", ""},
      {"android-device", "android", "emulator-5554\tdevice", "platform_api_35_pixel8", ""},
      {"android_device", "35|pixel8", "R58N12\tdevice", "R58N12", ""},
      {"android-device", "", "-", "android", ""},
      {"chrome", "", "", "", ""},
      {"macos", "x", "", "x", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.target) + " " + c.key);
    WindowsSDK w;
    w.ADBOnPath();
    if (c.devices == "-") w.Devices("");
    else if (!c.devices.empty()) w.Devices(c.devices);
    // The AVD name query is registered only for cases whose expected result is that name.
    if (c.want == "platform_api_35_pixel8") w.AVDNameOf("emulator-5554", "platform_api_35_pixel8");
    auto p = w.MakePrep();
    auto got = PrepareDevice(p, "C:\\repo", c.target, c.key);
    testing::ExpectOutcome(got, c.want, c.error);
  }
}

// The device listing must run in the given repository folder, checked through the command's
// working directory.
TEST(PrepareDevice, AndroidDeviceListsInTheGivenFolder) {
  WindowsSDK w;
  w.ADBOnPath();
  w.stub.Register(kADB + "devices$").Prints("R1\tdevice\n").Inspect([](const executil::Command& cmd) {
    EXPECT_EQ(cmd.dir, "C:\\repo");
  });
  auto p = w.MakePrep();
  EXPECT_EQ(PrepareDevice(p, "C:\\repo", "android-device", "").value_or(""), "R1");
}

TEST(PrepareEmulator, PresetKeysAndRunningDevices) {
  {
    // 34|pixel7 as the key acts as --os 34 --model pixel7.
    WindowsSDK w;
    // Trace: emulator-5554 runs an API 35 image and emulator-5556 an API 34 one, so only 5556 fits
    // the preset "34|pixel7". Its AVD name, not its serial, is the result, and the log says it is
    // already running.
    w.Devices("emulator-5554\tdevice\nemulator-5556\tdevice");
    w.AVDNameOf("emulator-5554", "platform_api_35_pixel7");
    w.AVDNameOf("emulator-5556", "platform_api_34_pixel7");
    auto p = w.MakePrep();
    auto& proc = w.proc;
    Result<std::string> got;
    auto run = proc.Run([&] { got = PrepareAndroidEmulator(p, "C:\\repo", "", "", "34|pixel7"); });
    ASSERT_TRUE(got) << got.error().Message();
    EXPECT_EQ(*got, "platform_api_34_pixel7");
    EXPECT_EQ(run.err, kInfo + "Android emulator platform_api_34_pixel7 already running\n");
  }
  {
    // A physical serial as the key: any running device will do, and the serial is the result.
    WindowsSDK w;
    w.Devices("R58N12\tdevice");
    auto p = w.MakePrep();
    auto& proc = w.proc;
    Result<std::string> got;
    auto run = proc.Run([&] { got = PrepareAndroidEmulator(p, "C:\\repo", "", "", "R58N12"); });
    ASSERT_TRUE(got) << got.error().Message();
    EXPECT_EQ(*got, "R58N12");
    EXPECT_EQ(run.err, kInfo + "Android device already available\n");
  }
  {
    // Nothing asked for, a device there: its serial, through the expo name.
    WindowsSDK w;
    // The listing is registered twice because this path lists devices twice.
    w.Devices("emulator-5554\tdevice");
    w.Devices("emulator-5554\tdevice");
    w.AVDNameOf("emulator-5554", "Pixel_8");
    auto p = w.MakePrep();
    auto& proc = w.proc;
    Result<std::string> got;
    proc.Run([&] { got = PrepareAndroidEmulator(p, "C:\\repo", "", "", "android"); });
    EXPECT_EQ(got.value_or(""), "Pixel_8");
  }
}

// The first block has an SDK folder holding only adb and no emulator binary. After two empty
// listings, preparation does not fail; it warns and returns the generic "android". The second
// block shows ensureAndroidEmulator with no devices and no AVDs returning an empty name with a
// warning, rather than an error.
TEST(PrepareEmulator, NothingToStart) {
  {
    WindowsSDK w;
    w.files.Dir("C:\\empty");
    w.H().Env().Setenv("ANDROID_HOME", "C:\\empty");
    w.files.File("C:\\empty\\platform-tools\\adb.exe");
    w.stub.Register(R"(^C:\\empty\\platform-tools\\adb\.exe devices$)").Prints("List of devices attached\n\n");
    w.stub.Register(R"(^C:\\empty\\platform-tools\\adb\.exe devices$)").Prints("List of devices attached\n\n");
    auto p = w.MakePrep();
    auto& proc = w.proc;
    Result<std::string> got;
    auto run = proc.Run([&] { got = PrepareAndroidEmulator(p, "", "", "", ""); });
    EXPECT_EQ(got.value_or(""), "android");
    EXPECT_EQ(run.err, kWarn + "No Android emulator running and emulator binary was not found.\n");
  }
  {
    WindowsSDK w;
    w.Devices("");
    w.AVDs("");
    auto p = w.MakePrep();
    auto& proc = w.proc;
    Result<std::string> got;
    auto run = proc.Run([&] { got = ensureAndroidEmulator(p, "", ""); });
    EXPECT_EQ(got.value_or("x"), "");
    EXPECT_EQ(run.err, kWarn + "No Android emulator running and no AVD found.\n");
  }
  {
    // A preset whose AVD cannot be made fails the run.
    WindowsSDK w;
    w.Devices("");
    w.AVDs("");
    w.stub.Register(testing::kSDKManager).Exits(1);
    // With the SDK writable, the installer failure is reported without the writable hint.
    w.writable = true;
    auto p = w.MakePrep();
    auto& proc = w.proc;
    Result<std::string> got;
    proc.Run([&] { got = PrepareAndroidEmulator(p, "", "35", "pixel8", ""); });
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().Message(),
              "android system image system-images;android-35;google_apis;x86_64 is missing and could not be "
              "installed: exit status 1");
  }
}

// With no SDK folder and adb not placed on PATH, the error is marked with bootstrap::kFatal and
// carries status 1, so it ends the tool rather than only the device step.
TEST(PrepareEmulator, MissingADBEndsTheTool) {
  WindowsSDK w({{"ANDROID_HOME", ""}});
  auto p = w.MakePrep();
  auto got = ensureAndroidEmulator(p, "35", "");
  ASSERT_FALSE(got);
  EXPECT_TRUE(got.error().Is(bootstrap::kFatal));
  EXPECT_EQ(got.error().Status(), 1);
  EXPECT_EQ(got.error().Message(), "adb not found \u2014 install Android SDK platform-tools.");
}

// The emulator must be launched with the exact flags in the pattern, in its own process group,
// with standard output discarded and standard error sent to a file under the fixture's temp
// folder. That file is gone afterwards in every case. A hypervisor marker in standard error gives
// the explanation whatever the exit status, even 0. Other exits report their status and the
// trimmed output, and a silent exit 0 says the process exited immediately.
TEST(EmulatorStart, WindowAndFailures) {
  const std::string hv =
      "android emulator cannot run here: nested Hypervisor (HVF) is unavailable\n"
      "macOS cloud workspaces are Tart VMs \u2014 Apple only allows nested virtualization for Linux guests, not macOS\n"
      "use a physical Android device (android-device) or run the emulator on a native Mac / Ubuntu workspace\n";
  struct Case {
    const char* name;
    bool running;
    int status;
    std::string stderrText, error;
  };
  const Case cases[] = {
      {"still running after the window", true, 0, "", ""},
      {"HV_UNSUPPORTED", false, 1, "INFO | boot\nERROR | HV_UNSUPPORTED\n", hv + "INFO | boot\nERROR | HV_UNSUPPORTED"},
      {"HVF", false, 0, "failed to initialize HVF: x\n", hv + "failed to initialize HVF: x"},
      {"exit with output", false, 3, "  PANIC: Missing emulator engine program\n",
       "android emulator failed to start: exit status 3\nPANIC: Missing emulator engine program"},
      {"quiet success exit", false, 0, "", "android emulator failed to start:\nemulator process exited immediately"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WindowsSDK w;
    std::string errFile;
    auto& e = w.stub.Register(kEmulator + "-avd Pixel_8 -netdelay none -netspeed full -no-metrics$")
                  .Inspect([&](const executil::Command& cmd) {
                    EXPECT_TRUE(cmd.ownProcessGroup);
                    EXPECT_EQ(cmd.out, executil::Stream::Null);
                    EXPECT_EQ(cmd.err, executil::Stream::File);
                    EXPECT_TRUE(cmd.errFile.starts_with(w.temp.Str()));
                    errFile = cmd.errFile;
                  });
    if (c.running) e.KeepsRunning();
    else e.Exits(c.status).PrintsErr(c.stderrText);
    auto p = w.MakePrep();
    auto got = startAndroidEmulator(p, "C:\\sdk\\emulator\\emulator.exe", "Pixel_8");
    if (c.error.empty()) {
      EXPECT_TRUE(got) << got.error().Message();
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().Message(), c.error);
    }
    EXPECT_FALSE(errFile.empty());
    EXPECT_FALSE(std::filesystem::exists(errFile));
  }
}

// Trace: 600 checks, answering "" and "0" in turn, give one pause each, so 600 pauses. A progress
// line follows every 30th check, at 30s through 600s, 20 lines in all, and the final error states
// 600s.
TEST(BootWait, ProgressAndLimit) {
  // A device that never reports 1: progress every 30th attempt, then the limit.
  WindowsSDK w;
  w.stub.Register(kADB + "wait-for-device$");
  for (int i = 0; i < 600; ++i) w.stub.Register(kADB + "shell getprop sys\\.boot_completed$").Prints(i % 2 ? "0\n" : "");
  auto p = w.MakePrep();
  auto& proc = w.proc;
  Result<void> got;
  auto run = proc.Run([&] { got = waitAndroidBootAny(p); });
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().Message(), "android emulator did not finish boot within 600s");
  std::string want = kInfo + "Waiting for remote Android emulator to finish boot...\n";
  for (int s = 30; s <= 600; s += 30) want += kInfo + Sprintf("Still waiting for Android emulator... (%ds)\n", s);
  EXPECT_EQ(run.err, want);
  EXPECT_EQ(w.Pauses(), 600);
}

// The started AVD is first absent from the listing, then offline, then ready beside a physical
// device, and it is picked out by its AVD name. Each boot check runs wait-for-device and then the
// property, answered 0 and then 1. The fixture counts three pauses in all.
TEST(BootWait, StartedAVDFoundThenBooted) {
  WindowsSDK w;
  w.Devices("");  // not yet listed
  w.Devices("emulator-5554\toffline");
  w.Devices("R1\tdevice\nemulator-5554\tdevice");
  w.AVDNameOf("emulator-5554", "Pixel_8");
  for (const char* answer : {"0\r\n", "1\r\n"}) {
    w.stub.Register(kADB + "-s emulator-5554 wait-for-device$");
    w.stub.Register(kADB + "-s emulator-5554 shell getprop sys\\.boot_completed$").Prints(answer);
  }
  auto p = w.MakePrep(60);
  auto& proc = w.proc;
  Result<void> got;
  auto run = proc.Run([&] { got = waitAndroidBootForAVD(p, "Pixel_8"); });
  ASSERT_TRUE(got) << got.error().Message();
  EXPECT_EQ(run.err, kInfo + "Waiting for Android emulator to finish boot...\n" + kInfo + "Android emulator is ready\n");
  EXPECT_EQ(w.Pauses(), 3);
}

// The environment variable wins over any file and is trimmed. The machine-wide file is read with
// comments, blank lines, spaces around '=' and quotes stripped. A key present there with an empty
// value ends the search without reading the user's file. The user's file under HOME is read only
// when the machine file lacks the key, and with no HOME no relative path is tried.
TEST(Remote, HostFromEnvironmentOrFiles) {
  const std::string machine = "/usr/local/etc/ostrel/workspace/android-remote.env";
  const std::string user = "C:\\Users\\dev\\.config\\ostrel\\android-remote.env";
  struct Case {
    const char* name;
    support::EnvMap env;
    std::vector<std::pair<std::string, std::string>> files;
    std::string want;
  };
  const Case cases[] = {
      {"variable, trimmed", {{"ANDROID_REMOTE_ADB_HOST", " 10.0.0.2:5555 "}}, {{machine, "ANDROID_REMOTE_ADB_HOST=x\n"}},
       "10.0.0.2:5555"},
      {"machine file, quotes and comments",
       {{"HOME", "C:\\Users\\dev"}},
       {{machine, "# remote adb\n\n OTHER=1\n ANDROID_REMOTE_ADB_HOST = \"adb.ws.example:5555\" \n"},
        {user, "ANDROID_REMOTE_ADB_HOST=user\n"}},
       "adb.ws.example:5555"},
      {"empty value in the machine file: the user's file is not read",
       {{"HOME", "C:\\Users\\dev"}},
       {{machine, "ANDROID_REMOTE_ADB_HOST=''\n"}, {user, "ANDROID_REMOTE_ADB_HOST=user\n"}},
       ""},
      {"machine file without the key: the user's file",
       {{"HOME", "C:\\Users\\dev"}},
       {{machine, "OTHER=1\n"}, {user, "ANDROID_REMOTE_ADB_HOST='10.1.1.1'\r\n"}},
       "10.1.1.1"},
      {"no HOME: no file relative to the working folder", {}, {{".config\\ostrel\\android-remote.env", "ANDROID_REMOTE_ADB_HOST=x\n"}}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    support::RunnerStub stub;
    support::FakeFiles files;
    for (const auto& [path, text] : c.files) files.File(path, text);
    auto h = support::HostOver(core::ProcessContext(), c.env, files, "win32", stub);
    EXPECT_EQ(androidRemoteADBHost(h), c.want);
  }
}

// With a remote host set, the preset os and model are not used for any local emulator. adb connect
// runs, its reply is logged as information, the code waits for boot, and the remote host as listed
// by adb is the result.
TEST(Remote, ConnectsAndWaitsWithoutALocalEmulator) {
  WindowsSDK w({{"ANDROID_REMOTE_ADB_HOST", "10.0.0.2:5555"}});
  w.stub.Register(kADB + "connect 10\\.0\\.0\\.2:5555$").Prints("connected to 10.0.0.2:5555\n");
  w.stub.Register(kADB + "wait-for-device$");
  w.stub.Register(kADB + "shell getprop sys\\.boot_completed$").Prints("1\n");
  w.stub.Register(kADB + "devices$").Prints("List of devices attached\n10.0.0.2:5555\tdevice\n");
  auto p = w.MakePrep();
  auto& proc = w.proc;
  Result<std::string> got;
  auto run = proc.Run([&] { got = PrepareAndroidEmulator(p, "C:\\repo", "35", "pixel8", ""); });
  ASSERT_TRUE(got) << got.error().Message();
  EXPECT_EQ(*got, "10.0.0.2:5555");
  EXPECT_EQ(run.err, kInfo + "Using remote Android emulator via 10.0.0.2:5555\n" + kInfo +
                         "Connecting adb to 10.0.0.2:5555...\n" + kInfo + "connected to 10.0.0.2:5555\n" + kInfo +
                         "Waiting for remote Android emulator to finish boot...\n" + kInfo +
                         "Android emulator is ready\n");
}

// Exit status 0 is not enough: a reply saying it failed or was unable to connect, matched in any
// case, is a failure that quotes the whole trimmed reply. A nonzero exit reports the status
// followed by the output.
TEST(Remote, ConnectFailures) {
  struct Case {
    std::string out;
    int status;
    std::string error;
  };
  const Case cases[] = {
      {"failed to connect to '10.0.0.2:5555': Connection refused\n", 0,
       "adb connect 10.0.0.2:5555 failed: failed to connect to '10.0.0.2:5555': Connection refused"},
      {"* daemon started\nUnable To Connect to 10.0.0.2:5555\n", 0,
       "adb connect 10.0.0.2:5555 failed: * daemon started\nUnable To Connect to 10.0.0.2:5555"},
      {"error: protocol fault\n", 1, "adb connect 10.0.0.2:5555 failed: exit status 1\nerror: protocol fault"},
  };
  for (const auto& c : cases) {
    WindowsSDK w({{"ANDROID_REMOTE_ADB_HOST", "10.0.0.2:5555"}});
    // Without '$' the pattern accepts a connect to any host.
    w.stub.Register(kADB + "connect ").Prints(c.out).Exits(c.status);
    auto p = w.MakePrep();
    auto& proc = w.proc;
    Result<std::string> got;
    proc.Run([&] { got = ensureAndroidEmulator(p, "", ""); });
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().Message(), c.error);
  }
}

}  // namespace
}  // namespace vel::mobile
