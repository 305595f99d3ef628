// The owners of what a stopped run leaves on Windows: processes and folders.
#include <windows.h>

#include <filesystem>
#include <system_error>

#include "core/format.h"
#include "core/fspath.h"
#include "core/handle.h"
#include "secrets/sops_internal.h"

namespace vel::secrets::internal {

long long CurrentPid() { return static_cast<long long>(::GetCurrentProcessId()); }

bool ProcessGone(long long pid) {
  if (pid <= 0 || pid > 0xFFFFFFFFLL) return true;
  core::Handle p(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid)));
  if (!p) return ::GetLastError() == ERROR_INVALID_PARAMETER;  // no such process
  DWORD code = 0;
  return ::GetExitCodeProcess(p.Get(), &code) && code != STILL_ACTIVE;
}

Result<void> CheckOwnFolder(const std::string& path) {
  std::error_code ec;
  auto st = std::filesystem::symlink_status(core::FsPath(path), ec);
  if (ec) return Fail(Sprintf("%s: %s", path, ec.message()));
  if (std::filesystem::is_symlink(st)) return Fail(Sprintf("%s is a symbolic link", path));
  if (!std::filesystem::is_directory(st)) return Fail(Sprintf("%s is not a folder", path));
  return {};
}

}  // namespace vel::secrets::internal
