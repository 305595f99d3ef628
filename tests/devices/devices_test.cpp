/*
 * Checks the Android and iOS device listing against a simulated Windows machine, with no real
 * programs run. Machine joins a fake file system, an environment and a RunnerStub that answers adb
 * and emulator command lines matched by regular expression, and hands them to an executil::Host
 * that listAndroid, List and ListForRunTarget query. Each test registers every answer it needs on
 * the stub before calling in, then checks the returned devices, the text or JSON output, the
 * recorded calls or what went to standard error. The sorting, OS display, truncation and table
 * helpers are also called directly on hand-built Device values.
 */
#include "devices/devices.h"
#include "devices/internal.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>

#include "core/format.h"
#include "executil/host.h"
#include "support/support.h"

namespace vel::devices {
namespace {

// Regex prefixes for the full SDK program paths with their trailing space; each registration
// appends the arguments and a closing $, so the whole command line has to match.
const std::string kADB = R"(^C:\\sdk\\platform-tools\\adb\.exe )";
const std::string kEmulator = R"(^C:\\sdk\\emulator\\emulator\.exe )";

// A Windows machine with the SDK's adb and emulator in C:\sdk; the stub answers them.
// The host and the stub write to proc's streams.
struct Machine {
  // With sdk false, ANDROID_HOME stays unset and no SDK files exist, so any adb or emulator has to
  // be found through PATH (C:\tools) with PATHEXT .EXE.
  explicit Machine(bool sdk = true) {
    support::EnvMap env{{"PATH", "C:\\tools"}, {"PATHEXT", ".EXE"}};
    if (sdk) {
      env["ANDROID_HOME"] = "C:\\sdk";
      files.File("C:\\sdk\\platform-tools\\adb.exe").File("C:\\sdk\\emulator\\emulator.exe");
    }
    // The host is built last, over the finished environment and files; the optional lets the
    // constructor fill those in first.
    host.emplace(support::HostOver(proc.Context(), env, files, "win32", stub));
  }
  // Registers the three getprop answers for one serial; a value of "!" makes that query exit 1,
  // and any other value is printed with a CRLF line end.
  void Device(const std::string& serial, const std::string& model, const std::string& release,
              const std::string& sdk) {
    for (auto [prop, value] : {std::pair{"ro\\.product\\.model", model}, {"ro\\.build\\.version\\.release", release},
                               {"ro\\.build\\.version\\.sdk", sdk}}) {
      auto& e = stub.Register(kADB + "-s " + serial + " shell getprop " + prop + "$");
      if (value == "!") e.Exits(1);
      else e.Prints(value + "\r\n");
    }
  }
  // Declared before stub, so proc is constructed first and stub's initializer can take its
  // context.
  support::InProcess proc;
  support::FakeFiles files;
  support::RunnerStub stub{proc.Context()};
  std::optional<executil::Host> host;
};

// Only lines in state device count, so ZX1 (unauthorized) and 0A (offline) drop out, leaving two
// devices plus two AVDs. The result keeps adb's order, then the AVD order, and the blank and
// CRLF-ended lines of the AVD list are skipped.
TEST(Listing, DevicesEmulatorsAndAVDs) {
  Machine m;
  m.stub.Register(kADB + "devices$").Prints(
      "List of devices attached\r\nemulator-5554\tdevice\r\nR58N12\tdevice\r\nZX1\tunauthorized\r\n0A\toffline\r\n\r\n");
  m.Device("emulator-5554", "sdk_gphone64_x86_64", "15", "35");
  m.Device("R58N12", "", "", "33");  // no model, no release
  m.stub.Register(kEmulator + "-list-avds$").Prints("\nPixel_8\r\nplatform_api_35_pixel8\n\n");
  auto got = listAndroid(*m.host);
  ASSERT_EQ(got.size(), 4u);
  // Compares every field that the expected values give positionally: Kind, Platform, ID, Name,
  // OSVersion, APILevel, ModelKey.
  auto same = [](const Device& d, const Device& w) {
    return d.Kind == w.Kind && d.Platform == w.Platform && d.ID == w.ID && d.Name == w.Name &&
           d.OSVersion == w.OSVersion && d.APILevel == w.APILevel && d.ModelKey == w.ModelKey;
  };
  // ModelKey is the name lower-cased with non-alphanumerics removed: "sdk_gphone64_x86_64" becomes
  // "sdkgphone64x8664".
  EXPECT_TRUE(same(got[0], {"emulator", "android", "emulator-5554", "sdk_gphone64_x86_64", "15", "35", "sdkgphone64x8664"}));
  // R58N12 had no model and no release, so Name falls back to the serial and OSVersion to the API
  // level 33.
  EXPECT_TRUE(same(got[1], {"device", "android", "R58N12", "R58N12", "33", "33", "r58n12"}));
  EXPECT_TRUE(same(got[2], {"avd", "android", "Pixel_8", "Pixel_8", "", "", "pixel8"}));
  EXPECT_TRUE(same(got[3], {"avd", "android", "platform_api_35_pixel8", "platform_api_35_pixel8", "", "", "platformapi35pixel8"}));
}

// The devices are asked side by side: every device's first query is waiting before any
// answers, each device's own three queries keep their order, and the printed order stays.
TEST(Listing, DevicesAskedSideBySide) {
  Machine m;
  // Listed out of alphabetical order, so the check below shows that the output follows adb's
  // printed order.
  const std::vector<std::string> serials = {"R4", "R3", "R2", "R1"};
  std::string listing = "List of devices attached\n";
  for (const auto& s : serials) listing += s + "\tdevice\n";
  m.stub.Register(kADB + "devices$").Prints(listing);
  std::mutex mu;
  std::condition_variable cv;
  std::size_t waiting = 0;
  bool together = true;
  for (const auto& serial : serials) {
    m.stub.Register(kADB + "-s " + serial + " shell getprop ro\\.product\\.model$")
        .Prints("model " + serial + "\n")
        .Inspect([&](const executil::Command&) {
          std::unique_lock lock(mu);
          ++waiting;
          cv.notify_all();
          if (!cv.wait_for(lock, std::chrono::seconds(10), [&] { return waiting == serials.size(); })) together = false;
        });
    m.stub.Register(kADB + "-s " + serial + " shell getprop ro\\.build\\.version\\.release$").Prints("14\n");
    m.stub.Register(kADB + "-s " + serial + " shell getprop ro\\.build\\.version\\.sdk$").Prints("34\n");
  }
  // No output, so there are no AVDs and the result holds only the four devices.
  m.stub.Register(kEmulator + "-list-avds$");
  auto got = listAndroid(*m.host);
  EXPECT_TRUE(together) << "the devices were asked one after another";
  ASSERT_EQ(got.size(), serials.size());
  for (std::size_t i = 0; i < serials.size(); ++i) {
    EXPECT_EQ(got[i].ID, serials[i]);
    EXPECT_EQ(got[i].Name, "model " + serials[i]);
  }
  for (const auto& serial : serials) {
    std::vector<std::string> props;
    for (const auto& c : m.stub.Calls()) {
      // A getprop call has five arguments (-s, serial, shell, getprop, property), so index 1 picks
      // the device and index 4 the unescaped property name.
      if (c.args.size() == 5 && c.args[1] == serial) props.push_back(c.args[4]);
    }
    EXPECT_EQ(props, (std::vector<std::string>{"ro.product.model", "ro.build.version.release", "ro.build.version.sdk"}))
        << serial;
  }
}

TEST(Listing, WithoutSDKOrTools) {
  // No SDK: the names go through PATH; neither program there means no devices, no failure.
  Machine bare(false);
  EXPECT_TRUE(listAndroid(*bare.host).empty());
  Machine onPath(false);
  onPath.files.File("C:\\tools\\adb.exe").File("C:\\tools\\emulator.exe");
  // adb failing with an error message still yields the AVD list, not a failure.
  onPath.stub.Register(R"(^C:\\tools\\adb\.exe devices$)").Exits(1).PrintsErr("cannot connect to daemon\n");
  onPath.stub.Register(R"(^C:\\tools\\emulator\.exe -list-avds$)").Prints("Pixel_8\n");
  auto got = listAndroid(*onPath.host);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].ID, "Pixel_8");
}

