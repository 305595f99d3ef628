/*
 * Lays out an app's port block, where each run target sits at a fixed offset from the app's base
 * port, and prints that layout as a header and lines. PortForTarget adds PortOffset's offset for a
 * target and slot to the base; PickFreeInstance and ResolvePortForRun then ask
 * bootstrap::PortListening which ports are taken, to choose a free slot or port for the mobile
 * targets only.
 */
#include <string>

#include "bootstrap/bootstrap.h"
#include "core/format.h"
#include "mobile/mobile.h"

namespace vel::mobile {

// One offset prints as a single port, two as a range: base 8000 with 3 and 5 gives 8003–8005.
std::string formatOffsetRange(int base, int from, int to) {
  if (from == to) return std::to_string(base + from);
  return Sprintf("%d\u2013%d", base + from, base + to);
}

// mobileSlots ends the Metro pool line, clamped to 1..11 with values below 1 taken as 4: base 8000
// and 0 give 8001–8004.
std::vector<AppPortLine> AppPortLines(int base, int stride, int mobileSlots) {
  int n = mobileSlots;
  if (n < 1) n = 4;
  if (n > 11) n = 11;
  return {
      {"chrome", formatOffsetRange(base, 0, 0), "+0"},
      {"ios-simulator", formatOffsetRange(base, 1, 1), "+1"},
      {"android-emulator", formatOffsetRange(base, 2, 2), "+2"},
      {"ios-device", formatOffsetRange(base, 3, 5), "+3..+5, slots 0\u20132"},
      {"android-device", formatOffsetRange(base, 6, 8), "+6..+8, slots 0\u20132"},
      {"mobile Metro pool", formatOffsetRange(base, 1, n), Sprintf("+1..+%d", n)},
      {"macos", formatOffsetRange(base, 9, 9), "+9"},
      {"windows", formatOffsetRange(base, 10, 10), "+10"},
      {"linux", formatOffsetRange(base, 11, 11), "+11"},
      {"next app block", formatOffsetRange(base, stride, stride), Sprintf("+%d, stride", stride)},
  };
}

std::string FormatAppPortLine(std::string_view label, std::string_view ports, std::string_view note) {
  if (note.empty()) return Sprintf("  %s: %s", std::string(label), std::string(ports));
  return Sprintf("  %s: %s (%s)", std::string(label), std::string(ports), std::string(note));
}

// The reserved range always ends at base+11, the linux offset; stride shows only as text.
std::string FormatAppPortHeader(int base, int stride) {
  return Sprintf("appPortBase: %d (stride %d, reserved %d\u2013%d)", base, stride, base, base + 11);
}

std::string FormatAppPortBlock(int base, int stride, int mobileSlots) {
  std::string text = FormatAppPortHeader(base, stride);
  for (const auto& line : AppPortLines(base, stride, mobileSlots)) {
    text += "\n" + FormatAppPortLine(line.Label, line.Ports, line.Note);
  }
  return text;
}

Result<int> PortForTarget(int base, std::string_view target, int slot) {
  auto offset = PortOffset(target, slot);
  if (!offset) return Fail(offset.error());
  return base + *offset;
}

bool IsMobileIOSOrAndroid(std::string_view target) {
  const std::string t = NormalizeTarget(target);
  return t == "ios-simulator" || t == "android-emulator" || t == "ios-device" || t == "android-device";
}

// Only the two device targets probe: the first of slots 0..2 whose port nobody listens on is
// returned, and a probe error stops the search.
Result<int> PickFreeInstance(executil::Host& h, int base, int /*stride*/, std::string_view target) {
  const std::string t = NormalizeTarget(target);
  if (t != "ios-device" && t != "android-device") return 0;
  for (int slot = 0; slot < 3; ++slot) {
    auto port = PortForTarget(base, t, slot);
    if (!port) return Fail(port.error());
    auto busy = bootstrap::PortListening(h, *port);
    if (!busy) return Fail(busy.error());
    if (!*busy) return slot;
  }
  return Fail(Sprintf("all three ports for %s are in use; stop another session first", t));
}

// For the four mobile targets, tries the target's port and the same port one and two strides up:
// 8001 with stride 20 tries 8001, 8021, 8041; a port outside 1..65535 fails before probing.
Result<int> ResolvePortForRun(executil::Host& h, int base, int stride, std::string_view target, int slot) {
  const std::string t = NormalizeTarget(target);
  auto first = PortForTarget(base, target, slot);
  if (!first) return Fail(first.error());
  const int p = *first;
  if (!IsMobileIOSOrAndroid(t)) return p;
  // A zero stride would probe one port three times, so 20 is used instead.
  if (stride == 0) stride = 20;
  for (int port : {p, p + stride, p + 2 * stride}) {
    if (port < 1 || port > 65535) return Fail(Sprintf("computed port %d is out of range", port));
    auto busy = bootstrap::PortListening(h, port);
    if (!busy) return Fail(busy.error());
    if (!*busy) return port;
  }
  return Fail(Sprintf("no free port for %s near %d (also tried +%d and +%d)", t, p, stride, 2 * stride));
}

}  // namespace vel::mobile
