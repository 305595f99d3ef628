/*
 * Exercises the iOS simulator code (key matching, scoring, choosing a UDID, creating, booting and
 * preparing) against a host whose xcrun is a stub that answers registered command patterns with
 * canned JSON, exit codes and standard error. Each case builds a fresh Simulators and registers
 * the xcrun subcommands the code will issue. It then checks the returned UDID or error text and,
 * for calls wrapped in proc.Run, the info and warning lines written to standard error. When one
 * pattern is registered twice, the tests expect the later registration to answer the later call.
 */
#include <gtest/gtest.h>

#include "fixture.h"

namespace vel::mobile {
namespace {

using testing::kInfo;
using testing::kWarn;

// Anchored on the path that PATH C:\Xcode and PATHEXT .EXE resolve "xcrun" to, and ends with a
// space so each pattern appends the subcommand.
const std::string kXcrun = R"(^C:\\Xcode\\xcrun\.exe simctl )";

// A machine with a stand-in xcrun on PATH; the stub answers it. The host and
// the stub write to proc's streams.
struct Simulators {
  Simulators() {
    // The file must exist in the fake tree, or the lookup of xcrun on PATH fails as in the last
    // preparation test.
    files.File("C:\\Xcode\\xcrun.exe");
    // Only PATH and PATHEXT are set, so any other tool is found only if a test adds its file under
    // C:\Xcode.
    host.emplace(support::HostOver(proc.Context(), {{"PATH", "C:\\Xcode"}, {"PATHEXT", ".EXE"}}, files, "win32", stub));
  }
  void Available(const std::string& devices) {
    // Wraps runtime-to-array fragments in the object the availability listing returns; an empty
    // argument yields an empty devices object.
    stub.Register(kXcrun + "list devices available -j$").Prints(R"({"devices": {)" + devices + "}}");
  }
  void Runtimes(const std::string& runtimes) {
    // Wraps entry fragments in the runtimes array; an empty argument gives an empty list, which
    // the creation path treats as no runtime installed.
    stub.Register(kXcrun + "list runtimes -j$").Prints(R"({"runtimes": [)" + runtimes + "]}");
  }
  support::InProcess proc;
  support::FakeFiles files;
  support::RunnerStub stub{proc.Context()};
  std::optional<executil::Host> host;
};

std::string Device(const std::string& name, const std::string& udid, bool available = true,
                   const std::string& type = "") {
  // %q quotes a string and %t prints a bool. The state is fixed at Shutdown, and the type is empty
  // unless given.
  return Sprintf(R"({"name": %q, "udid": %q, "isAvailable": %t, "deviceTypeIdentifier": %q, "state": "Shutdown"})",
                 name, udid, available, type);
}

// kIOS18 yields digits "18" and adds 180 to a device score, while kIOS17 adds 170, as the Scores
// cases show.
const std::string kIOS17 = "com.apple.CoreSimulator.SimRuntime.iOS-17-5";
const std::string kIOS18 = "com.apple.CoreSimulator.SimRuntime.iOS-18-2";
// Devices under this runtime are never chosen: "Apple Watch" finds no match and the watch-list
// iPhone is passed over.
const std::string kWatch = "com.apple.CoreSimulator.SimRuntime.watchOS-11-0";

// A shorter model does not match a longer variant key (pro, plus, mini), while a trailing "e", a
// generation suffix or a "vel: " prefix still matches. An empty model matches any key.
TEST(SimulatorKeys, ModelTest) {
  struct Case {
    const char *m, *k;
    bool want;
  };
  const Case cases[] = {
      {"iphone16", "iphone16", true},        {"iphone16", "iphone16e", true},
      {"iphone16", "iphone16pro", false},    {"iphone16", "iphone16plus", false},
      {"iphone16pro", "iphone16promax", false}, {"iphone16promax", "iphone16promax", true},
      {"", "anything", true},                {"iphone15", "iphone16", false},
      {"iphone16", "vel: iphone16", true},   {"ipad", "ipadmini", false},
      {"ipadmini", "ipadmini6thgeneration", true},
  };
  for (const auto& c : cases) EXPECT_EQ(iosModelMatchesKey(c.m, c.k), c.want) << c.m << " in " << c.k;
  // A hyphenated identifier stops at "18", while the dotted name keeps both parts ("175"), and
  // text without digits gives an empty string.
  EXPECT_EQ(iosRuntimeDigits(kIOS18), "18");
  EXPECT_EQ(iosRuntimeDigits("iOS 17.5"), "175");
  EXPECT_EQ(iosRuntimeDigits("none"), "");
}

TEST(SimulatorKeys, Scores) {
  iosSimulatorDevice plain{"iPhone 16", "A", true, "com.apple.CoreSimulator.SimDeviceType.iPhone-16"};
  // The "VEL: " name prefix is what earns the extra 30 in the cases that use this device.
  iosSimulatorDevice ours{"VEL: iPhone 16 Pro", "B", true, "com.apple.CoreSimulator.SimDeviceType.iPhone-16-Pro"};
  struct Case {
    const char *os, *model;
    const iosSimulatorDevice* d;
    std::string runtime;
    int want;
  };
  const Case cases[] = {
      {"", "iphone16", &plain, kIOS18, 200 + 180},
      {"", "iphone16", &plain, kIOS17, 200 + 170},
      {"18", "", &plain, kIOS18, 80 + 180},
      {"", "iphone16pro", &ours, kIOS18, 110 + 30 + 180},
      {"", "iphonesimdevicetype", &plain, kIOS18, 180},  // no match: the caller never scores it
      {"", "devicetypeiphone16pro", &ours, kIOS18, 60 + 30 + 180},
      {"", "", &plain, "no number", 0},
  };
  for (const auto& c : cases) {
    // Both keys are normalized first, so a case may pass either a normalized or a raw string, as
    // the table does.
    EXPECT_EQ(iosSimulatorMatchScore(NormKey(c.os), NormKey(c.model), *c.d, c.runtime), c.want)
        << c.os << "|" << c.model << " " << c.d->Name << " " << c.runtime;
  }
  // Requested "18" against 18.2 gives 100 + 80 + 182. With no os a 17.0.1 version scores 0, and a
  // non-matching "17" against 18.0 scores only 180.
  EXPECT_EQ(iosRuntimePickScore("18", {"iOS 18.2", "x", "18.2", true}), 100 + 80 + 182);
  EXPECT_EQ(iosRuntimePickScore("", {"iOS 17.0.1", "x", "17.0.1", true}), 0);
  EXPECT_EQ(iosRuntimePickScore("17", {"iOS 18.0", "x", "18.0", true}), 180);
  // The pro type earns 100 + 20 + 5, the iPad Air type 100 + 20, and an empty model only 5.
  EXPECT_EQ(iosDeviceTypePickScore("iphone16pro", "iPhone 16 Pro", "com.apple.CoreSimulator.SimDeviceType.iPhone-16-Pro"),
            100 + 20 + 5);
  EXPECT_EQ(iosDeviceTypePickScore("ipad", "iPad Air", "ipad-air"), 100 + 20);
  EXPECT_EQ(iosDeviceTypePickScore("", "iPhone SE", "se"), 5);
}

TEST(SimulatorMatch, Table) {
  // Two devices under 17.5, six under 18.2 (one unavailable, one whose UDID is a single space) and
  // a watch runtime, shared by every case below.
  const std::string devices =
      Sprintf("%q: [%s, %s], %q: [%s, %s, %s, %s, %s, %s], %q: [%s]", kIOS17,
              Device("iPhone 15", "U15"), Device("iPhone 16", "U16-17"), kIOS18, Device("iPhone 16 Pro", "U16P"),
              Device("iPhone 16 Plus", "U16PL"), Device("iPhone 16", "U16-18"), Device("iPhone 16 Pro Max", "U16PM"),
              Device("iPhone 16e", "U16E", false), Device("iPhone 16", " "), kWatch, Device("Apple Watch", "W"));
  struct Case {
    const char *os, *model, *want, *error;
  };
  // An os with no runtime, or a model found only under the watch runtime, gives the error, which
  // repeats each given flag with the model normalized.
  const Case cases[] = {
      {"", "iphone16", "U16-18", ""},
      {"", "iPhone 16 Pro Max", "U16PM", ""},
      {"17", "iphone16", "U16-17", ""},
      {"17", "", "U15", ""},  // equal scores: by name within the runtime
      {"", "", "U16-18", ""},  // no os: 18.2 above 17.5, then by name
      {"19", "iphone16", "", "no matching iOS simulator found (--os 19) (--model iphone16); run `vel devices list --platform ios` to see available devices"},
      {"", "Apple Watch", "", "no matching iOS simulator found (--model applewatch); run `vel devices list --platform ios` to see available devices"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.os) + "|" + c.model);
    // A fresh fixture per case keeps each case's stub registrations apart.
    Simulators s;
    s.Available(devices);
    testing::ExpectOutcome(matchIOSSimulatorUDID(*s.host, c.os, c.model), std::string(c.want), c.error);
  }
}

TEST(SimulatorMatch, NewerRuntimeAndOwnSimulatorsWin) {
  {
    Simulators s;
    // The same name under both runtimes: the one under 18.2 must win.
    s.Available(Sprintf("%q: [%s], %q: [%s]", kIOS17, Device("iPhone 16", "OLD"), kIOS18, Device("iPhone 16", "NEW")));
    EXPECT_EQ(matchIOSSimulatorUDID(*s.host, "", "iphone16").value_or(""), "NEW");
  }
  Simulators s;
  s.Available(Sprintf("%q: [%s, %s]", kIOS18, Device("iPhone 16 Pro", "THEIRS"), Device("VEL: iPhone 16 Pro", "OURS")));
  // "16 Pro" matches both names. The prefixed one must win through its extra score, and value_or
  // turns a failure into a visible mismatch.
  EXPECT_EQ(matchIOSSimulatorUDID(*s.host, "", "16 Pro").value_or(""), "OURS");
}

TEST(SimulatorMatch, ListFailures) {
  Simulators s;
  // A failing listing must surface its exit status and standard error verbatim after the "could
  // not list iOS simulators" prefix.
  s.stub.Register(kXcrun + "list devices available -j$").Exits(72).PrintsErr("xcrun: error: unable to find utility \"simctl\"\n");
  EXPECT_EQ(matchIOSSimulatorUDID(*s.host, "", "").error().Message(),
            "could not list iOS simulators: exit status 72: xcrun: error: unable to find utility \"simctl\"\n");
  // Registered after the failing answer: devices given as an array instead of an object must give
  // a parse error, checked by substring only.
  s.stub.Register(kXcrun + "list devices available -j$").Prints("{\"devices\": []}");
  auto bad = findAvailableSimulatorUDID(*s.host);
  ASSERT_FALSE(bad);
  EXPECT_NE(bad.error().Message().find("holds a list where an object"), std::string::npos) << bad.error().Message();
}

// Nothing available matches os 17 with iPhone 15, so a simulator is created. The best available
// iOS runtime with digits 17 is chosen, then the best device type.
TEST(SimulatorCreate, BestTypeUnderBestRuntime) {
  Simulators s;
  const std::string runtimes = Sprintf(
      R"({"name": "iOS 17.5", "identifier": " %s ", "version": "17.5", "isAvailable": true},)"
      R"({"name": "iOS 18.2", "identifier": "%s", "version": "18.2", "isAvailable": true},)"
      R"({"name": "iOS 17.0", "identifier": "x", "version": "17.0", "isAvailable": false},)"
      R"({"name": "watchOS 11.0", "identifier": "%s", "version": "11.0", "isAvailable": true})",
      kIOS17, kIOS18, kWatch);
  s.Available(Sprintf("%q: [%s]", kIOS18, Device("iPhone 16", "U16")));
  s.Runtimes(runtimes);  // the runtime check before creating
  // The iPhone 15 Pro type has an empty identifier, and the create pattern expects the plain
  // iPhone 15 type.
  s.stub.Register(kXcrun + "list devicetypes -j$").Prints(R"js({"devicetypes": [
      {"name": "iPad mini (A17 Pro)", "identifier": "com.apple.CoreSimulator.SimDeviceType.iPad-mini-A17-Pro"},
      {"name": "iPhone 15 Pro", "identifier": ""},
      {"name": "iPhone 15", "identifier": "com.apple.CoreSimulator.SimDeviceType.iPhone-15"},
      {"name": "iPhone 15 Plus", "identifier": "com.apple.CoreSimulator.SimDeviceType.iPhone-15-Plus"}]})js");
  // Answers the second runtimes listing made during creation.
  s.Runtimes(runtimes);
  // Name, escaped type identifier and runtime in that order. The printed UDID's newline must be
  // dropped in the result.
  s.stub.Register(kXcrun + "create VEL: iPhone 15 com\\.apple\\.CoreSimulator\\.SimDeviceType\\.iPhone-15 " + kIOS17 + "$")
      .Prints("5A0F-NEW\n");
  auto& proc = s.proc;
  Result<std::string> got;
  // Run captures what the code writes to the host's console, so run.err holds the info lines.
  auto run = proc.Run([&] { got = ensureIOSSimulatorUDID(*s.host, "17", "iPhone 15"); });
  ASSERT_TRUE(got) << got.error().Message();
  EXPECT_EQ(*got, "5A0F-NEW");
  EXPECT_EQ(run.err, kInfo + "No matching iOS simulator found; creating one (17, iPhone 15)...\n" + kInfo +
                         "Creating iOS simulator \"VEL: iPhone 15\"...\n" + kInfo +
                         "Created iOS simulator \"VEL: iPhone 15\" (5A0F-NEW)\n");
}

