// File-system helpers shared by the state files and the installers.
#pragma once

#include <string>
#include <sys/types.h>

#include "core/error.h"

namespace vel::core {

// The user's configuration and cache folders and the temporary folder, as the
// operating system defines them (XDG on Linux, the application-data folders on Windows).
Result<std::string> UserConfigDir();
Result<std::string> UserCacheDir();
Result<std::string> UserHomeDir();
std::string TempDir();

// The same rules as pure computation over an environment lookup, so the
// Windows branch is testable everywhere.
struct DirEnv {
  bool windows = false;
  std::string home, xdgConfigHome, xdgCacheHome, appData, localAppData, userProfile, tmpdir;
};
Result<std::string> UserConfigDirFor(const DirEnv& env);
Result<std::string> UserCacheDirFor(const DirEnv& env);
DirEnv CurrentDirEnv();

// Creates the folder (and missing parents) with the given mode; an existing folder is kept as it is.
Result<void> MkdirAll(const std::string& path, mode_t mode);

// Reads a whole file. A missing file is an error whose code is kNotExist.
inline constexpr const char* kNotExist = "fs.not_exist";
Result<std::string> ReadFile(const std::string& path);

// Writes the file atomically: a temporary file in the same folder, flushed
// and synced, then renamed over the target; the result has exactly `mode`.
Result<void> WriteFileAtomic(const std::string& path, std::string_view data, mode_t mode);

// Removes a file; a missing file is no error.
Result<void> RemoveFile(const std::string& path);

std::string JoinPath(std::string_view a, std::string_view b);
std::string BaseName(std::string_view path);
std::string DirName(std::string_view path);

}  // namespace vel::core
