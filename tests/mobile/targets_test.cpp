/*
 * Tests pin how run-target names are normalized and keyed, where each target sits in an app's port
 * block, and the exact text the port block prints. Most tests walk a table of cases through one
 * function. The port-block tests check the formatted lines one by one, and then the whole block
 * joined.
 */
#include <gtest/gtest.h>

#include "fixture.h"

namespace vel::mobile {
namespace {

// Input is lowercased and underscores become hyphens, "web" becomes "chrome" and a bare "android"
// becomes "android-emulator". Surrounding spaces stay, so " web" is not recognized, and unknown
// names such as "Pixel" only come back lowercased.
TEST(Targets, AliasesLowerButDoNotTrim) {
  const std::pair<const char*, const char*> cases[] = {
      {"Web", "chrome"},
      {"chrome", "chrome"},
      {"ANDROID", "android-emulator"},
      {"android_emulator", "android-emulator"},
      {"iOS_Device", "ios-device"},
      {"ios_simulator", "ios-simulator"},
      {"Android-Device", "android-device"},
      {"MacOS", "macos"},
      {"windows", "windows"},
      {"Pixel", "pixel"},
      {" web", " web"},
      {"", ""},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(NormalizeTarget(in), want) << in;
}

TEST(Targets, PortOffsets) {
  struct Case {
    const char* target;
    int slot;
    int want;
    const char* error;  // empty: no error
  };
  // Single-port targets ignore the slot: chrome is +0 even with slot 7. Device targets add the
  // slot to their base offset, so ios-device slot 2 is 3+2=5 and android-device slot 2 is 6+2=8. A
  // slot outside 0–2 is an error, and an unknown target's error keeps the caller's spelling
  // ("TV").
  const Case cases[] = {
      {"chrome", 7, 0, ""},
      {"ios-simulator", 0, 1, ""},
      {"android", 0, 2, ""},
      {"ios_device", 0, 3, ""},
      {"ios-device", 2, 5, ""},
      {"android_device", 2, 8, ""},
      {"macos", 0, 9, ""},
      {"windows", 0, 10, ""},
      {"Linux", 0, 11, ""},
      {"ios-device", 3, -1, "ios-device port slot must be 0, 1, or 2"},
      {"ANDROID-DEVICE", -1, -1, "android-device port slot must be 0, 1, or 2"},
      {"tv", 0, -1, "unknown run target: tv"},
      {"TV", 0, -1, "unknown run target: TV"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    testing::ExpectOutcome(PortOffset(c.target, c.slot), c.want, c.error);
  }
  // Base 4000, plus android-device offset 6, plus slot 1, gives 4007.
  EXPECT_EQ(PortForTarget(4000, "android-device", 1).value_or(0), 4007);
}

TEST(Targets, DeviceKeys) {
  struct Case {
    const char *target, *os, *model, *id, *want;
  };
  // Simulator and web targets join OS and model with "|" when both are set, use whichever one is
  // set, or fall back to "ios" or "chrome". android-emulator ignores the OS and always gives
  // "android". android-device uses the id, or "android-device" when there is no id, even if a
  // model is given.
  const Case cases[] = {
      {"ios-simulator", "", "", "", "ios"},
      {"ios-simulator", "", "iPhone 15", "", "iPhone 15"},
      {"ios_simulator", "17", "", "", "17"},
      {"ios-simulator", "18", "iphone16", "", "18|iphone16"},
      {"chrome", "a", "b", "", "a|b"},
      {"android-emulator", "35", "", "", "android"},
      {"android-device", "", "", "R58N12", "R58N12"},
      {"ANDROID_DEVICE", "", "pixel", "", "android-device"},
      {"Web", "", "", "", "chrome"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(DeviceIDForTarget(c.target, c.os, c.model, c.id), c.want) << c.target << " " << c.os << " " << c.model;
  }
  // Alias and underscore spellings count as mobile; web and desktop targets do not.
  EXPECT_TRUE(IsMobileIOSOrAndroid("android"));
  EXPECT_TRUE(IsMobileIOSOrAndroid("ios_device"));
  EXPECT_FALSE(IsMobileIOSOrAndroid("chrome"));
  EXPECT_FALSE(IsMobileIOSOrAndroid("macos"));
}

TEST(Targets, NormKey) {
  // Only ASCII letters and digits survive, lowercased; spaces, dots, hyphens and underscores are
  // dropped.
  EXPECT_EQ(NormKey("iPhone 16 Pro"), "iphone16pro");
  EXPECT_EQ(NormKey("com.apple.CoreSimulator.SimRuntime.iOS-18-2"), "comapplecoresimulatorsimruntimeios182");
  // The two bytes of the non-ASCII letter are dropped like any other non-alphanumeric byte.
  EXPECT_EQ(NormKey("Pixel_8 \xC3\xA9"), "pixel8");
}

// With base 4000 the reserved range ends at base+11 (4011), whatever the stride. The Metro pool
// spans 4 slots (+1..+4) by default, and en dashes separate the ends of each range.
TEST(PortBlock, DefaultBlockByteForByte) {
  EXPECT_EQ(FormatAppPortBlock(4000, 20, 4),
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
            "  next app block: 4020 (+20, stride)");
}

TEST(PortBlock, MetroSlotsClampedAndLines) {
  struct Case {
    int slots;
    const char *ports, *note;
  };
  // The slot count is clamped: zero or negative falls back to 4, above 11 is cut to 11, and a
  // single slot prints one port with no dash.
  const Case cases[] = {
      {1, "5001", "+1..+1"}, {0, "5001\u20135004", "+1..+4"}, {-3, "5001\u20135004", "+1..+4"},
      {11, "5001\u20135011", "+1..+11"}, {30, "5001\u20135011", "+1..+11"},
  };
  for (const auto& c : cases) {
    auto lines = AppPortLines(5000, 100, c.slots);
    // AppPortLines gives the ten target lines without the header; index 5 is the Metro pool and
    // index 9 is the next block at base+stride.
    ASSERT_EQ(lines.size(), 10u);
    EXPECT_EQ(lines[5].Label, "mobile Metro pool");
    EXPECT_EQ(lines[5].Ports, c.ports) << c.slots;
    EXPECT_EQ(lines[5].Note, c.note) << c.slots;
    EXPECT_EQ(lines[9].Ports, "5100");
    EXPECT_EQ(lines[9].Note, "+100, stride");
  }
  EXPECT_EQ(FormatAppPortLine("x", "1", ""), "  x: 1");
  // Base 10 with both offsets 2 collapses to the single port 12.
  EXPECT_EQ(formatOffsetRange(10, 2, 2), "12");
  // The reserved end is 3000+11 even though the stride is 40.
  EXPECT_EQ(FormatAppPortHeader(3000, 40), "appPortBase: 3000 (stride 40, reserved 3000\u20133011)");
}

}  // namespace
}  // namespace vel::mobile
