// vel ports and vel devices list through the binary: a real git repository
// with its run-local configuration, and stand-ins for adb and the emulator
// first on PATH.
#include <gtest/gtest.h>

#include <string>

#include "executil/executil.h"
#include "support/support.h"

namespace vel {
namespace {

namespace fs = std::filesystem;
using support::RunResult;

// Fixture for tests that run the built binary: SetUp skips every test when support::VelBinary() is
// empty, and each test gets its own TempHome `home`, which RunVel takes as the home of the run.
class Binary : public ::testing::Test {
 protected:
  void SetUp() override {
    // GTEST_SKIP returns only from this SetUp, so a derived SetUp that calls it goes on to its own
    // steps, and gtest then skips the test body.
    if (support::VelBinary().empty()) GTEST_SKIP() << "VEL_BINARY is not set";
  }
  support::TempHome home;
};

// Adds one git repository per test. Repo() may be called many times on the same `repo`, and each
// call rewrites the configuration for the next case.
class Ports : public Binary {
 protected:
  // A repository whose .velmora/run-local.json holds these ports.
  std::string Repo(const std::string& ports) {
    // git init -q on an existing repository reinitialises it without losing anything, so calling
    // Repo() once per table case is harmless. A failure here is only an EXPECT, so the
    // configuration file is still written.
    auto r = executil::SystemRunner().Capture("", "git", {"init", "-q", repo.Str()});
    EXPECT_TRUE(r) << r.error().Message();
    // `ports` is spliced in as the raw JSON value of "ports", so callers must pass valid JSON. For
    // example "{}" gives ..."techStack": "flutter", "ports": {}}.
    support::WriteFile(repo / ".velmora/run-local.json",
                       R"({"version": 1, "category": "apps", "techStack": "flutter", "ports": )" + ports + "}");
    return repo.Str();
  }
  support::TempDir repo{"vel-repo-"};
};

// Expected output worked through the first case. The named ports are printed as backendApi, web,
// homepage, which is not the order of the input. A base of 4000 reserves twelve ports, 4000–4011
// (+0..+11). The default stride 20 puts the next block at 4020, and the Metro pool defaults to
// +1..+4. In the second case, stride 40 moves the next block to 5040 and mobileSlots 1 shrinks the
// pool to 5001 alone. The device slots stay 0–2 in both cases.
TEST_F(Ports, ConfiguredPortsAndTheBlock) {
  struct Case {
    const char* name;
    std::string ports, want;
  };
  const Case cases[] = {
      {"all of them, defaults for stride and slots",
       R"({"web": 3000, "backendApi": 3001, "homepage": 1313, "appPortBase": 4000})",
       "backendApi: 3001\nweb: 3000\nhomepage: 1313\n"
       "appPortBase: 4000 (stride 20, reserved 4000\u20134011)\n"
       "  chrome: 4000 (+0)\n"
       "  ios-simulator: 4001 (+1)\n"
       "  android-emulator: 4002 (+2)\n"
       "  ios-device: 4003\u20134005 (+3..+5, slots 0\u20132)\n"
       "  android-device: 4006\u20134008 (+6..+8, slots 0\u20132)\n"
       "  mobile Metro pool: 4001\u20134004 (+1..+4)\n"
       "  macos: 4009 (+9)\n"
       "  windows: 4010 (+10)\n"
       "  linux: 4011 (+11)\n"
       "  next app block: 4020 (+20, stride)\n"},
      {"own stride, one Metro slot", R"({"appPortBase": 5000, "stride": 40, "mobileSlots": 1})",
       "appPortBase: 5000 (stride 40, reserved 5000\u20135011)\n"
       "  chrome: 5000 (+0)\n"
       "  ios-simulator: 5001 (+1)\n"
       "  android-emulator: 5002 (+2)\n"
       "  ios-device: 5003\u20135005 (+3..+5, slots 0\u20132)\n"
       "  android-device: 5006\u20135008 (+6..+8, slots 0\u20132)\n"
       "  mobile Metro pool: 5001 (+1..+1)\n"
       "  macos: 5009 (+9)\n"
       "  windows: 5010 (+10)\n"
       "  linux: 5011 (+11)\n"
       "  next app block: 5040 (+40, stride)\n"},
      {"nothing configured", "{}", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string dir = Repo(c.ports);
    // The extra positional words "ignored" and "args" must not change the exit status or the
    // output. The run has a 60-second limit and happens inside `dir`.
    RunResult r = support::RunVel({"ports", "ignored", "args"}, home, {}, {}, std::chrono::seconds(60), dir);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, c.want);
    // Even with "{}" the command succeeds silently: empty stdout and empty stderr.
    EXPECT_EQ(r.err, "");
  }
}

// Outside a git repository the tool exits with 2, and its message carries git's own failure (exit
// status 128). Only the prefix is compared because the rest is git's wording.
TEST_F(Ports, OutsideARepository) {
  support::TempDir plain;
  RunResult r = support::RunVel({"ports"}, home, {}, {}, std::chrono::seconds(60), plain.Str());
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(r.err.starts_with("\u274C not inside a git repository: exit status 128: ")) << r.err;
}

// PATH puts `bin` before /usr/bin:/bin, so the installed adb and emulator scripts hide any real
// ones. They answer from the scenario folder named by StandIns::kVariable.
class Devices : public Binary {
 protected:
  void SetUp() override {
    // Must come first so the skip for a missing binary happens before anything is installed into
    // `bin`.
    Binary::SetUp();
    tools.Install("adb", bin.Path());
    tools.Install("emulator", bin.Path());
  }
  RunResult Vel(const std::vector<std::string>& args) {
    return support::RunVel(args, home,
                           {{"PATH", bin.Str() + ":/usr/bin:/bin"}, {support::StandIns::kVariable, tools.Scenario().string()}});
  }
  support::StandIns tools;
  support::TempDir bin{"vel-bin-"};
};

// Scenario keys: adb/devices/<serial> gives the state, adb/props/<serial>/<prop> gives getprop
// answers, and emulator/avds lists the AVD names. The unauthorized R58N12 never appears in the
// output. modelKey is the name lowercased with the underscores dropped, e.g. sdk_gphone64_x86_64
// becomes sdkgphone64x8664.
TEST_F(Devices, GroupedListAndJSON) {
  tools.Set("adb/devices/emulator-5554", "device");
  tools.Set("adb/props/emulator-5554/ro.product.model", "sdk_gphone64_x86_64");
  tools.Set("adb/props/emulator-5554/ro.build.version.release", "15");
  tools.Set("adb/props/emulator-5554/ro.build.version.sdk", "35");
  tools.Set("adb/devices/R58N12", "unauthorized");
  tools.Set("emulator/avds", "Pixel_8\n");
  RunResult r = Vel({"devices", "list"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "Real iOS Devices:\n(none)\n\nReal Android Devices:\n(none)\n\niOS Simulators:\n(none)\n\n"
            "Android Emulators:\n"
            "  Pixel_8                                Pixel_8                      Android      pixel8\n"
            "  emulator-5554                          sdk_gphone64_x86_64          Android 15   sdkgphone64x8664\n");
  EXPECT_EQ(r.err, "");

  // In JSON the AVD has an empty osVersion and no apiLevel key. The running emulator takes
  // apiLevel "35" from ro.build.version.sdk and osVersion "15" from ro.build.version.release.
  r = Vel({"devices", "list", "--platform", "android", "--json"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "[\n  {\n    \"kind\": \"avd\",\n    \"platform\": \"android\",\n    \"id\": \"Pixel_8\",\n"
            "    \"name\": \"Pixel_8\",\n    \"osVersion\": \"\",\n    \"modelKey\": \"pixel8\"\n  },\n"
            "  {\n    \"kind\": \"emulator\",\n    \"platform\": \"android\",\n    \"id\": \"emulator-5554\",\n"
            "    \"name\": \"sdk_gphone64_x86_64\",\n    \"osVersion\": \"15\",\n    \"apiLevel\": \"35\",\n"
            "    \"modelKey\": \"sdkgphone64x8664\"\n  }\n]\n");
}

// On this host iOS is refused with a warning and empty groups, and neither adb nor emulator is
// called at all, so the call log stays empty.
TEST_F(Devices, PlatformsAndRefusals) {
  RunResult r = Vel({"devices", "list", "--platform", "ios"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "Real iOS Devices:\n(none)\n\niOS Simulators:\n(none)\n");
  EXPECT_EQ(r.err, "\u26A0\uFE0F iOS devices are only available on macOS.\n");
  EXPECT_EQ(tools.Calls(), "");

  r = Vel({"devices", "list", "--json"});
  EXPECT_EQ(r.status, 0) << r.err;
  // With no devices in the scenario, the JSON form prints null rather than an empty array.
  EXPECT_EQ(r.out, "null\n");

  // Platform names are case-sensitive: "Android" is refused with status 1. The usage text, which
  // contains "--platform string", follows the error.
  r = Vel({"devices", "list", "--platform", "Android"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(r.err.starts_with("Error: unknown platform \"Android\" (use ios, android, or all)\n")) << r.err;
  EXPECT_NE(r.err.find("--platform string"), std::string::npos) << r.err;

  // The bare group prints its help and exits 0.
  r = Vel({"devices"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("List mobile development devices"), std::string::npos) << r.out;
}

}  // namespace
}  // namespace vel