TEST(SimulatorCreate, RuntimeDownloadAndRefusals) {
  {
    // Neither os nor model: the match error, nothing created.
    Simulators s;
    // With no os and no model the match error, without flag parts, is returned and no runtimes are
    // ever listed.
    s.Available("");
    auto got = ensureIOSSimulatorUDID(*s.host, "", "");
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().Message(),
              "no matching iOS simulator found; run `vel devices list --platform ios` to see available devices");
  }
  {
    Simulators s;
    // Adding the file lets xcodebuild resolve on PATH. An empty runtime list then triggers the
    // download, whose exit status and standard error end up in the error.
    s.files.File("C:\\Xcode\\xcodebuild.exe");
    s.Runtimes("");
    s.stub.Register(R"(^C:\\Xcode\\xcodebuild\.exe -downloadPlatform iOS$)").Exits(70).PrintsErr("no network\n");
    auto& proc = s.proc;
    Result<std::string> got;
    auto run = proc.Run([&] { got = createIOSSimulatorForOSModel(*s.host, "", "iphone"); });
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().Message(),
              "no iOS simulator runtime available (xcodebuild -downloadPlatform iOS failed: exit status 70: no network\n)");
    EXPECT_EQ(run.err, kInfo + "No iOS simulator runtime installed; downloading via xcodebuild -downloadPlatform iOS...\n");
  }
  {
    Simulators s;
    s.files.File("C:\\Xcode\\xcodebuild.exe");
    s.Runtimes("");
    // The download succeeds here, and the second runtimes answer then provides a runtime, logged
    // as "runtime ready".
    s.stub.Register(R"(^C:\\Xcode\\xcodebuild\.exe -downloadPlatform iOS$)");
    s.Runtimes(R"({"name": "iOS 18.2", "identifier": "rt", "version": "18.2", "isAvailable": true})");
    // Only an iPad type is offered, so "iPhone", normalized to "iphone", finds no device type.
    s.stub.Register(kXcrun + "list devicetypes -j$").Prints(R"({"devicetypes": [{"name": "iPad Air", "identifier": "ipad-air"}]})");
    s.Runtimes(R"({"name": "iOS 18.2", "identifier": "rt", "version": "18.2", "isAvailable": true})");
    auto& proc = s.proc;
    Result<std::string> got;
    auto run = proc.Run([&] { got = createIOSSimulatorForOSModel(*s.host, "", "iPhone"); });
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().Message(), "no matching iOS device type for --model iphone");
    EXPECT_NE(run.err.find(kInfo + "iOS simulator runtime ready\n"), std::string::npos);
  }
}

