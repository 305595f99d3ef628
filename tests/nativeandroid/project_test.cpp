// What the run reads of an Android project, on an in-memory tree.
#include <gtest/gtest.h>

#include "executil/host.h"
#include "nativeandroid/nativeandroid.h"
#include "support/support.h"

namespace vel::nativeandroid {
namespace {

// Builds a host over an in-memory Unix tree, fake environment and stub runner. The host is
// emplaced in the constructor body, after env, files and stub exist, and OS is set before it so
// Windows lookups see it.
struct Tree {
  explicit Tree(std::string os = "") {
    if (!os.empty()) env.emplace("OS", os);
    host.emplace(support::HostOver(core::ProcessContext(), env, files, "linux", stub));
  }
  support::EnvMap env;
  support::FakeFiles files{core::PathStyle::Unix};
  support::RunnerStub stub;
  std::optional<executil::Host> host;
};

// Folders are tried in the order android, android/android, then the root, and the first holding
// the system's wrapper wins. Windows_NT needs gradlew.bat and other systems need gradlew.
// "windows_nt" in lower case is not taken as Windows, so a .bat alone is not found.
TEST(GradleDir, FirstFolderWithTheWrapperOfTheSystem) {
  struct Case {
    std::string os;
    std::vector<std::string> wrappers;
    std::string want;  // "" for the error
  } cases[] = {
      {"", {"/r/android/gradlew", "/r/android/android/gradlew", "/r/gradlew"}, "/r/android"},
      {"", {"/r/android/android/gradlew", "/r/gradlew"}, "/r/android/android"},
      {"", {"/r/gradlew"}, "/r"},
      {"", {"/r/android/gradlew.bat"}, ""},
      {"Windows_NT", {"/r/android/gradlew", "/r/gradlew.bat"}, "/r"},
      {"windows_nt", {"/r/android/gradlew.bat"}, ""},
  };
  for (const auto& c : cases) {
    Tree t(c.os);
    t.files.Dir("/r/android");
    for (const auto& w : c.wrappers) t.files.File(w, "#!/bin/sh\n");
    auto got = findAndroidGradleDir(*t.host, "/r");
    if (c.want.empty()) {
      ASSERT_FALSE(got) << c.os << " " << *got;
      EXPECT_EQ(got.error().Message(), "no Gradle project found (expected android/gradlew)");
    } else {
      ASSERT_TRUE(got) << c.os << " " << got.error().Message();
      EXPECT_EQ(*got, c.want) << c.os;
    }
  }
}

// One launcher activity, .MainActivity, used by every discovery case.
const std::string kManifest = R"(<manifest xmlns:android="http://schemas.android.com/apk/res/android">
  <application>
    <activity android:name=".MainActivity" android:exported="true">
      <intent-filter>
        <action android:name="android.intent.action.MAIN" />
        <category android:name="android.intent.category.LAUNCHER" />
      </intent-filter>
    </activity>
  </application>
</manifest>
)";

// A Groovy namespace-only file makes the namespace double as the id. A Kotlin file with only an id
// leaves the namespace empty. When neither file yields an id, the error names app/build.gradle.
TEST(Discover, ReadsIdentifiersAndActivity) {
  struct Case {
    std::string gradle, kts, want;  // want: "id|namespace|activity" or the error
  } cases[] = {
      {"android {\n  namespace 'com.ns'\n  defaultConfig {\n    applicationId \"com.app\"\n  }\n}\n", "",
       "com.app|com.ns|.MainActivity"},
      {"android {\n  namespace = \"com.only\"\n}\n", "", "com.only|com.only|.MainActivity"},
      {"", "android { defaultConfig { applicationId = \"com.kts\" } }", "com.kts||.MainActivity"},
      // The Groovy file has no id; the Kotlin one is read next.
      {"plugins {}\n", "namespace = \"com.k\"\n", "com.k|com.k|.MainActivity"},
      {"plugins {}\n", "", "could not read applicationId from app/build.gradle"},
  };
  for (const auto& c : cases) {
    Tree t;
    // Each case has the wrapper and manifest, so only the build files vary.
    t.files.File("/r/android/gradlew").File("/r/android/app/src/main/AndroidManifest.xml", kManifest);
    if (!c.gradle.empty()) t.files.File("/r/android/app/build.gradle", c.gradle);
    if (!c.kts.empty()) t.files.File("/r/android/app/build.gradle.kts", c.kts);
    auto got = discoverAndroidProject(*t.host, "/r");
    std::string text = got ? got->ApplicationID + "|" + got->Namespace + "|" + got->LaunchActivity
                           : got.error().Message();
    EXPECT_EQ(text, c.want) << c.gradle << c.kts;
    if (got) {
      // The project sits under android, and the module is always :app.
      EXPECT_EQ(got->GradleDir, "/r/android");
      EXPECT_EQ(got->Module, ":app");
    }
  }
}

// With the wrapper at the root, the app folder is looked for directly under /r. A missing manifest
// gives a read error carrying that prefix, and a manifest with no activity gives the launcher
// error.
TEST(Discover, ManifestErrors) {
  Tree t;
  t.files.File("/r/gradlew").File("/r/app/build.gradle", "applicationId 'com.a'");
  auto missing = discoverAndroidProject(*t.host, "/r");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().Message().starts_with("read AndroidManifest.xml: ")) << missing.error().Message();
  t.files.File("/r/app/src/main/AndroidManifest.xml", "<manifest><application/></manifest>");
  auto none = discoverAndroidProject(*t.host, "/r");
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().Message(), "could not find launcher activity in AndroidManifest.xml");
}

