// The owners of what a stopped run leaves on Windows: processes and folders.
#include <windows.h>

#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

#include "core/format.h"
#include "core/fspath.h"
#include "core/handle.h"
#include "core/wintext.h"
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

namespace {

// The creation time (100 ns units since 1601) of a process that still runs; nullopt when it has ended.
std::optional<unsigned long long> creationTime(long long pid) {
  if (pid <= 0 || pid > 0xFFFFFFFFLL) return std::nullopt;
  core::Handle p(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid)));
  if (!p) {
    if (::GetLastError() == ERROR_INVALID_PARAMETER) return std::nullopt;
    return 0ULL;  // another user's process: it runs, its start cannot be read
  }
  DWORD code = 0;
  if (::GetExitCodeProcess(p.Get(), &code) && code != STILL_ACTIVE) return std::nullopt;
  FILETIME created{}, exited{}, kernel{}, user{};
  if (!::GetProcessTimes(p.Get(), &created, &exited, &kernel, &user)) return 0ULL;
  return (static_cast<unsigned long long>(created.dwHighDateTime) << 32) | created.dwLowDateTime;
}

}  // namespace

ProcessIdentity SelfIdentity() {
  ProcessIdentity id;
  id.pid = CurrentPid();
  if (auto t = creationTime(id.pid); t && *t != 0) id.start = std::to_string(*t);
  return id;
}

std::optional<ProcessIdentity> IdentityOf(long long pid) {
  auto t = creationTime(pid);
  if (!t) return std::nullopt;
  ProcessIdentity id;
  id.pid = pid;
  if (*t != 0) id.start = std::to_string(*t);
  return id;
}

OwnerState StateOf(const ProcessIdentity& owner) {
  auto now = IdentityOf(owner.pid);
  if (!now) return OwnerState::Ended;
  // Another process took over the id (creation times are absolute, across restarts too).
  if (!owner.start.empty() && !now->start.empty() && now->start != owner.start) return OwnerState::Ended;
  return OwnerState::Running;
}

bool RunsSince(long long pid, long long writtenAt) {
  auto t = creationTime(pid);
  if (!t) return false;
  if (*t == 0) return true;  // cannot tell: taken as the writer
  const long long started = static_cast<long long>(*t / 10000000ULL) - 11644473600LL;
  return started <= writtenAt + 1;
}

bool IsLinkEntry(const std::string& path) {
  DWORD attrs = ::GetFileAttributesW(core::win::Wide(path).c_str());
  return attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

std::string FileIdentity(const std::string& path) {
  core::Handle f(::CreateFileW(core::win::Wide(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                               nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT,
                               nullptr));
  if (!f) return "";
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(f.Get(), &info) || (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ||
      (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    return "";
  }
  // The index carries a sequence number on NTFS: a file put there anew gets another.
  const unsigned long long index = (static_cast<unsigned long long>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  return std::to_string(info.dwVolumeSerialNumber) + ":" + std::to_string(index);
}

std::string RemoveCommand(const std::string& path) { return "del \"" + path + "\""; }

Result<void> CheckOwnFolder(const std::string& path) {
  std::error_code ec;
  auto st = std::filesystem::symlink_status(core::FsPath(path), ec);
  if (ec) return Fail(Sprintf("%s: %s", path, ec.message()));
  if (std::filesystem::is_symlink(st)) return Fail(Sprintf("%s is a symbolic link", path));
  if (!std::filesystem::is_directory(st)) return Fail(Sprintf("%s is not a folder", path));
  return {};
}

}  // namespace vel::secrets::internal