// The expected order puts the iOS device first, then the Android device, iOS simulator, Android
// emulator and AVD, and the tv kind last.
TEST(Listing, OrderAndOSDisplay) {
  std::vector<Device> list = {
      {"avd", "android", "b", "beta", "", "", "beta"},
      {"emulator", "android", "e", "Alpha", "14", "34", "alpha"},
      {"tv", "android", "t", "aaa", "", "", ""},
      {"device", "android", "d", "zed", "Android 13", "33", ""},
      {"simulator", "ios", "s", "iPhone", "", "", ""},
      {"device", "ios", "i", "iPad", "", "", ""},
  };
  sortDevices(list);
  std::vector<std::string> ids;
  for (const auto& d : list) ids.push_back(d.ID);
  EXPECT_EQ(ids, (std::vector<std::string>{"i", "d", "s", "e", "b", "t"}));
  // After sorting, index 1 is d, 3 is e and 4 is the AVD b: a value already naming Android stays
  // as it is, a bare release gets "Android " in front, and an empty one shows just "Android".
  EXPECT_EQ(formatOSDisplay(list[1]), "Android 13");
  EXPECT_EQ(formatOSDisplay(list[3]), "Android 14");
  EXPECT_EQ(formatOSDisplay(list[4]), "Android");
  // Surrounding spaces are trimmed, and an upper-case ANDROID prefix is also left alone.
  EXPECT_EQ(formatOSDisplay({"device", "android", "x", "x", " ANDROID-15 ", "", ""}), "ANDROID-15");
  EXPECT_EQ(truncate("abcdefgh", 8), "abcdefgh");
  // Over the limit of 8, the text keeps 5 characters and ends in "..." to stay 8 long.
  EXPECT_EQ(truncate("abcdefghi", 8), "abcde...");
}

