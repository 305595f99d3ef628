// The positional arguments of a run, the long help and the env stage.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "config/runlocal.h"
#include "executil/host.h"
#include "runlocal/runlocal.h"
#include "support/support.h"

namespace vel::runlocal {
namespace {

// Builds a RunLocal with only the category and tech stack set; every other field keeps its
// default, so no mobile block exists unless a case adds one, as the listed config below does.
config::RunLocal Config(const std::string& category, const std::string& stack) {
  config::RunLocal c;
  c.category = category;
  c.techStack = stack;
  return c;
}

// No program is found: device lists come back empty.
struct NoTools {
  support::FakeFiles files{core::PathStyle::Unix};
  support::RunnerStub stub;
  // The empty PATH makes every program lookup fail, and the "linux" platform is why the iOS
  // simulator listing is refused with the macOS message.
  executil::Host host = support::HostOver(core::ProcessContext(), {{"PATH", ""}}, files, "linux", stub);
};

// Each row pairs a config and raw arguments with either the expected request fields or the exact
// error text.
TEST(ParseRunLocalArgs, Table) {
  // A UUID-shaped second argument after ios_simulator lands in DeviceID, while a plain name such
  // as "iPhone 16 Pro" lands in Model.
  const std::string uuid = "0A1B2C3D-4E5F-6789-ABCD-EF0123456789";
  config::RunLocal listed = Config("apps", "flutter");
  // The targets are listed in nonstandard spellings: the refusal message repeats them as written,
  // yet "chrome" and "ios-device" still match them through their aliases.
  listed.mobile = config::MobileConfig{.targets = {"Web", "ios_device"}};
  struct Case {
    const char* name;
    config::RunLocal config;
    std::vector<std::string> args;
    RunRequest want;
    std::string error;  // empty: success
  } cases[] = {
      {"app without arguments", Config("apps", "flutter"), {}, {}},
      {"native android default", Config("apps", "native-android"), {}, {.Target = "android-emulator"}},
      {"native ios default", Config("apps", "native-ios"), {}, {.Target = "ios-simulator"}},
      {"web repository without arguments", Config("web", "nextjs"), {}, {}},
      {"web repository with a target", Config("web", "nextjs"), {" chrome"}, {},
       "run target \" chrome\" is only available for app repositories; use vel run-local without arguments"},
      {"three arguments", Config("web", "nextjs"), {"a", "b", "c"}, {},
       "too many arguments (expected at most 2 positional args)"},
      {"iPhone", Config("apps", "flutter"), {" iPhone "}, {},
       "\"iPhone\" is not a valid run target; use ios-simulator <device> or ios-device <device-id>"},
      {"ios", Config("apps", "flutter"), {"IOS", "x"}, {},
       "\"IOS\" is not a valid run target; use ios-simulator <device> or ios-device <device-id>"},
      {"unknown", Config("apps", "flutter"), {" Tablet"}, {}, "unknown run target \"Tablet\""},
      {"web alias", Config("apps", "flutter"), {"web"}, {.Target = "chrome"}},
      {"desktop", Config("apps", "flutter"), {"MacOS"}, {.Target = "macos"}},
      {"simulator preset", Config("apps", "flutter"), {"ios-simulator", " 18 | iPhone 16 Pro "},
       {.Target = "ios-simulator", .OS = "18", .Model = "iPhone 16 Pro"}},
      {"simulator uuid", Config("apps", "flutter"), {"ios_simulator", uuid}, {.Target = "ios-simulator", .DeviceID = uuid}},
      {"simulator name", Config("apps", "flutter"), {"ios-simulator", "iPhone 16 Pro"},
       {.Target = "ios-simulator", .Model = "iPhone 16 Pro"}},
      {"emulator serial", Config("apps", "flutter"), {"android", "emulator-5556"},
       {.Target = "android-emulator", .DeviceID = "emulator-5556"}},
      {"emulator preset", Config("apps", "flutter"), {"android", "35|pixel8"},
       {.Target = "android-emulator", .OS = "35", .Model = "pixel8"}},
      {"emulator name", Config("apps", "flutter"), {"android-emulator", "Pixel_8_API_35"},
       {.Target = "android-emulator", .Model = "Pixel_8_API_35"}},
      {"physical device", Config("apps", "flutter"), {"android_device", " R58M12 "},
       {.Target = "android-device", .DeviceID = "R58M12"}},
      {"device for chrome", Config("apps", "flutter"), {"chrome", "x"}, {}, "chrome does not accept a device argument"},
      {"blank device", Config("apps", "flutter"), {"android-device", "   "}, {},
       "device id is required for android-device"},
      {"blank device before the target check", Config("apps", "native-ios"), {"android-device", " "}, {},
       "device id is required for android-device"},
      {"native ios refuses android", Config("apps", "native-ios"), {"android-emulator", "Pixel"}, {},
       "run target \"android-emulator\" is not available for this repository (available: ios-simulator, ios-device)"},
      {"native android refuses chrome", Config("apps", "native-android"), {"chrome"}, {},
       "run target \"chrome\" is not available for this repository (available: android-emulator, android-device)"},
      {"listed targets as written", listed, {"macos"}, {},
       "run target \"macos\" is not available for this repository (available: Web, ios_device)"},
      {"listed target through its alias", listed, {"chrome"}, {.Target = "chrome"}},
      {"listed device target", listed, {"ios-device", "UDID"}, {.Target = "ios-device", .DeviceID = "UDID"}},
      {"device target missing its device", Config("apps", "flutter"), {"ANDROID"}, {},
       "android-emulator requires a device argument\n\nNo devices found. Run `vel devices list` for details."},
      {"simulator listing refused here", Config("apps", "flutter"), {"ios-simulator"}, {},
       "ios-simulator requires a device argument\n\nCould not list devices: iOS simulators are only available on macOS"},
      {"refused target before the missing device", Config("apps", "native-ios"), {"android-device"}, {},
       "run target \"android-device\" is not available for this repository (available: ios-simulator, ios-device)"},
  };
  // The rows show arguments trimmed and matched case-insensitively ("MacOS" to macos, "ANDROID" to
  // android-emulator), "web" taken as chrome, and "os|model" split with its parts trimmed (" 18 |
  // iPhone 16 Pro " gives OS 18, Model "iPhone 16 Pro"). They also fix the check order: a blank
  // device fails before the repository's target list is consulted, and a refused target fails
  // before any device listing is attempted.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh NoTools per row keeps recorded stub calls and host state from leaking between rows.
    NoTools t;
    auto got = ParseRunLocalArgs(t.host, c.config, c.args);
    // A non-empty error marks a failing row; the message is compared exactly, so any change in
    // wording breaks the row.
    if (!c.error.empty()) {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().Message(), c.error);
      // Skips the success checks, which would read a value that does not exist.
      continue;
    }
    // On an unexpected failure the error text is printed to show which check refused the
    // arguments.
    ASSERT_TRUE(got) << got.error().Message();
    // Only these four fields are compared; any other field the parser fills is not checked here.
    EXPECT_EQ(got->Target, c.want.Target);
    EXPECT_EQ(got->OS, c.want.OS);
    EXPECT_EQ(got->Model, c.want.Model);
    EXPECT_EQ(got->DeviceID, c.want.DeviceID);
  }
}

