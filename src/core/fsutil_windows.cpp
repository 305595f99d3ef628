// The file calls of Windows. Modes map to the read-only attribute only.
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <limits>

#include "core/format.h"
#include "core/fsutil.h"
#include "core/handle.h"
#include "core/wintext.h"

namespace vel::core {
namespace {

Error SystemError(std::string_view op, const std::string& path, DWORD code) {
  Error e(Sprintf("%s %s: %s", std::string(op), path, win::ErrorText(code)));
  // ERROR_PATH_NOT_FOUND, raised when a parent folder is missing, counts as not existing too.
  if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) e.WithCode(kNotExist);
  return e;
}

Result<void> WriteAll(HANDLE h, std::string_view data, const std::string& path) {
  while (!data.empty()) {
    DWORD n = 0;
    // Each call writes at most 1 GiB so the length fits a DWORD. n may be smaller than chunk, and
    // remove_prefix(n) continues from there: 3 GiB takes at least three calls.
    DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(data.size(), 1u << 30));
    if (!::WriteFile(h, data.data(), chunk, &n, nullptr)) return Fail(SystemError("write", path, GetLastError()));
    data.remove_prefix(n);
  }
  return {};
}

// Without the owner's write bit the file is read-only.
void ApplyMode(const std::wstring& path, FileMode mode) {
  // Only bit 0200 matters: 0644 clears the read-only attribute, 0444 sets it. Other attributes are
  // kept, and a path whose attributes cannot be read is left as it is.
  DWORD attrs = GetFileAttributesW(path.c_str());
  if (attrs == INVALID_FILE_ATTRIBUTES) return;
  DWORD want = (mode & 0200) != 0 ? attrs & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY)
                                  : attrs | FILE_ATTRIBUTE_READONLY;
  if (want != attrs) SetFileAttributesW(path.c_str(), want);
}

}  // namespace

