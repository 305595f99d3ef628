// Private folders on Windows: a new folder under a random name (creation
// fails when the name exists, so none is taken over); the user's profile
// folders already keep other users out.
#include <windows.h>

#include <filesystem>
#include <system_error>

#include "core/filepath.h"
#include "core/format.h"
#include "core/fspath.h"
#include "core/outfile.h"
#include "core/wintext.h"
#include "secrets/sops_internal.h"

namespace vel::secrets::internal {

// Tries up to 16 random names under parent. A name that already exists leads to another try, and
// any other failure ends the search at once. After 16 names that all exist, the result is a "no
// free name" error.
Result<std::string> MakePrivateDir(const std::string& parent, std::string_view prefix) {
  for (int attempt = 0; attempt < 16; ++attempt) {
    std::string path =
        core::JoinPaths(core::PathStyle::Windows, {parent, std::string(prefix) + core::TempNameSuffix()});
    if (::CreateDirectoryW(core::win::Wide(path).c_str(), nullptr)) return path;
    DWORD err = ::GetLastError();
    if (err != ERROR_ALREADY_EXISTS) return Fail(Sprintf("mkdirtemp %s: %s", path, core::win::ErrorText(err)));
  }
  return Fail(Sprintf("mkdirtemp %s: no free name", parent));
}

// Errors are dropped, so a tree that cannot be fully removed stays in part without any report.
void RemoveTree(const std::string& path) {
  std::error_code ec;
  std::filesystem::remove_all(core::FsPath(path), ec);
}

long long CurrentPid() { return static_cast<long long>(::GetCurrentProcessId()); }

bool ProcessGone(long long pid) {
  // Ids outside 1..0xFFFFFFFF cannot name a process as a DWORD, so they count as gone.
  if (pid <= 0 || pid > 0xFFFFFFFFLL) return true;
  HANDLE p = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid));
  // Any other reason OpenProcess fails, such as another user's process, counts as still running.
  if (p == nullptr) return ::GetLastError() == ERROR_INVALID_PARAMETER;  // no such process
  DWORD code = 0;
  // If the exit code cannot be read, the process counts as running.
  bool gone = ::GetExitCodeProcess(p, &code) && code != STILL_ACTIVE;
  ::CloseHandle(p);
  return gone;
}

// Only the symbolic-link and folder checks are made here; the owner and the access rights are not
// looked at.
Result<void> CheckOwnFolder(const std::string& path) {
  std::error_code ec;
  auto st = std::filesystem::symlink_status(core::FsPath(path), ec);
  if (ec) return Fail(Sprintf("%s: %s", path, ec.message()));
  if (std::filesystem::is_symlink(st)) return Fail(Sprintf("%s is a symbolic link", path));
  if (!std::filesystem::is_directory(st)) return Fail(Sprintf("%s is not a folder", path));
  return {};
}

}  // namespace vel::secrets::internal
