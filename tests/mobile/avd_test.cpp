/*
 * Checks how Android virtual device names are built and read back, how "os|model" preset keys are
 * parsed and matched against existing device names, and how device profile fallbacks are listed.
 * It also checks how an existing emulator image is chosen or a new one created against a fake
 * Windows Android SDK rooted at C:\sdk. Each case builds a fresh WindowsSDK fixture and registers
 * the tool command lines it expects as patterns. It then makes a Prep over the fixture and calls
 * the code inside proc.Run, which captures what was written to standard output and standard error.
 */
#include <gtest/gtest.h>

#include "androidsdk/androidsdk.h"
#include "fixture.h"

namespace vel::mobile {
namespace {

using testing::kAVDManager;
using testing::kEmulator;
using testing::kInfo;
using testing::kSDKManager;
using testing::kWarn;
using testing::WindowsSDK;

// The API level is taken from an "android-N" os value, and 35 is used when none can be read. The
// model is lowercased with its spaces removed, so "android-34" and "Pixel 7 Pro" give
// platform_api_34_pixel7pro, and an empty model becomes "device".
TEST(AVDNames, SchemeAndModelFromName) {
  EXPECT_EQ(androidAVDName("android-34", "Pixel 7 Pro"), "platform_api_34_pixel7pro");
  EXPECT_EQ(androidAVDName("", ""), "platform_api_35_device");
  EXPECT_EQ(androidAVDName("x", "pixel8"), "platform_api_35_pixel8");
  // Reading back ignores surrounding spaces and the prefix's case and drops underscores, so "
  // Platform_API_35_Pixel_8 " gives "pixel8". A name outside the scheme, or one with no API
  // digits, gives an empty model.
  EXPECT_EQ(androidAVDModelFromName(" Platform_API_35_Pixel_8 "), "pixel8");
  EXPECT_EQ(androidAVDModelFromName("Pixel_8"), "");
  EXPECT_EQ(androidAVDModelFromName("platform_api__pixel"), "");
}

// A preset key splits at its first '|' and both parts are trimmed, so later '|' characters stay in
// the model. A lone "|" is still a preset with empty parts, while a key without '|', or one whose
// first part is an emulator serial, is not a preset.
TEST(AVDNames, Presets) {
  struct Case {
    const char* key;
    bool preset;
    const char *os, *model;
  };
  const Case cases[] = {
      {"35|pixel8", true, "35", "pixel8"},
      {" 34 | Pixel 7 |x", true, "34", "Pixel 7 |x"},
      {"|", true, "", ""},
      {"android", false, "", ""},
      {"emulator-5554|x", false, "", ""},
      {"R58N12", false, "", ""},
      {"", false, "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(isAndroidDevicePreset(c.key), c.preset) << c.key;
    // For keys that are not presets the parsed os and model come back empty alongside ok being
    // false.
    auto p = parseAndroidPreset(c.key);
    EXPECT_EQ(p.ok, c.preset) << c.key;
    EXPECT_EQ(p.os, c.os) << c.key;
    EXPECT_EQ(p.model, c.model) << c.key;
  }
}

// An empty os and model match any name. Scheme names must agree on the API and on the normalized
// model ("Pixel 8" fits pixel8). Names outside the scheme only fit when no os is asked for and
// their read-back model is exactly the one asked for, so "Pixel_8_Pro" does not fit pixel8.
TEST(AVDNames, PresetTest) {
  struct Case {
    const char *avd, *os, *model;
    bool want;
  };
  const Case cases[] = {
      {"platform_api_35_pixel8", "35", "pixel8", true},
      {"platform_api_35_pixel8", "35", "", true},
      {"platform_api_35_pixel8", "", "Pixel 8", true},
      {"platform_api_35_pixel8", "34", "pixel8", false},
      {"platform_api_35_pixel8", "35", "pixel8pro", false},
      {"Pixel_8", "", "pixel8", true},
      {"Pixel_8", "35", "pixel8", false},
      {"Pixel_8_Pro", "", "pixel8", false},
      {"anything", "", "", true},
      {"platform_api_35_device", "", "", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(androidAVDMatchesPreset(c.avd, c.os, c.model), c.want) << c.avd << " " << c.os << "|" << c.model;
  }
}

// The model becomes an underscored profile ID with the digit split off ("pixel8" gives pixel_8).
// Some models get a fallback profile next (pixel_8 to pixel_7, pixel_8_pro to pixel_7_pro). Every
// list here ends with the generic "pixel", which is all an empty or unrecognised model gets.
TEST(AVDNames, DeviceProfiles) {
  using L = std::vector<std::string>;
  EXPECT_EQ(androidDeviceIDCandidates("Pixel 7"), (L{"pixel_7", "pixel"}));
  EXPECT_EQ(androidDeviceIDCandidates("pixel8"), (L{"pixel_8", "pixel_7", "pixel"}));
  EXPECT_EQ(androidDeviceIDCandidates("pixel_7_pro"), (L{"pixel_7_pro", "pixel"}));
  EXPECT_EQ(androidDeviceIDCandidates("Pixel 8 Pro"), (L{"pixel_8_pro", "pixel_7_pro", "pixel"}));
  EXPECT_EQ(androidDeviceIDCandidates("galaxy s24"), (L{"pixel"}));
  EXPECT_EQ(androidDeviceIDCandidates(""), (L{"pixel"}));
}

const std::string kEmulatorPath = "C:\\sdk\\emulator\\emulator.exe";

// The listing may use CRLF, blank lines and leading spaces. With no preset the first name wins.
// With a preset, the name the scheme would build is taken even when an earlier name also fits. An
// empty listing with no preset returns an empty name and creates nothing, and nothing is written
// to standard error.
TEST(EnsureAVD, ExistingOnesAreUsed) {
  struct Case {
    const char* name;
    const char *os, *model;
    std::string avds;
    std::string want;
  };
  const Case cases[] = {
      {"no preset: the first", "", "", "Pixel_8\nplatform_api_35_pixel8\n", "Pixel_8"},
      {"the scheme's name before an earlier fit", "35", "pixel8", "Pixel_8\r\nplatform_api_35_pixel8\n",
       "platform_api_35_pixel8"},
      {"first that passes the preset test", "", "pixel8", "  Nexus\n\nPixel_8\n", "Pixel_8"},
      {"no preset and no AVD: nothing is created", "", "", "\n", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WindowsSDK w;
    w.AVDs(c.avds);
    auto p = w.MakePrep();
    auto& proc = w.proc;
    Result<std::string> got;
    auto run = proc.Run([&] { got = ensureAndroidAVD(p, c.os, c.model, kEmulatorPath); });
    ASSERT_TRUE(got) << got.error().Message();
    EXPECT_EQ(*got, c.want);
    EXPECT_EQ(run.err, "");
  }
}

// Trace: os "34" and model "Pixel 7" give the name platform_api_34_pixel7, the image package for
// android-34 and the profile pixel_7. The installer stub answers its prompt with "y" and only then
// adds the image to the fake files, so the image is found installed only after the install ran.
// The creation tool is answered with "no".
TEST(EnsureAVD, CreatedAfterTheImageIsInstalled) {
  WindowsSDK w;
  w.AVDs("Other\n");
  w.stub.Register(kSDKManager + "system-images;android-34;google_apis;x86_64$")
      .Prints("[=====] 100% Unzipping\n")
      .Inspect([&](const executil::Command& cmd) {
        EXPECT_EQ(cmd.input.value_or(""), "y\n");
        w.Image("34");
      });
  w.stub.Register(kAVDManager + "create avd -n platform_api_34_pixel7 -k system-images;android-34;google_apis;x86_64 -d pixel_7$")
      .Inspect([](const executil::Command& cmd) { EXPECT_EQ(cmd.input.value_or(""), "no\n"); });
  auto p = w.MakePrep();
  androidsdk::ConfigureEnv(w.H());  // as the emulator start has done
  auto& proc = w.proc;
  Result<std::string> got;
  auto run = proc.Run([&] { got = ensureAndroidAVD(p, "34", "Pixel 7", kEmulatorPath); });
  ASSERT_TRUE(got) << got.error().Message();
  EXPECT_EQ(*got, "platform_api_34_pixel7");
  EXPECT_EQ(run.err, kInfo + "No matching Android AVD found; creating one (34, Pixel 7)...\n" + kInfo +
                         "Installing Android system image system-images;android-34;google_apis;x86_64...\n" + kInfo +
                         "Creating Android emulator platform_api_34_pixel7...\n");
  // The installer's own output reaches the console as it comes.
  EXPECT_EQ(run.out, "[=====] 100% Unzipping\n");
}

// Images 33 and 34 are installed, while a folder with no API number and an android-32 folder
// without the google_apis x86_64 layout are not usable images. The default API 35 install fails,
// so image 33 is used and the name follows it as platform_api_33_pixel8. Profiles are then tried
// in the candidate order until the generic one succeeds.
TEST(EnsureAVD, InstalledImageInsteadAndProfileFallback) {
  WindowsSDK w;
  w.Image("33");
  w.Image("34");
  w.files.Dir("C:\\sdk\\system-images\\android-\\google_apis\\x86_64").Dir("C:\\sdk\\system-images\\android-32");
  w.AVDs("");
  // The installer's own standard error text is passed through to standard error before the warning
  // about falling back.
  w.stub.Register(kSDKManager + "system-images;android-35;google_apis;x86_64$").Exits(1).PrintsErr("Warning: Failed to read or create install properties file.\n");
  const std::string create = kAVDManager + "create avd -n platform_api_33_pixel8 -k system-images;android-33;google_apis;x86_64 -d ";
  w.stub.Register(create + "pixel_8$").Exits(1).PrintsErr("Error: No device found matching --device pixel_8\n");
  w.stub.Register(create + "pixel_7$").Exits(1);
  w.stub.Register(create + "pixel$");
  auto p = w.MakePrep();
  androidsdk::ConfigureEnv(w.H());  // as the emulator start has done
  auto& proc = w.proc;
  Result<std::string> got;
  auto run = proc.Run([&] { got = ensureAndroidAVD(p, "", "pixel8", kEmulatorPath); });
  ASSERT_TRUE(got) << got.error().Message();
  EXPECT_EQ(*got, "platform_api_33_pixel8");
  EXPECT_EQ(run.err, kInfo + "No matching Android AVD found; creating one (pixel8)...\n" + kInfo +
                         "Installing Android system image system-images;android-35;google_apis;x86_64...\n" +
                         "Warning: Failed to read or create install properties file.\n" + kWarn +
                         "Could not install system-images;android-35;google_apis;x86_64; using installed image "
                         "system-images;android-33;google_apis;x86_64 instead\n" +
                         kInfo + "Creating Android emulator platform_api_33_pixel8...\n" +
                         "Error: No device found matching --device pixel_8\n" + kWarn +
                         "Device profile \"pixel_8\" not found in Android SDK; trying \"pixel_7\"\n" + kWarn +
                         "Device profile \"pixel_7\" not found in Android SDK; trying \"pixel\"\n");
}

// The first two cases differ in whether an exit status is shown: a failing installer adds "exit
// status 1", plus a hint when the SDK folder cannot be written, while an installer that exits 0
// but leaves no image gives the plain message. A "Package path is not valid" reply gets its own
// explanation. When every profile fails, only the last exit status is reported.
TEST(EnsureAVD, CreationFailures) {
  const std::string pkg35 = "system-images;android-35;google_apis;x86_64";
  const std::string hint =
      "\nAndroid SDK at C:\\sdk is not writable by the current user \u2014 sdkmanager cannot install new system "
      "images.\nAsk an admin to install the needed image or use an already installed API level / physical "
      "android-device.";
  struct Case {
    const char* name;
    bool sdkmanagerFails, writable, imageThere;
    std::vector<std::pair<std::string, std::string>> avdmanager;  // profile, output (all fail)
    std::string want;
  };
  const Case cases[] = {
      {"installer failed on an unwritable SDK", true, false, false, {},
       "android system image " + pkg35 + " is missing and could not be installed: exit status 1" + hint},
      {"installer ran, image still missing", false, true, false, {},
       "android system image " + pkg35 + " is missing and could not be installed"},
      {"image path refused", false, true, true,
       {{"pixel_8", "Error: Package path is not valid. Valid system image paths are:\nnull\n"}},
       "android system image " + pkg35 +
           " is not usable by avdmanager (valid images may differ from the requested API)\nexit status 1"},
      {"every profile fails: the last failure", false, true, true,
       {{"pixel_8", ""}, {"pixel_7", ""}, {"pixel", "Error: nope\n"}}, "exit status 1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WindowsSDK w;
    if (c.imageThere) w.Image("35");
    w.writable = c.writable;
    // With no trailing '$' this pattern matches any installer command. It is registered only when
    // the image is absent, since an installed image needs no install.
    if (!c.imageThere) w.stub.Register(kSDKManager).Exits(c.sdkmanagerFails ? 1 : 0);
    for (const auto& [profile, out] : c.avdmanager) {
      // The ".*" accepts any AVD name and image package, so each registration is told apart only
      // by its profile.
      w.stub.Register(kAVDManager + "create avd .* -d " + profile + "$").Prints(out).Exits(1);
    }
    auto p = w.MakePrep();
    androidsdk::ConfigureEnv(w.H());  // as the emulator start has done
    auto& proc = w.proc;
    Result<std::string> got;
    // createAndroidAVD is called directly, so no existing AVD is searched for before creation is
    // tried.
    proc.Run([&] { got = createAndroidAVD(p, "35", "pixel8"); });
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().Message(), c.want);
  }
}

// An empty ANDROID_HOME stops creation before any tool is looked for. The second host is built by
// hand with an empty PATH and only the older tools\bin layout. There avdmanager is still found,
// but sdkmanager is not, and that is the reported error.
TEST(EnsureAVD, MissingSDKAndTools) {
  {
    WindowsSDK w({{"ANDROID_HOME", ""}});
    auto p = w.MakePrep();
    EXPECT_EQ(createAndroidAVD(p, "35", "").error().Message(),
              "ANDROID_HOME or ANDROID_SDK_ROOT is required to create Android emulators");
  }
  support::RunnerStub stub;
  support::FakeFiles files;
  files.Dir("C:\\sdk\\tools\\bin").File("C:\\sdk\\tools\\bin\\avdmanager");
  auto h = support::HostOver(core::ProcessContext(), {{"ANDROID_HOME", "C:\\sdk"}, {"PATH", ""}}, files, "win32", stub);
  Prep p(h);
  EXPECT_EQ(androidCLITool(h, "C:\\sdk", "avdmanager").value_or(""), "C:\\sdk\\tools\\bin\\avdmanager");
  EXPECT_EQ(createAndroidAVD(p, "35", "").error().Message(), "sdkmanager not found in Android SDK");
}

// Only images for the requested ABI count, so the arm64-v8a image for 31 is ignored. Of 34 and 30,
// the first image found is 30 even though 34 was added first.
TEST(EnsureAVD, InstalledImages) {
  WindowsSDK w;
  EXPECT_FALSE(androidFirstInstalledSystemImage(w.H(), "C:\\sdk", "x86_64"));
  w.Image("34");
  w.Image("30");
  w.files.Dir("C:\\sdk\\system-images\\android-31\\google_apis\\arm64-v8a");
  auto first = androidFirstInstalledSystemImage(w.H(), "C:\\sdk", "x86_64");
  ASSERT_TRUE(first);
  EXPECT_EQ(first->api, "30");
  EXPECT_EQ(first->package, "system-images;android-30;google_apis;x86_64");
  EXPECT_TRUE(androidSystemImageInstalled(w.H(), "C:\\sdk", "34", "x86_64"));
  EXPECT_FALSE(androidSystemImageInstalled(w.H(), "C:\\sdk", "31", "x86_64"));
}

// Runs against a real temporary folder: the probe reports it writable and leaves no probe file
// behind, and a folder that does not exist is reported not writable.
TEST(EnsureAVD, WriteProbe) {
  support::TempDir dir;
  EXPECT_TRUE(probeSDKWritable(dir.Str()));
  EXPECT_FALSE(std::filesystem::exists(dir / ".vel-write-test"));
  EXPECT_FALSE(probeSDKWritable((dir / "missing").string()));
}

}  // namespace
}  // namespace vel::mobile