Result<void> MkdirAll(const std::string& path, FileMode mode) {
  std::wstring wide = win::Wide(path);
  DWORD attrs = GetFileAttributesW(wide.c_str());
  if (attrs != INVALID_FILE_ATTRIBUTES) {
    // An existing folder succeeds at once, and any other existing object fails. This function sets
    // no mode on the folders it creates.
    if ((attrs & FILE_ATTRIBUTE_DIRECTORY) != 0) return {};
    return Fail(Sprintf("mkdir %s: not a directory", path));
  }
  std::string parent = DirName(path);
  // Recursion stops at an empty or "." parent, or when DirName returns the path unchanged.
  if (!parent.empty() && parent != path && parent != ".") {
    if (auto r = MkdirAll(parent, mode); !r) return r;
  }
  // ERROR_ALREADY_EXISTS is accepted because the folder may appear between the attribute check and
  // this call.
  if (!CreateDirectoryW(wide.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) {
    return Fail(SystemError("mkdir", path, GetLastError()));
  }
  return {};
}

namespace {

// Reads to the end; more than `limit` bytes fail, also when the file grows
// while it is read.
Result<std::string> ReadAll(HANDLE h, const std::string& path, std::size_t limit) {
  std::string data;
  char buf[65536];
  for (;;) {
    DWORD n = 0;
    if (!::ReadFile(h, buf, sizeof buf, &n, nullptr)) return Fail(SystemError("read", path, GetLastError()));
    // A successful read of zero bytes marks the end of the file.
    if (n == 0) break;
    // The limit is checked before appending, as in the POSIX version: data never grows past limit.
    if (data.size() + n > limit) return Fail(Sprintf("read %s: larger than %d bytes", path, limit));
    data.append(buf, n);
  }
  return data;
}

}  // namespace

Result<std::string> ReadFile(const std::string& path) {
  // The wide sharing lets other processes keep writing, renaming or deleting the file while it is
  // read.
  Handle h(CreateFileW(win::Wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                       nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!h.Valid()) return Fail(SystemError("open", path, GetLastError()));
  return ReadAll(h.Get(), path, std::numeric_limits<std::size_t>::max());
}

Result<std::string> ReadRegularFile(const std::string& path, std::size_t limit) {
  Handle h(CreateFileW(win::Wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                       nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!h.Valid()) return Fail(SystemError("open", path, GetLastError()));
  // A pipe or a device in the file's place is refused before anything is read.
  if (GetFileType(h.Get()) != FILE_TYPE_DISK) return Fail(Sprintf("read %s: not a regular file", path));
  return ReadAll(h.Get(), path, limit);
}

Result<void> WriteFileAtomic(const std::string& path, std::string_view data, FileMode mode) {
  // The counter is shared by all threads, so two saves in the same tick of one process still get
  // different names.
  static std::atomic<unsigned> counter{0};
  std::string dir = DirName(path);
  std::string tmp;
  Handle h;
  // A fresh name in the same folder, so the final move stays on one volume.
  for (int attempt = 0; attempt < 100 && !h.Valid(); ++attempt) {
    // The name is ".", then the base name, the infix, and the process id, tick count and counter
    // in hex.
    tmp = JoinPath(dir.empty() ? "." : dir,
                   Sprintf(".%s%s%x%x%x", BaseName(path), kAtomicTempInfix, static_cast<unsigned>(GetCurrentProcessId()),
                           static_cast<unsigned>(GetTickCount64()), counter.fetch_add(1)));
    // CREATE_NEW fails with ERROR_FILE_EXISTS on a taken name, and the loop then tries the next
    // counter value. Share mode 0 keeps others out while the file is written.
    h.Reset(CreateFileW(win::Wide(tmp).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
    // Any error other than a name clash ends the attempts at once.
    if (!h.Valid() && GetLastError() != ERROR_FILE_EXISTS) return Fail(SystemError("open", path, GetLastError()));
  }
  // After 100 clashes the function gives up.
  if (!h.Valid()) return Fail(SystemError("open", path, GetLastError()));
  std::wstring wtmp = win::Wide(tmp);
  // fail closes the handle first, since a file still open without delete sharing cannot be
  // deleted.
  auto fail = [&](Error e) -> Result<void> {
    h.Reset();
    DeleteFileW(wtmp.c_str());
    return Fail(std::move(e));
  };
  if (auto r = WriteAll(h.Get(), data, path); !r) return fail(r.error());
  // Flushed before the move, so the bytes are on disk before the name replaces the old file.
  if (!FlushFileBuffers(h.Get())) return fail(SystemError("sync", path, GetLastError()));
  if (int code = h.Close(); code != 0) return fail(SystemError("close", path, static_cast<DWORD>(code)));
  if (DWORD code = win::MoveReplacing(wtmp, win::Wide(path)); code != 0) return fail(SystemError("rename", path, code));
  // The read-only attribute is set only on the final name, after the move, so the temporary file
  // is never read-only while fail may still have to delete it.
  ApplyMode(win::Wide(path), mode);
  return {};
}

Result<void> WriteFile(const std::string& path, std::string_view data, FileMode mode) {
  std::wstring wide = win::Wide(path);
  bool created = true;
  // CREATE_NEW tells whether the file is new. An existing file is truncated and keeps its
  // attributes.
  HANDLE raw = CreateFileW(wide.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (raw == INVALID_HANDLE_VALUE && GetLastError() == ERROR_FILE_EXISTS) {
    created = false;
    raw = CreateFileW(wide.c_str(), GENERIC_WRITE, 0, nullptr, TRUNCATE_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  }
  Handle h(raw);
  if (!h.Valid()) return Fail(SystemError("open", path, GetLastError()));
  if (auto r = WriteAll(h.Get(), data, path); !r) return r;
  if (int code = h.Close(); code != 0) return Fail(SystemError("close", path, static_cast<DWORD>(code)));
  // mode is applied only to a file this call created.
  if (created) ApplyMode(wide, mode);
  return {};
}

Result<FileKind> KindOf(const std::string& path) {
  // Opened for its attributes alone, following links and junctions to what they name.
  Handle h(CreateFileW(win::Wide(path).c_str(), FILE_READ_ATTRIBUTES,
                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                       FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  // FILE_FLAG_BACKUP_SEMANTICS is what lets CreateFileW open a folder, so folders reach the checks
  // below.
  if (!h.Valid()) {
    DWORD code = GetLastError();
    if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) return FileKind::Missing;
    return Fail(SystemError("stat", path, code));
  }
  // Files and folders both report FILE_TYPE_DISK. Character devices such as NUL and CON report
  // FILE_TYPE_CHAR.
  switch (GetFileType(h.Get())) {
    case FILE_TYPE_DISK:
      break;
    case FILE_TYPE_CHAR:
      return FileKind::Device;
    case FILE_TYPE_PIPE:
      return FileKind::Pipe;
    default:
      return FileKind::Other;
  }
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(h.Get(), &info)) return Fail(SystemError("stat", path, GetLastError()));
  // Only the directory attribute separates a folder from a regular file here.
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return FileKind::Folder;
  return FileKind::Regular;
}

Result<void> RenameFile(const std::string& from, const std::string& to) {
  if (DWORD code = win::MoveReplacing(win::Wide(from), win::Wide(to)); code != 0) {
    // The system's error text is lowercased before it goes into the message.
    return Fail(Error(Sprintf("rename %s %s: %s", from, to, LowerErrorText(win::ErrorText(code)))));
  }
  return {};
}

Result<void> WriteFileWhole(const std::string& path, std::string_view data, FileMode mode, AtLink links) {
  std::string target = path;
  // FollowLinks runs first, so with Follow the write lands on what the links lead to.
  if (links == AtLink::Follow) {
    auto followed = FollowLinks(path);
    if (!followed) return Fail(followed.error());
    target = std::move(*followed);
  }
  // A link still standing here gives way to the file (AtLink::Replace), whatever it leads to.
  const DWORD attrs = GetFileAttributesW(win::Wide(target).c_str());
  // A reparse point still at target is taken as Regular instead of being passed to KindOf, which
  // would follow it. The atomic write below then replaces the link itself.
  const bool link = attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
  auto kind = link ? Result<FileKind>(FileKind::Regular) : KindOf(target);
  // What cannot be told is left to the write, whose error names it.
  if (kind && *kind == FileKind::Folder) return Fail(Sprintf("open %s: is a directory", path));
  // NUL, CON and the like take the bytes in place.
  if (kind && *kind != FileKind::Missing && *kind != FileKind::Regular) return WriteFile(target, data, mode);
  // Only the read-only attribute is a mode here, and a read-only file cannot be replaced anyway.
  return WriteFileAtomic(target, data, mode);
}

Result<void> RemoveFile(const std::string& path) {
  if (!DeleteFileW(win::Wide(path).c_str())) {
    DWORD code = GetLastError();
    // As on POSIX, a file that is already missing counts as removed.
    if (code != ERROR_FILE_NOT_FOUND && code != ERROR_PATH_NOT_FOUND) return Fail(SystemError("remove", path, code));
  }
  return {};
}

Result<std::string> Getwd() {
  // Called with size 0, GetCurrentDirectoryW returns the length needed including the terminating
  // NUL. The second call returns the length without it.
  DWORD n = GetCurrentDirectoryW(0, nullptr);
  if (n == 0) return Fail(std::string(kGetwdFailed) + LowerErrorText(win::ErrorText(GetLastError())));
  std::wstring buf(n, L'\0');
  n = GetCurrentDirectoryW(n, buf.data());
  if (n == 0) return Fail(std::string(kGetwdFailed) + LowerErrorText(win::ErrorText(GetLastError())));
  // For "C:\a" the first call gives 5 and the second gives 4, so the resize drops the NUL.
  buf.resize(n);
  return win::Narrow(buf);
}

}  // namespace vel::core
