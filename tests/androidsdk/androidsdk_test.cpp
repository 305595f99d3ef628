/*
 * Tests how the Android SDK folder, its tool folders, the JDK and adb are found, and how
 * ConfigureEnv rewrites PATH and the SDK and Java variables. Most tests build a host per case from
 * an environment map, a FakeFiles tree and the "win32" platform, so Windows paths and separators
 * are checked on any machine. The LinuxForms fixture instead writes executable shell scripts into
 * a temporary folder and runs them with the system runner, covering asdf queried as a program and
 * java reached through a symlink.
 */
#include "androidsdk/androidsdk.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "executil/host.h"
#include "support/support.h"

namespace vel::androidsdk {
namespace {

using support::EnvMap;
using support::FakeFiles;
using support::HostOver;

// The cases fix the order: an ANDROID_HOME naming a missing folder gives way to ANDROID_SDK_ROOT,
// values are trimmed, LOCALAPPDATA comes before USERPROFILE, under HOME the Library\Android\sdk
// folder beats Android\Sdk, a blank HOME falls back to USERPROFILE, and without any home variable
// nothing is looked up relative to the working folder. A home folder without an SDK gives "".
TEST(Home, WindowsSearchOrder) {
  support::RunnerStub stub;
  struct Case {
    const char* name;
    EnvMap env;
    std::vector<std::string> dirs;
    std::string want;
  };
  const Case cases[] = {
      {"missing ANDROID_HOME, existing ANDROID_SDK_ROOT",
       {{"ANDROID_HOME", "C:\\gone"}, {"ANDROID_SDK_ROOT", "D:\\sdk"}},
       {"D:\\sdk"},
       "D:\\sdk"},
      {"blanks around ANDROID_HOME", {{"ANDROID_HOME", "  C:\\sdk \t"}}, {"C:\\sdk"}, "C:\\sdk"},
      {"local application data",
       {{"LOCALAPPDATA", "C:\\Users\\dev\\AppData\\Local"}, {"USERPROFILE", "C:\\Users\\dev"}},
       {"C:\\Users\\dev\\AppData\\Local\\Android\\Sdk", "C:\\Users\\dev\\Android\\Sdk"},
       "C:\\Users\\dev\\AppData\\Local\\Android\\Sdk"},
      {"Library before Android under HOME",
       {{"HOME", "C:\\h"}},
       {"C:\\h\\Android\\Sdk", "C:\\h\\Library\\Android\\sdk"},
       "C:\\h\\Library\\Android\\sdk"},
      {"USERPROFILE when HOME is empty", {{"HOME", " "}, {"USERPROFILE", "C:\\Users\\dev"}},
       {"C:\\Users\\dev\\Android\\Sdk"}, "C:\\Users\\dev\\Android\\Sdk"},
      {"no home at all: nothing relative to the working folder", {}, {"Android\\Sdk"}, ""},
      {"nothing found", {{"USERPROFILE", "C:\\Users\\dev"}}, {"C:\\Users\\dev"}, ""},
  };
  // A fresh file tree per case keeps folders of one case out of the next.
  for (const auto& c : cases) {
    FakeFiles files;
    for (const auto& d : c.dirs) files.Dir(d);
    auto h = HostOver(core::ProcessContext(), c.env, files, "win32", stub);
    EXPECT_EQ(Home(h), c.want) << c.name;
  }
}

// Only C:\sdk exists, so the four tool folders are derived from the SDK home alone, in this order;
// without an SDK the list is empty.
TEST(PathPrefixes, FourToolFoldersOrNone) {
  support::RunnerStub stub;
  FakeFiles files;
  files.Dir("C:\\sdk");
  auto h = HostOver(core::ProcessContext(), {{"ANDROID_HOME", "C:\\sdk"}}, files, "win32", stub);
  EXPECT_EQ(PathPrefixes(h), (std::vector<std::string>{"C:\\sdk\\emulator", "C:\\sdk\\platform-tools",
                                                        "C:\\sdk\\cmdline-tools\\latest\\bin",
                                                        "C:\\sdk\\cmdline-tools\\current\\bin"}));
  auto none = HostOver(core::ProcessContext(), {}, files, "win32", stub);
  EXPECT_TRUE(PathPrefixes(none).empty());
}

TEST(JavaHome, WindowsSources) {
  support::RunnerStub stub;
  struct Case {
    const char* name;
    EnvMap env;
    std::vector<std::string> javas;  // files bin\java.exe lives at
    std::string want;
  };
  const Case cases[] = {
      {"JAVA_HOME with java.exe", {{"JAVA_HOME", " C:\\jdk17 "}}, {"C:\\jdk17\\bin\\java.exe"}, "C:\\jdk17"},
      {"JAVA_HOME without java.exe falls through to asdf",
       {{"JAVA_HOME", "C:\\broken"}, {"USERPROFILE", "C:\\Users\\dev"}},
       {"C:\\broken\\java.exe", "C:\\Users\\dev\\.asdf\\installs\\java\\zulu-8\\bin\\java.exe"},
       "C:\\Users\\dev\\.asdf\\installs\\java\\zulu-8"},
      {"asdf installs: greatest path wins, asdf itself not runnable",
       {{"ASDF_DATA_DIR", "D:\\asdf"}},
       {"D:\\asdf\\installs\\java\\temurin-17.0.2\\bin\\java.exe",
        "D:\\asdf\\installs\\java\\temurin-21.0.1\\bin\\java.exe", "D:\\asdf\\installs\\java\\zz-empty\\bin\\x.exe"},
       "D:\\asdf\\installs\\java\\temurin-21.0.1"},
      {"java.exe on PATH", {{"PATH", "C:\\Windows;C:\\jdk\\bin"}}, {"C:\\jdk\\bin\\java.exe"}, "C:\\jdk"},
      {"java.exe on PATH outside a JDK", {{"PATH", "C:\\Windows"}}, {"C:\\Windows\\java.exe"}, ""},
  };
  for (const auto& c : cases) {
    FakeFiles files;
    for (const auto& j : c.javas) files.File(j);
    auto h = HostOver(core::ProcessContext(), c.env, files, "win32", stub);
    EXPECT_EQ(JavaHome(h), c.want) << c.name;
  }
}

// Expected PATH: the emulator and both cmdline-tools bin folders, then the JDK bin folder, before
// the old PATH. platform-tools is left out because PATH already holds it as c:\SDK\platform-tools,
// so the SDK folder test ignores letter case. The trimmed SDK home goes into both ANDROID_HOME and
// ANDROID_SDK_ROOT.
TEST(ConfigureEnv, AddsEachFolderOnceAndSetsTheVariables) {
  support::RunnerStub stub;
  FakeFiles files;
  files.Dir("C:\\sdk").File("C:\\jdk\\bin\\java.exe");
  auto h = HostOver(
      core::ProcessContext(),
      {{"ANDROID_HOME", " C:\\sdk "}, {"JAVA_HOME", "C:\\jdk"}, {"PATH", "C:\\Windows;c:\\SDK\\platform-tools"}}, files,
      "win32", stub);
  EXPECT_EQ(ConfigureEnv(h), "C:\\sdk");
  const std::string once =
      "C:\\sdk\\emulator;C:\\sdk\\cmdline-tools\\latest\\bin;C:\\sdk\\cmdline-tools\\current\\bin;"
      "C:\\jdk\\bin;C:\\Windows;c:\\SDK\\platform-tools";
  EXPECT_EQ(h.Env().Getenv("PATH"), once);
  // A second call finds every folder present and leaves PATH as it was.
  EXPECT_EQ(ConfigureEnv(h), "C:\\sdk");
  EXPECT_EQ(h.Env().Getenv("PATH"), once);
  EXPECT_EQ(h.Env().Getenv("ANDROID_HOME"), "C:\\sdk");
  EXPECT_EQ(h.Env().Getenv("ANDROID_SDK_ROOT"), "C:\\sdk");
  EXPECT_EQ(h.Env().Getenv("JAVA_HOME"), "C:\\jdk");

  // The bin test is exact: the same folder in other letter case goes in again.
  auto other =
      HostOver(core::ProcessContext(), {{"JAVA_HOME", "C:\\jdk"}, {"PATH", "c:\\JDK\\bin"}}, files, "win32", stub);
  // No SDK, so "" is returned, yet the JDK bin folder is still put in front.
  EXPECT_EQ(ConfigureEnv(other), "");
  EXPECT_EQ(other.Env().Getenv("PATH"), "C:\\jdk\\bin;c:\\JDK\\bin");
}

TEST(ConfigureEnv, WithoutSdkStillSetsTheJdk) {
  support::RunnerStub stub;
  FakeFiles files;
  files.File("C:\\jdk\\bin\\java.exe");
  auto h = HostOver(core::ProcessContext(), {{"JAVA_HOME", "C:\\jdk"}}, files, "win32", stub);
  EXPECT_EQ(ConfigureEnv(h), "");
  EXPECT_EQ(h.Env().Getenv("JAVA_HOME"), "C:\\jdk");
  // With PATH unset the new PATH is the JDK bin folder alone, and ANDROID_HOME stays unset rather
  // than empty.
  EXPECT_EQ(h.Env().Getenv("PATH"), "C:\\jdk\\bin");  // no empty entry after it
  EXPECT_FALSE(h.Env().LookupEnv("ANDROID_HOME"));
}

// C:\sdk exists in every case but is used only when ANDROID_HOME names it; with no variables no
// SDK is found. adb comes from the SDK's platform-tools, else from PATH; an SDK without adb, or no
// SDK and no adb on PATH, give the two messages below.
TEST(ResolveAdb, WindowsOutcomes) {
  support::RunnerStub stub;
  struct Case {
    const char* name;
    EnvMap env;
    std::vector<std::string> files;
    std::string want, error;
  };
  const Case cases[] = {
      {"SDK's platform-tools through PATH", {{"ANDROID_HOME", "C:\\sdk"}}, {"C:\\sdk\\platform-tools\\adb.exe"},
       "C:\\sdk\\platform-tools\\adb.exe", ""},
      {"SDK without adb", {{"ANDROID_HOME", "C:\\sdk"}}, {"C:\\sdk\\readme.txt"}, "", "adb not found in Android SDK"},
      {"no SDK", {}, {}, "", "android SDK not found"},
      {"no SDK but adb on PATH", {{"PATH", "C:\\tools"}}, {"C:\\tools\\adb.exe"}, "C:\\tools\\adb.exe", ""},
  };
  for (const auto& c : cases) {
    FakeFiles files;
    files.Dir("C:\\sdk");
    for (const auto& f : c.files) files.File(f);
    auto h = HostOver(core::ProcessContext(), c.env, files, "win32", stub);
    auto adb = ResolveAdb(h);
    // An empty expected error marks a success case; ASSERT stops before *adb is read on failure.
    if (c.error.empty()) {
      ASSERT_TRUE(adb) << c.name << ": " << adb.error().Message();
      EXPECT_EQ(*adb, c.want) << c.name;
    } else {
      ASSERT_FALSE(adb) << c.name;
      EXPECT_EQ(adb.error().Message(), c.error) << c.name;
    }
  }
}

// The Linux forms on the real file system, with stand-in programs.
class LinuxForms : public ::testing::Test {
 protected:
  // Writes a shell script with the given body at rel under the temporary folder, mode 0755 so it
  // can run, and returns its path.
  std::string Exec(const std::string& rel, const std::string& body) {
    auto p = dir_ / rel;
    support::WriteFile(p, "#!/bin/sh\n" + body, 0755);
    return p.string();
  }
  std::string Root() const { return dir_.Str(); }
  support::TempDir dir_;
};

// The SDK is found under HOME/Android/Sdk, and ResolveAdb also sets up the environment:
// ANDROID_SDK_ROOT is set and PATH starts with the emulator and platform-tools folders joined by
// ":".
TEST_F(LinuxForms, SdkUnderHomeAndAdbFromIt) {
  std::filesystem::create_directories(dir_ / "home/Android/Sdk/platform-tools");
  Exec("home/Android/Sdk/platform-tools/adb", "exit 0\n");
  auto h = HostOver(core::ProcessContext(), {{"HOME", Root() + "/home"}, {"PATH", "/usr/bin:/bin"}}, core::RealFiles(),
                    "linux", executil::SystemRunner());
  const std::string sdk = Root() + "/home/Android/Sdk";
  auto adb = ResolveAdb(h);
  ASSERT_TRUE(adb) << adb.error().Message();
  EXPECT_EQ(*adb, sdk + "/platform-tools/adb");
  EXPECT_EQ(h.Env().Getenv("ANDROID_SDK_ROOT"), sdk);
  EXPECT_TRUE(h.Env().Getenv("PATH").starts_with(sdk + "/emulator:" + sdk + "/platform-tools:")) << h.Env().Getenv("PATH");
}

// The asdf script prints the JDK folder padded with blanks only for "where java", and JavaHome
// trims it. The second host points HOME at a missing folder and PATH at a symlink to
// jdk-21/bin/java, so the JDK is found by following the link.
TEST_F(LinuxForms, JavaFromAsdfWhereThenFromALinkOnPath) {
  Exec("jdk-21/bin/java", "exit 0\n");
  Exec("bin/asdf", "[ \"$1 $2\" = 'where java' ] && echo '  " + Root() + "/jdk-21  '\n");
  auto h = HostOver(core::ProcessContext(), {{"HOME", Root()}, {"PATH", Root() + "/bin"}}, core::RealFiles(), "linux",
                    executil::SystemRunner());
  EXPECT_EQ(JavaHome(h), Root() + "/jdk-21");

  // No asdf: java on PATH is a link into the JDK, as /usr/bin/java is.
  std::filesystem::create_directories(dir_ / "links");
  std::filesystem::create_symlink(dir_ / "jdk-21/bin/java", dir_ / "links/java");
  auto viaPath = HostOver(core::ProcessContext(), {{"HOME", Root() + "/nohome"}, {"PATH", Root() + "/links"}},
                          core::RealFiles(), "linux", executil::SystemRunner());
  EXPECT_EQ(JavaHome(viaPath), Root() + "/jdk-21");
}

}  // namespace
}  // namespace vel::androidsdk
