// The rules for the folder a private folder is made in, as plain
// computations: the POSIX mode form and the Windows access-list form.
#include <gtest/gtest.h>

#include "core/privdir.h"

namespace vel::core {
namespace {

// SharedParentProblem returns an empty string for an acceptable mode, else a message. A group or
// others write bit without the sticky bit is refused. The file-type bits (040000) are ignored. The
// mode shown is the low four octal digits, so 0777 prints "0777" and 02775 prints "2775".
TEST(SharedParentProblem, OthersWritesWithoutTheStickyBit) {
  // Builds the expected refusal text around the mode as the function prints it.
  auto open = [](const std::string& mode) {
    return "other users can write to it and it has no sticky bit (mode " + mode +
           "); add the sticky bit or use a folder of your own";
  };
  struct Case {
    unsigned mode;
    std::string problem;
  } cases[] = {
      {0700, ""},
      {0755, ""},
      {0711, ""},
      {01777, ""},   // /tmp
      {01770, ""},   // a group's shared folder with the sticky bit
      {040700, ""},  // st_mode with the type bits
      {0777, open("0777")},
      {040777, open("0777")},
      {0770, open("0770")},   // the group alone can write
      {0757, open("0757")},   // others alone can write
      {02775, open("2775")},  // a group's shared folder, set-group-id only
      {0733, open("0733")},
  };
  for (const auto& c : cases) {
    // Printed in octal so a failing row shows the mode as written in the table.
    EXPECT_EQ(SharedParentProblem(c.mode), c.problem) << std::oct << c.mode;
  }
}

// SharedParentProblemWindows ignores entries for the user, denials and inherit-only grants. Any
// other grant holding delete-child, write-DAC, write-owner or generic-all is refused. A missing
// list (nullopt) means everyone may act and gets its own message, while an empty list grants no
// one.
TEST(SharedParentProblemWindows, WhoMayDeleteOrRenameInside) {
  // Named access masks; the "modify" case shows kModify alone is accepted, while each single right
  // from kDeleteChild on is refused.
  constexpr std::uint32_t kFullControl = 0x1f01ff, kModify = 0x1301bf, kReadExecute = 0x1200a9, kWriteData = 0x120116,
                          kDeleteChild = 0x40, kWriteDac = 0x40000, kWriteOwner = 0x80000, kGenericAll = 0x10000000;
  const std::string others = "other users can delete or rename what is in it; use a folder of your own";
  // "user" marks an entry as the user's own; "someone" keeps the defaults, which the other cases
  // show to be an allowing, non-inherit-only grant.
  auto user = [](std::uint32_t mask) { return AccessEntry{.trusted = true, .mask = mask}; };
  auto someone = [](std::uint32_t mask) { return AccessEntry{.mask = mask}; };
  struct Case {
    const char* name;
    std::optional<std::vector<AccessEntry>> list;
    std::string problem;
  } cases[] = {
      {"the user's own temporary folder", std::vector{user(kFullControl), user(kFullControl)}, ""},
      {"others may read", std::vector{user(kFullControl), someone(kReadExecute)}, ""},
      {"others may add files and folders", std::vector{user(kFullControl), someone(kWriteData)}, ""},
      {"others may modify (no delete child)", std::vector{user(kFullControl), someone(kModify)}, ""},
      {"full control for what others make inside only",
       std::vector{user(kFullControl), AccessEntry{.inheritOnly = true, .mask = kFullControl}}, ""},
      {"a denial names no grant", std::vector{user(kFullControl), AccessEntry{.allows = false, .mask = kFullControl}},
       ""},
      {"an empty list grants no one", std::vector<AccessEntry>{}, ""},
      {"others have full control", std::vector{user(kFullControl), someone(kFullControl)}, others},
      {"others may delete children", std::vector{someone(kDeleteChild)}, others},
      {"others may change the list", std::vector{someone(kWriteDac)}, others},
      {"others may take the ownership", std::vector{someone(kWriteOwner)}, others},
      {"others have generic all", std::vector{someone(kGenericAll)}, others},
      {"no list at all", std::nullopt,
       "it has no access list, so everyone can delete or rename what is in it; use a folder of your own"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SharedParentProblemWindows(c.list), c.problem) << c.name;
  }
}

}  // namespace
}  // namespace vel::core