TEST(SimulatorBoot, BootedStateAndSimulatorApp) {
  {
    Simulators s;
    // U1 is missing from the booted list, so a boot is issued.
    s.stub.Register(kXcrun + "list devices booted -j$").Prints(R"({"devices": {"x": []}})");
    // Exit 149 with this "current state: Booted" text must count as success, and the test expects
    // success even though bootstatus exits 1.
    s.stub.Register(kXcrun + "boot U1$").Exits(149).PrintsErr("Unable to boot device in current state: Booted\n");
    s.stub.Register(kXcrun + "bootstatus U1 -b$").Exits(1);
    auto& proc = s.proc;
    Result<void> got;
    auto run = proc.Run([&] { got = bootIOSSimulator(*s.host, "U1"); });
    ASSERT_TRUE(got) << got.error().Message();
    // Without xcode-select, open and defaults only the warning shows.
    EXPECT_EQ(run.err, kInfo + "Booting iOS simulator...\n" + kInfo + "iOS simulator is ready\n" + kWarn +
                           "could not open Simulator.app (tried Xcode developer path and -a Simulator): exec: "
                           "\"open\": executable file not found in %PATH%\n");
  }
  {
    Simulators s;
    // xcode-select, open and defaults all resolve here, and the developer path it prints locates
    // Simulator.app.
    s.files.File("C:\\Xcode\\xcode-select.exe").File("C:\\Xcode\\open.exe").File("C:\\Xcode\\defaults.exe");
    s.files.Dir("C:\\Dev\\Applications\\Simulator.app");
    s.stub.Register(kXcrun + "list devices booted -j$").Prints(Sprintf(R"({"devices": {%q: [%s]}})", kIOS18, Device("iPhone 16", "U1")));
    s.stub.Register(R"(^C:\\Xcode\\xcode-select\.exe -p$)").Prints("C:\\Dev\n");
    // The app path joins the printed path with forward slashes, as the pattern expects.
    s.stub.Register(R"(^C:\\Xcode\\open\.exe C:\\Dev/Applications/Simulator\.app$)");
    s.stub.Register(R"(^C:\\Xcode\\defaults\.exe write com\.apple\.iphonesimulator CurrentDeviceUDID U1$)");
    auto& proc = s.proc;
    Result<void> got;
    auto run = proc.Run([&] { got = bootIOSSimulator(*s.host, "U1"); });
    ASSERT_TRUE(got) << got.error().Message();
    // U1 is already booted, so only the "already running" line is printed and no boot or
    // bootstatus is registered.
    EXPECT_EQ(run.err, kInfo + "iOS simulator already running\n");
  }
  Simulators s;
  s.stub.Register(kXcrun + "list devices booted -j$").Prints("{}");
  // Any other boot failure is returned as "exit status N:" followed by standard error.
  s.stub.Register(kXcrun + "boot U1$").Exits(164).PrintsErr("Invalid device: U1\n");
  EXPECT_EQ(bootIOSSimulator(*s.host, "U1").error().Message(), "exit status 164: Invalid device: U1\n");
}

