// Folders of the user's own in places that every local user shares (the
// temporary folder): decrypted copies, working copies.
#pragma once

#include <string>
#include <string_view>

#include "core/error.h"

namespace vel::core {

// A new folder below parent named prefix and a random part, for the user
// alone (0700; on Windows an access list that grants only the user); an
// existing folder is never taken over.
Result<std::string> MakePrivateDir(const std::string& parent, std::string_view prefix);

// The folder at path, made for the user alone when it is missing. One that is
// there must be a folder, not a link (or junction), belong to the user and be
// open to no one else's writes; it is then closed to other users as a new one
// is. Anything else is refused: "refusing <path>: <reason>".
Result<void> EnsurePrivateDir(const std::string& path);

// name as one user's folder in the temporary folder: "<name>-<uid>" where the
// users share it (POSIX); on Windows, where it is the user's own, name itself.
std::string PerUserName(std::string_view name);

// Removes the folder and everything in it; errors are ignored.
void RemoveTree(const std::string& path);

}  // namespace vel::core
