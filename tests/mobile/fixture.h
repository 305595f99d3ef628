// A Windows workstation with the Android SDK in C:\sdk, on an in-memory tree;
// the runner stub answers adb, the emulator and the SDK's command-line tools.
// The host's console and the stub's are proc's streams: run the code through proc.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "core/format.h"
#include "executil/host.h"
#include "mobile/internal.h"
#include "support/support.h"

namespace vel::mobile::testing {

inline const std::string kADB = R"(^C:\\sdk\\platform-tools\\adb\.exe )";
inline const std::string kEmulator = R"(^C:\\sdk\\emulator\\emulator\.exe )";
inline const std::string kAVDManager = R"(^C:\\sdk\\cmdline-tools\\latest\\bin\\avdmanager\.bat )";
inline const std::string kSDKManager = R"(^C:\\sdk\\cmdline-tools\\latest\\bin\\sdkmanager\.bat )";

inline const std::string kInfo = "\u2139\uFE0F ";
inline const std::string kWarn = "\u26A0\uFE0F ";

struct WindowsSDK {
  WindowsSDK(std::initializer_list<support::EnvMap::value_type> extra = {}) : env(extra) {
    env.emplace("ANDROID_HOME", "C:\\sdk");
    env.emplace("PATH", "C:\\Windows\\System32");
    env.emplace("PATHEXT", ".COM;.EXE;.BAT;.CMD");
    files.Dir("C:\\Windows\\System32");
    files.File("C:\\sdk\\platform-tools\\adb.exe").File("C:\\sdk\\emulator\\emulator.exe");
    files.File("C:\\sdk\\cmdline-tools\\latest\\bin\\avdmanager.bat");
    files.File("C:\\sdk\\cmdline-tools\\latest\\bin\\sdkmanager.bat");
    host.emplace(support::HostOver(proc.Context(), env, files, "win32", stub));
  }
  void Image(const std::string& api) { files.Dir("C:\\sdk\\system-images\\android-" + api + "\\google_apis\\x86_64"); }
  // adb devices, in the folder given (empty: the current one).
  void Devices(const std::string& lines) {
    stub.Register(kADB + "devices$").Prints("List of devices attached\r\n" + lines + "\r\n");
  }
  void AVDNameOf(const std::string& serial, const std::string& avd) {
    stub.Register(kADB + "-s " + serial + " shell getprop ro\\.boot\\.qemu\\.avd_name$").Prints(avd + "\r\n");
  }
  void AVDs(const std::string& lines) { stub.Register(kEmulator + "-list-avds$").Prints(lines); }
  // adb by name, as after the SDK set-up of an earlier step.
  void ADBOnPath() { host->Env().Setenv("PATH", "C:\\sdk\\platform-tools"); }

  support::InProcess proc;
  support::EnvMap env;
  support::FakeFiles files;
  support::RunnerStub stub{proc.Context()};
  support::TempDir temp;
  std::optional<executil::Host> host;
  executil::Host& H() { return *host; }
  Prep MakePrep(int attempts = 600) {
    Prep p(*host);
    p.waits.bootAttempts = attempts;
    proc.SetNow(kStart);  // the pauses take no time
    p.tempDir = temp.Str();
    p.sdkWritable = [this](const std::string&) { return writable; };
    return p;
  }
  // The pauses since MakePrep, one second each.
  int Pauses() const { return static_cast<int>((proc.Context().Now() - kStart) / std::chrono::seconds(1)); }
  const core::Clock::time_point kStart{std::chrono::hours(24 * 365 * 50)};
  bool writable = true;
};

// The value when error is empty, else that error.
template <class T>
void ExpectOutcome(const Result<T>& got, const T& want, const std::string& error) {
  if (error.empty()) {
    ASSERT_TRUE(got) << got.error().Message();
    EXPECT_EQ(*got, want);
  } else {
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().Message(), error);
  }
}

}  // namespace vel::mobile::testing