// One running emulator of the AVD Pixel_8 and nothing else.
void OneEmulator(Machine& m) {
  m.stub.Register(kADB + "devices$").Prints("List of devices attached\nemulator-5554\tdevice\n\n");
  m.Device("emulator-5554", "sdk_gphone64_x86_64", "15", "35");
  m.stub.Register(kEmulator + "-list-avds$").Prints("Pixel_8\n");
}

// For all, the four sections come in a fixed order with (none) for an empty one; the AVD row comes
// before the running emulator, and nothing is written to standard error.
TEST(List, GroupedSections) {
  Machine m;
  OneEmulator(m);
  auto& proc = m.proc;
  Result<std::string> got;
  // Run captures what the call writes to the process streams; err is checked below.
  auto run = proc.Run([&] { got = List(*m.host, "all", false); });
  ASSERT_TRUE(got) << got.error().Message();
  EXPECT_EQ(*got,
            "Real iOS Devices:\n(none)\n\nReal Android Devices:\n(none)\n\niOS Simulators:\n(none)\n\n"
            "Android Emulators:\n"
            "  Pixel_8                                Pixel_8                      Android      pixel8\n"
            "  emulator-5554                          sdk_gphone64_x86_64          Android 15   sdkgphone64x8664\n");
  EXPECT_EQ(run.err, "");
}

TEST(List, PlatformsAndRefusal) {
  Machine m;
  auto& proc = m.proc;
  Result<std::string> got;
  auto run = proc.Run([&] { got = List(*m.host, "ios", false); });
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, "Real iOS Devices:\n(none)\n\niOS Simulators:\n(none)\n");
  // Asking for ios explicitly on this win32 host gives empty sections and a warning, which the all
  // listing did not print.
  EXPECT_EQ(run.err, "\u26A0\uFE0F iOS devices are only available on macOS.\n");

  // Platform names are matched as written: Android with a capital is refused.
  auto bad = List(*m.host, "Android", false);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().Message(), "unknown platform \"Android\" (use ios, android, or all)");

  Machine a;
  a.stub.Register(kADB + "devices$").Prints("List of devices attached\nR1\tdevice\n");
  // The model keeps <, > and & in the text table but loses them in the key pixel8promore.
  a.Device("R1", "Pixel 8 <Pro> & more", "14", "34");
  // emulator -list-avds failing leaves the emulator section empty instead of failing the listing.
  a.stub.Register(kEmulator + "-list-avds$").Exits(1);
  EXPECT_EQ(List(*a.host, "android", false).value_or(""),
            "Real Android Devices:\n"
            "  R1                                     Pixel 8 <Pro> & more         Android 14   pixel8promore\n"
            "\nAndroid Emulators:\n(none)\n");
}

