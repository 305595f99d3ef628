// Folders of the user's own in places that every local user shares (the
// temporary folder): decrypted copies, working copies.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace vel::core {

// Both refuse a parent folder in which other users can rename what the user
// makes (they could swap the private folder for a link between its check and
// its use): "refusing <parent>: <reason>", before anything is made there.

// A new folder below parent named prefix and a random part, for the user
// alone (0700; on Windows an access list that grants only the user); an
// existing folder is never taken over.
Result<std::string> MakePrivateDir(const std::string& parent, std::string_view prefix);

// The folder at path, made for the user alone when it is missing. One that is
// there must be a folder, not a link (or junction), belong to the user and be
// open to no one else's writes; it is then closed to other users as a new one
// is. Anything else is refused: "refusing <path>: <reason>".
Result<void> EnsurePrivateDir(const std::string& path);

// The parent rules, as plain computations (both are tested on either system).
// POSIX: a folder writable by its group or by others lets them rename its
// entries unless it has the sticky bit (/tmp has). mode: the st_mode bits.
// Empty when the folder may hold a private folder, else the reason.
std::string SharedParentProblem(unsigned mode);

// Windows: the temporary folder is the user's own there (%LOCALAPPDATA%\Temp:
// the user, the system and the administrators), and a private folder's own
// access list keeps others from renaming it; what still lets them is a parent
// whose list grants them "delete child" (or the right to change the list or
// the owner, which gives it), or no list at all.
struct AccessEntry {
  bool allows = true;        // an access-allowed entry; denials are not counted on
  bool inheritOnly = false;  // for what is made inside only, not the folder itself
  bool trusted = false;      // the user, the system, the administrators
  std::uint32_t mask = 0;
};
std::string SharedParentProblemWindows(const std::optional<std::vector<AccessEntry>>& list);

// name as one user's folder in the temporary folder: "<name>-<uid>" where the
// users share it (POSIX); on Windows, where it is the user's own, name itself.
std::string PerUserName(std::string_view name);

// Removes the folder and everything in it; errors are ignored.
void RemoveTree(const std::string& path);

}  // namespace vel::core