#ifndef _WIN32
// adb is found on the real file system by the Unix rules.
TEST(ParseRunLocalArgs, MissingDeviceListsTheDevicesFound) {
  // A real temporary folder is needed because the tools are found on the real file system.
  support::TempDir bin{"vel-bin-"};
  // Empty files with mode 0755 are enough for the lookup to find adb and emulator as programs.
  support::WriteFile(bin.Path() / "adb", "", 0755);
  support::WriteFile(bin.Path() / "emulator", "", 0755);
  support::FakeFiles files{core::PathStyle::Unix};
  support::RunnerStub stub;
  // The trailing space ensures the patterns below match only adb's own subcommands and not a
  // longer program name.
  const std::string adb = bin.Str() + "/adb ";
  // Reports a single attached device, R58M12, in the "device" state, so exactly one row is
  // expected in the listing.
  stub.Register("^" + adb + "devices$").Prints("List of devices attached\nR58M12\tdevice\n\n");
  // The getprop answers give the model, Android release and SDK level that the listing can show
  // for R58M12.
  stub.Register("^" + adb + "-s R58M12 shell getprop ro.product.model$").Prints("Pixel 8\n");
  stub.Register("^" + adb + "-s R58M12 shell getprop ro.build.version.release$").Prints("15\n");
  stub.Register("^" + adb + "-s R58M12 shell getprop ro.build.version.sdk$").Prints("35\n");
  // Not anchored at the start, so it matches the emulator under any folder; it prints nothing,
  // meaning no emulators are available.
  stub.Register("emulator -list-avds$");
  auto host = support::HostOver(core::ProcessContext(), {{"PATH", bin.Str()}}, files, "linux", stub);
  // android-device with no device id makes the parser gather the devices it can find and append
  // them to the error.
  auto got = ParseRunLocalArgs(host, Config("apps", "flutter"), {"android-device"});
  ASSERT_FALSE(got);
  const std::string& msg = got.error().Message();
  // The message opens with the missing-device sentence, a blank line and a table whose header
  // starts with the ID column.
  EXPECT_TRUE(msg.starts_with("android-device requires a device argument\n\nAvailable devices:\nID ")) << msg;
  EXPECT_NE(msg.find("\nR58M12 "), std::string::npos) << msg;
  EXPECT_NE(msg.find("Pixel 8"), std::string::npos) << msg;
}
#endif

