// The rules for the folder that a private folder is made in, shared by the
// POSIX and Windows sides so that both are tested everywhere.
#include <cstdio>

#include "core/privdir.h"

namespace vel::core {

std::string SharedParentProblem(unsigned mode) {
  constexpr unsigned kOthersWrite = 022, kSticky = 01000;
  if ((mode & kOthersWrite) == 0 || (mode & kSticky) != 0) return "";
  char text[8];
  std::snprintf(text, sizeof text, "%04o", mode & 07777);
  return std::string("other users can write to it and it has no sticky bit (mode ") + text +
         "); add the sticky bit or use a folder of your own";
}

std::string SharedParentProblemWindows(const std::optional<std::vector<AccessEntry>>& list) {
  // FILE_DELETE_CHILD, WRITE_DAC, WRITE_OWNER, GENERIC_ALL.
  constexpr std::uint32_t kRenameInside = 0x40 | 0x40000 | 0x80000 | 0x10000000;
  if (!list) return "it has no access list, so everyone can delete or rename what is in it; use a folder of your own";
  for (const auto& e : *list) {
    if (e.allows && !e.inheritOnly && !e.trusted && (e.mask & kRenameInside) != 0) {
      return "other users can delete or rename what is in it; use a folder of your own";
    }
  }
  return "";
}

}  // namespace vel::core