TEST(SimulatorPrepare, KeysAndTheMissingXcrun) {
  {
    Simulators s;
    // The watch runtime device is passed over, and " U15 " must be trimmed, since only boot U15
    // and bootstatus U15 are registered.
    s.Available(Sprintf("%q: [%s], %q: [%s, %s]", kWatch, Device("iPhone in watch list", "NO"), kIOS17,
                        Device("iPad Air", "PAD"), Device("iPhone 15", " U15 ")));
    s.stub.Register(kXcrun + "list devices booted -j$").Prints("{}");
    s.stub.Register(kXcrun + "boot U15$");
    s.stub.Register(kXcrun + "bootstatus U15 -b$");
    Prep p(*s.host);
    auto& proc = s.proc;
    Result<std::string> got;
    // "ios" as the selector with target "ios-simulator", while the next case writes the target
    // with an underscore.
    proc.Run([&] { got = PrepareDevice(p, "", "ios-simulator", "ios"); });
    ASSERT_TRUE(got) << got.error().Message();
    EXPECT_EQ(*got, "U15");
  }
  {
    // A UDID is used as it stands.
    Simulators s;
    // Only the booted listing is registered, so a UDID selector must not need the availability
    // listing.
    s.stub.Register(kXcrun + "list devices booted -j$").Prints(Sprintf(R"({"devices": {%q: [%s]}})", kIOS18, Device("iPhone 16", "ABC")));
    Prep p(*s.host);
    auto& proc = s.proc;
    Result<std::string> got;
    proc.Run([&] { got = PrepareDevice(p, "", "ios_simulator", "ABC"); });
    EXPECT_EQ(got.value_or(""), "ABC");
  }
  // No Apple tools: the first xcrun run of the creation ends the preparation with its error.
  support::RunnerStub stub;
  support::FakeFiles files;
  support::InProcess proc;
  // No xcrun file and an empty stub: the match listing cannot run, yet creation still starts, as
  // the info line shows.
  auto h = support::HostOver(proc.Context(), {{"PATH", "C:\\Windows"}, {"PATHEXT", ".EXE"}}, files, "win32", stub);
  Prep p(h);
  Result<std::string> got;
  // "18|iphone16" is split into os 18 and model iphone16, as echoed in the info line.
  auto run = proc.Run([&] { got = PrepareDevice(p, "", "ios-simulator", "18|iphone16"); });
  ASSERT_FALSE(got);
  // On win32 the lookup error names %PATH%.
  EXPECT_EQ(got.error().Message(), "exec: \"xcrun\": executable file not found in %PATH%");
  EXPECT_EQ(run.err, kInfo + "No matching iOS simulator found; creating one (18, iphone16)...\n");
}

}  // namespace
}  // namespace vel::mobile