// The second argument adds the variation flag line after the other flags, whatever the category.
TEST(RunLocalUsage, ByCategoryAndStack) {
  const std::string head = "Start the local development server for the current repository\n\nUsage:\n";
  // The device-listing help appears only for app repositories, between the usage lines and the
  // flags.
  const std::string devices =
      "\n\nList devices:\n  vel devices list\n  vel devices list --platform ios\n  vel devices list --platform android\n\n"
      "Simulator/emulator presets use os|model (e.g. ios26|iphone17pro, 35|pixel8).\n"
      "Physical devices use UDID or serial as device-id.";
  const std::string flags =
      "\n\nFlags:\n  -h, --help               help for run-local\n"
      "      --env string         Environment stage for env/*.env files (default \"local\")";
  const std::string variation = "\n  -v, --variation string   Whitelabel variation id";
  // Web and backend repositories get only the bare command, as the parser accepts no target for
  // them.
  EXPECT_EQ(RunLocalUsage("web", false, "nextjs"), head + "  vel run-local" + flags);
  EXPECT_EQ(RunLocalUsage("backend", true, "nestjs"), head + "  vel run-local" + flags + variation);
  // Native stacks keep the bare command and list only their own platform's two targets.
  EXPECT_EQ(RunLocalUsage("apps", false, "native-android"),
            head + "  vel run-local\n  vel run-local android-emulator <emulator>\n  vel run-local android-device <device-id>" +
                devices + flags);
  EXPECT_EQ(RunLocalUsage("apps", true, "native-ios"),
            head + "  vel run-local\n  vel run-local ios-simulator <simulator>\n  vel run-local ios-device <device-id>" +
                devices + flags + variation);
  // Flutter drops the bare command and lists all eight targets in a fixed order that the
  // comparison enforces.
  EXPECT_EQ(RunLocalUsage("apps", false, "flutter"),
            head +
                "  vel run-local chrome\n  vel run-local macos\n  vel run-local windows\n  vel run-local linux\n"
                "  vel run-local ios-device <device-id>\n  vel run-local android-device <device-id>\n"
                "  vel run-local ios-simulator <simulator>\n  vel run-local android-emulator <emulator>" +
                devices + flags);
}

TEST(EnvStage, NamesAndFiles) {
  struct Case {
    std::string env;
    std::string error;
  } names[] = {
      {"local", ""},
      {" dev ", ""},
      {"stage-2", ""},
      {"", "env must not be empty"},
      {"  ", "env must not be empty"},
      {"shared", "env \"shared\" is not a run stage; use local, dev, prod, or another stage slug"},
      {"Dev", "invalid env \"Dev\" (expected lowercase slug like local, dev, prod)"},
      {"-dev", "invalid env \"-dev\" (expected lowercase slug like local, dev, prod)"},
      {"dev-", "invalid env \"dev-\" (expected lowercase slug like local, dev, prod)"},
      {"dev.1", "invalid env \"dev.1\" (expected lowercase slug like local, dev, prod)"},
  };
  // Names are trimmed (" dev " passes), blank means empty, "shared" is reserved, and only
  // lowercase slugs with inner hyphens pass: uppercase, edge hyphens and dots are refused.
  for (const auto& c : names) {
    auto got = ValidateEnvName(c.env);
    // Success is mapped to an empty string so one comparison covers both outcomes.
    EXPECT_EQ(got ? "" : got.error().Message(), c.error) << c.env;
  }
  // The part of each file name before its first dot becomes the stage, except names with no dot
  // (README) and names whose part is "shared"; backslashes turn into slashes and the input order
  // is kept. For example, "a/b/x.y.z" with stage dev gives "a/b/dev.y.z".
  auto files = ResolveEnvFiles("dev", {"env/local.env", "env/local.secrets.env", "env/shared.env", "local.env",
                                       "env\\local.env", "config\\shared.env", "env/README", "a/b/x.y.z"});
  ASSERT_TRUE(files);
  EXPECT_EQ(*files, (std::vector<std::string>{"env/dev.env", "env/dev.secrets.env", "env/shared.env", "dev.env",
                                              "env/dev.env", "config/shared.env", "env/README", "a/b/dev.y.z"}));
  // An empty list resolves to an empty list rather than an error.
  EXPECT_TRUE(ResolveEnvFiles("prod", {})->empty());
  // The stage is validated before any file is rewritten, so a reserved stage fails even with valid
  // files.
  EXPECT_EQ(ResolveEnvFiles("shared", {"env/local.env"}).error().Message(),
            "env \"shared\" is not a run stage; use local, dev, prod, or another stage slug");
}

}  // namespace
}  // namespace vel::runlocal
