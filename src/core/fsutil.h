// File-system helpers shared by the state files and the installers.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace vel::core {

struct Context;

// The inputs of the rules for the user's configuration, cache and home
// folders and the temporary folder (XDG on Linux, the application-data
// folders on Windows). Each invocation takes its own from its environment;
// the rules are pure computation over them, so the Windows branch is
// testable everywhere.
struct DirEnv {
  bool windows = false;
  std::string home, xdgConfigHome, xdgCacheHome, appData, localAppData, userProfile, tmpdir;
};
using EnvLookup = std::function<std::optional<std::string>(std::string_view)>;
// The variables of lookupEnv (nullopt: unset), by Windows' names or the others'.
DirEnv DirEnvOf(const EnvLookup& lookupEnv, bool windows);
// The context's environment, by the names of the system the tool runs on.
DirEnv DirEnvOf(const Context& ctx);
Result<std::string> UserConfigDirFor(const DirEnv& env);
Result<std::string> UserCacheDirFor(const DirEnv& env);
Result<std::string> UserHomeDirFor(const DirEnv& env);
// tmpdir holds $TMPDIR, or on Windows %TMP% else %TEMP%; Windows then falls
// back to the profile folder before its own (which users may not write to).
std::string TempDirFor(const DirEnv& env);

// Permission bits in the POSIX form (0644). Windows keeps only whether the
// owner may write (a read-only file); folders there take no mode.
using FileMode = unsigned;

// Creates the folder (and missing parents) with the given mode; an existing folder is kept as it is.
Result<void> MkdirAll(const std::string& path, FileMode mode);

// Reads a whole file. A missing file is an error whose code is kNotExist.
inline constexpr const char* kNotExist = "fs.not_exist";
Result<std::string> ReadFile(const std::string& path);

// Reads a per-user state file: only a regular file (a FIFO, device or folder
// in its place is refused without waiting on it) of at most `limit` bytes.
// A missing file is an error whose code is kNotExist.
inline constexpr std::size_t kStateFileLimit = 4 << 20;
Result<std::string> ReadRegularFile(const std::string& path, std::size_t limit = kStateFileLimit);

// Writes the file atomically: a temporary file in the same folder, flushed
// and synced, then renamed over the target; the result has exactly `mode`.
// The temporary file is "." + the file's name + ".tmp-" + a random part; on
// Linux it has no name until just before the rename. Errors name path.
inline constexpr const char* kAtomicTempInfix = ".tmp-";
Result<void> WriteFileAtomic(const std::string& path, std::string_view data, FileMode mode);

// How WriteFileWhole treats a symbolic link at the path it is given.
enum class AtLink {
  Follow,   // the file the link leads to is replaced; the link stays
  Replace,  // the link itself gives way to the new file
};

// Writes a file that the user named, whole or not at all: through
// WriteFileAtomic, so that a full disk or a kill leaves the path holding what
// it held before (nothing, or the old file). A new file gets exactly `mode`;
// an existing regular file keeps its own. A device or a pipe at the path is
// written in place: it holds no file to keep whole, and renaming over it
// would put a file in its place. A folder there is an error.
Result<void> WriteFileWhole(const std::string& path, std::string_view data, FileMode mode, AtLink links);

// Removes the temporary files that WriteFileAtomic of path left behind when
// its process was killed. Only safe while no other writer of path runs.
void RemoveStaleTemps(const std::string& path);
// Those temporary files' names (without the folder), in name order.
std::vector<std::string> StaleTemps(const std::string& path);

// What stands at a path once its links are followed: nothing (a dangling
// link too), a regular file, or something a save must never replace.
enum class FileKind { Missing, Regular, Folder, Device, Pipe, Other };
Result<FileKind> KindOf(const std::string& path);
// "folder", "device", "named pipe", "special file"; "regular file" and
// "nothing" for the other two.
const char* FileKindName(FileKind kind);

// Moves a closed file over another of the same folder, replacing it.
Result<void> RenameFile(const std::string& from, const std::string& to);

// The path with the symbolic links of its last element followed (a dangling
// link gives the path it points to), so a save replaces a link's target
// rather than the link. An error only for a loop of links.
Result<std::string> FollowLinks(const std::string& path);

// Writes the file in place: an existing file is truncated and keeps its mode,
// a new one gets exactly `mode` whatever the umask.
Result<void> WriteFile(const std::string& path, std::string_view data, FileMode mode);

// Removes a file; a missing file is no error.
Result<void> RemoveFile(const std::string& path);

// The process's working folder; "cannot read the working folder: <reason>"
// when the system cannot tell (the folder was removed, say).
inline constexpr const char* kGetwdFailed = "cannot read the working folder: ";
Result<std::string> Getwd();

// The path rules of the system the tool runs on (core/filepath.h).
std::string JoinPath(std::string_view a, std::string_view b);
std::string BaseName(std::string_view path);
std::string DirName(std::string_view path);

}  // namespace vel::core
