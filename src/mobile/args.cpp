/*
 * Turns run-target names into one spelling, then derives from a target its port offset and the key
 * that tells its devices apart.
 */
#include <string>

#include "core/format.h"
#include "core/strings.h"
#include "mobile/mobile.h"

namespace vel::mobile {

// Matching is case-insensitive, and underscores are accepted for hyphens; any other name comes
// back only lowercased, so later lookups still see it.
std::string NormalizeTarget(std::string_view name) {
  std::string t = core::ToLowerASCII(name);
  if (t == "web" || t == "chrome") return "chrome";
  if (t == "android" || t == "android-emulator" || t == "android_emulator") return "android-emulator";
  if (t == "ios-device" || t == "ios_device") return "ios-device";
  if (t == "ios-simulator" || t == "ios_simulator") return "ios-simulator";
  if (t == "android-device" || t == "android_device") return "android-device";
  return t;
}

// Offsets run chrome 0, ios-simulator 1, android-emulator 2, ios-device 3 to 5, android-device 6
// to 8, macos 9, windows 10, linux 11; for example android-device in slot 1 gives 6 + 1 = 7. The
// slot matters only for the two physical-device targets.
Result<int> PortOffset(std::string_view target, int slot) {
  const std::string t = NormalizeTarget(target);
  if (t == "chrome") return 0;
  if (t == "ios-simulator") return 1;
  if (t == "android-emulator") return 2;
  if (t == "ios-device" || t == "android-device") {
    if (slot < 0 || slot > 2) return Fail(Sprintf("%s port slot must be 0, 1, or 2", t));
    return (t == "ios-device" ? 3 : 6) + slot;
  }
  if (t == "macos") return 9;
  if (t == "windows") return 10;
  if (t == "linux") return 11;
  return Fail(Sprintf("unknown run target: %s", std::string(target)));
}

// An explicit device ID wins, then "os|model" when both are given; for the iOS simulator the bars
// are trimmed, so os "17" with no model gives "17", and neither gives "ios".
std::string DeviceIDForTarget(std::string_view target, std::string_view os, std::string_view model,
                              std::string_view deviceID) {
  if (!deviceID.empty()) return std::string(deviceID);
  if (!os.empty() && !model.empty()) return std::string(os) + "|" + std::string(model);
  const std::string t = NormalizeTarget(target);
  if (t == "ios-simulator") {
    std::string key = core::TrimRight(core::TrimLeft(std::string(os) + "|" + std::string(model), "|"), "|");
    return key.empty() ? "ios" : key;
  }
  if (t == "android-emulator") return "android";
  return t;
}

// Keeps only lowercase letters and digits, e.g. "Pixel 7 Pro" becomes "pixel7pro".
std::string NormKey(std::string_view text) {
  std::string out;
  for (char c : core::ToLowerASCII(text)) {
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) out.push_back(c);
  }
  return out;
}

}  // namespace vel::mobile
