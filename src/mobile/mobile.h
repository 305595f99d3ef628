// Mobile app runs: the run targets and their ports in an app's port block,
// and the device a run needs: a booted Android emulator (an AVD found,
// created and started, or a remote one), a connected Android device, or a
// booted iOS simulator. Everything reaches the machine through the run's
// executil::Host; the waits are the caller's to shorten (tests).
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace vel::executil {
class Host;
}

namespace vel::mobile {

// The canonical run target of an alias ("web" is "chrome", "android" is
// "android-emulator", ...); other names come back lowered. Not trimmed.
std::string NormalizeTarget(std::string_view name);
// The target's offset in the app port block; slot (0..2) counts for the two
// device targets only.
Result<int> PortOffset(std::string_view target, int slot);
// The device key a run request leads to: the device id, else "os|model",
// else by target ("ios", "android", or the target's name).
std::string DeviceIDForTarget(std::string_view target, std::string_view os, std::string_view model,
                              std::string_view deviceID);
// The text lowered, every run of characters other than a-z and 0-9 removed
// (iPhone 16 Pro gives iphone16pro): the key models and devices compare by.
std::string NormKey(std::string_view text);

// One line of the printed port block.
struct AppPortLine {
  std::string Label;
  std::string Ports;  // one port, or "a–b"
  std::string Note;
};

// base+from, or base+from and base+to joined by an en dash.
std::string formatOffsetRange(int base, int from, int to);
// The ten lines of the block; mobileSlots below 1 counts as 4, above 11 as 11.
std::vector<AppPortLine> AppPortLines(int base, int stride, int mobileSlots);
std::string FormatAppPortLine(std::string_view label, std::string_view ports, std::string_view note);
std::string FormatAppPortHeader(int base, int stride);
// The heading and the ten lines, one per line, without a final newline.
std::string FormatAppPortBlock(int base, int stride, int mobileSlots);

Result<int> PortForTarget(int base, std::string_view target, int slot);
bool IsMobileIOSOrAndroid(std::string_view target);
// The first of the device targets' three slots whose port nobody listens on;
// slot 0 for every other target, without probing.
Result<int> PickFreeInstance(executil::Host& h, int base, int stride, std::string_view target);
// The run's port: the target's port in this block, for the mobile targets
// the first free one of it and the same offset in the next two blocks.
Result<int> ResolvePortForRun(executil::Host& h, int base, int stride, std::string_view target, int slot);

// How long the preparation waits for an emulator, on the clock of the host's
// context (a test's moves on at once). Tests shorten these.
struct Waits {
  // An emulator still running after this window has started.
  std::chrono::milliseconds emulatorStart{25000};
  // Polls of sys.boot_completed, one pause apart (the pause stands for a second in the messages).
  int bootAttempts = 600;
  std::chrono::milliseconds pause{1000};
  // Bounds the one wait-for-device that runs outside the polls.
  std::chrono::milliseconds deviceWait{60000};
};

// The preparation's machine: the run's host, the waits, where an emulator's
// standard error goes while it starts, and the write test of the SDK folder.
struct Prep {
  explicit Prep(executil::Host& h);

  executil::Host& host;
  Waits waits;
  std::string tempDir;  // default: the temporary folder of the host's environment
  // Whether <sdk>/.vel-write-test can be written (and is removed again).
  std::function<bool(const std::string& sdk)> sdkWritable;

  void Sleep(std::chrono::milliseconds d) const;
  std::chrono::steady_clock::time_point Now() const;
};

// The device for a mobile run on any target but "android-emulator": an iOS
// device's UDID as given, a booted iOS simulator's UDID, a connected Android
// device's serial (or AVD name), "android", or the key for other targets.
// dir: where adb runs (empty: the current folder).
Result<std::string> PrepareDevice(Prep& p, std::string_view dir, std::string_view target, std::string_view key);
// An emulator that runs and has booted, and the name the app runner
// addresses it by. A preset key (os|model) fills an empty os or model.
Result<std::string> PrepareAndroidEmulator(Prep& p, std::string_view dir, std::string_view os,
                                           std::string_view model, std::string_view key);
// The serial of a ready device whose serial or AVD name is `name` (empty or
// "android": the first).
Result<std::string> ResolveADBSerial(executil::Host& h, std::string_view dir, std::string_view name);

}  // namespace vel::mobile