// The MAIN action and the LAUNCHER category must sit in the same intent-filter of the same
// activity element. Names are trimmed (" .Main " gives ".Main"), attribute order and line breaks
// do not matter, activity-alias counts, and a tag that only starts with "activity" does not.
TEST(LauncherActivity, OnlyAnActivityWhoseOwnFilterHoldsMainAndLauncher) {
  const std::string main = R"(<action android:name="android.intent.action.MAIN" />)";
  const std::string launcher = R"(<category android:name="android.intent.category.LAUNCHER" />)";
  struct Case {
    std::string manifest;
    std::optional<std::string> want;
  } cases[] = {
      // An earlier activity without the filter is not taken for a later one's.
      {"<activity android:name=\".Settings\"></activity>\n<activity android:name=\" .Main \">"
       "<intent-filter>" + main + launcher + "</intent-filter></activity>",
       ".Main"},
      {"<activity android:name=\".Settings\" />\n<activity\n  android:exported=\"true\"\n  android:name=\"com.x.Main\">"
       "<intent-filter>" + launcher + main + "</intent-filter></activity>",
       "com.x.Main"},
      // MAIN and LAUNCHER in two different filters is no launcher.
      {"<activity android:name=\".A\"><intent-filter>" + main + "</intent-filter><intent-filter>" + launcher +
           "</intent-filter></activity>",
       std::nullopt},
      // MAIN in one activity, LAUNCHER in the next: neither.
      {"<activity android:name=\".A\"><intent-filter>" + main + "</intent-filter></activity>"
       "<activity android:name=\".B\"><intent-filter>" + launcher + "</intent-filter></activity>",
       std::nullopt},
      {"<activity-alias android:name=\".Alias\" android:targetActivity=\".A\"><intent-filter>" + main + launcher +
           "</intent-filter></activity-alias>",
       ".Alias"},
      {"<activityx android:name=\".X\"><intent-filter>" + main + launcher + "</intent-filter></activityx>",
       std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(launcherActivity(c.manifest), c.want) << c.manifest;
}

// The namespace is trimmed, and when empty the id takes its place. A leading-dot or bare class
// name gets the namespace and a dot in front, and a dotted full name is kept. A name that already
// holds "/" is used as the whole component.
TEST(LaunchComponent, ClassFromActivityNamespaceAndID) {
  struct Case {
    std::string id, ns, activity, want;
  } cases[] = {
      {"com.example.app", "", ".MainActivity", "com.example.app/com.example.app.MainActivity"},
      {"com.app", " com.ns ", ".Main", "com.app/com.ns.Main"},
      {"com.app", "com.ns", "Main", "com.app/com.ns.Main"},
      {"com.app", "", "Main", "com.app/com.app.Main"},
      {"com.app", "com.ns", "com.other.Main", "com.app/com.other.Main"},
      {"com.app", "com.ns", "com.x/.Main", "com.x/.Main"},
  };
  for (const auto& c : cases) EXPECT_EQ(formatAndroidLaunchComponent(c.id, c.ns, c.activity), c.want) << c.activity;
}

TEST(Small, FirstPIDAndDeviceID) {
  // The first whitespace-separated token made only of digits wins, so "pid:" and "12a" are skipped
  // and "77" is taken.
  EXPECT_EQ(firstPID("4321 1234\n"), "4321");
  EXPECT_EQ(firstPID("pid: 12a 77\n"), "77");
  EXPECT_EQ(firstPID("no pid\n"), std::nullopt);
  EXPECT_EQ(firstPID(""), std::nullopt);
  struct Case {
    mobile::RunRequest r;
    // An explicit DeviceID wins. Otherwise the trimmed OS and model are joined by "|" even when
    // one is empty, and both empty give "".
    std::string want;
  } cases[] = {
      {{.OS = "35", .Model = "pixel8", .DeviceID = "emulator-5554"}, "emulator-5554"},
      {{.OS = "35", .Model = "pixel8"}, "35|pixel8"},
      {{.Model = " Pixel 8 "}, "| Pixel 8"},
      {{.OS = " 35"}, "35|"},
      {{}, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(mobileDeviceID(c.r), c.want) << c.r.OS << c.r.Model;
}

// app-debug.apk is preferred. Otherwise the first .apk in byte order whose name does not end in
// -unsigned (any case) is taken. When every APK is unsigned, the first in byte order is used ("B"
// sorts before "a"). With no APK, the error names the expected path.
TEST(DebugAPK, ExpectedPathElseFirstSignedByName) {
  const std::string dir = "/g/app/build/outputs/apk/debug/";
  struct Case {
    std::vector<std::string> apks;
    std::string want;
  } cases[] = {
      {{"app-debug.apk", "a.apk"}, "app-debug.apk"},
      {{"b-unsigned.apk", "c.apk", "d.apk"}, "c.apk"},
      {{"B-UNSIGNED.apk", "a-Unsigned.apk"}, "B-UNSIGNED.apk"},
      {{"notes.txt"}, ""},
  };
  for (const auto& c : cases) {
    Tree t;
    t.files.Dir(dir);
    for (const auto& a : c.apks) t.files.File(dir + a);
    auto got = findAndroidDebugAPK(*t.host, "/g", ":app");
    if (c.want.empty()) {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().Message(), "debug APK not found at " + dir + "app-debug.apk");
    } else {
      ASSERT_TRUE(got) << got.error().Message();
      EXPECT_EQ(*got, dir + c.want);
    }
  }
  Tree t;
  // Each colon in the module becomes a path segment, so :feature:app maps to feature/app.
  EXPECT_EQ(androidDebugAPKPath(*t.host, "/g", ":feature:app"), "/g/feature/app/build/outputs/apk/debug/app-debug.apk");
}

}  // namespace
}  // namespace vel::nativeandroid