TEST(List, JSON) {
  Machine none;
  none.stub.Register(kADB + "devices$").Prints("List of devices attached\n\n");
  none.stub.Register(kEmulator + "-list-avds$");
  // With nothing found, the JSON output is null, not an empty array.
  EXPECT_EQ(List(*none.host, "all", true).value_or(""), "null\n");

  Machine m;
  OneEmulator(m);
  // apiLevel is left out where it is empty, as for the AVD, while osVersion is written even when
  // empty.
  EXPECT_EQ(List(*m.host, "android", true).value_or(""),
            "[\n"
            "  {\n    \"kind\": \"avd\",\n    \"platform\": \"android\",\n    \"id\": \"Pixel_8\",\n"
            "    \"name\": \"Pixel_8\",\n    \"osVersion\": \"\",\n    \"modelKey\": \"pixel8\"\n  },\n"
            "  {\n    \"kind\": \"emulator\",\n    \"platform\": \"android\",\n    \"id\": \"emulator-5554\",\n"
            "    \"name\": \"sdk_gphone64_x86_64\",\n    \"osVersion\": \"15\",\n    \"apiLevel\": \"35\",\n"
            "    \"modelKey\": \"sdkgphone64x8664\"\n  }\n"
            "]\n");
  EXPECT_EQ(devicesJSON({{"device", "android", "<&>", "n", "", "", ""}}).find("\\u003c\\u0026\\u003e") != std::string::npos, true);
}

TEST(RunTarget, FiltersAndRefusals) {
  auto ids = [](const std::vector<Device>& list) {
    std::vector<std::string> out;
    for (const auto& d : list) out.push_back(d.ID);
    return out;
  };
  // Both separators are tried, underscore and hyphen. The device target keeps only real devices;
  // the emulator target keeps the running emulator first, then the AVD.
  for (const char* target : {"android_device", "android-emulator"}) {
    Machine m;
    m.stub.Register(kADB + "devices$").Prints("List of devices attached\nemulator-5554\tdevice\nR1\tdevice\n");
    m.Device("emulator-5554", "gphone", "15", "35");
    m.Device("R1", "zeta", "14", "34");
    m.stub.Register(kEmulator + "-list-avds$").Prints("Pixel_8\n");
    auto got = ListForRunTarget(*m.host, target);
    ASSERT_TRUE(got) << target;
    if (std::string(target) == "android_device") {
      EXPECT_EQ(ids(*got), (std::vector<std::string>{"R1"}));
    } else {
      EXPECT_EQ(ids(*got), (std::vector<std::string>{"emulator-5554", "Pixel_8"}));
    }
  }
  Machine m;
  EXPECT_EQ(ListForRunTarget(*m.host, "ios-simulator").error().Message(), "iOS simulators are only available on macOS");
  // iOS_Device in mixed case still reaches the iOS refusal, not the unknown-target one.
  EXPECT_EQ(ListForRunTarget(*m.host, "iOS_Device").error().Message(), "iOS devices are only available on macOS");
  EXPECT_EQ(ListForRunTarget(*m.host, "Chrome").error().Message(), "unknown device target \"Chrome\"");
}

TEST(RunTarget, Table) {
  // No devices give an empty string, not a header alone.
  EXPECT_EQ(FormatDeviceTable({}), "");
  const std::string id45(45, 'x');
  // Columns are 40, 30 and 14 wide. The 45-character ID is cut to 37 characters plus "...", and
  // the 36-character name to 27 plus "..."; the last row has no line end.
  EXPECT_EQ(FormatDeviceTable({{"device", "android", id45, "A very long model name of thirty-one", "13", "33", "m"},
                               {"avd", "android", "Pixel_8", "Pixel_8", "", "", "pixel8"}}),
            Sprintf("%-40s %-30s %-14s %s\n", "ID", "NAME", "OS", "MODEL") + std::string(37, 'x') +
                "... A very long model name of t... Android 13     m\n"
                "Pixel_8                                  Pixel_8                        Android        pixel8");
}

}  // namespace
}  // namespace vel::devices
