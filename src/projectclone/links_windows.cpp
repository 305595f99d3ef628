// The links of the project setup on Windows, made through the system's API
// (names never pass through a command interpreter): junctions, hard links
// and symbolic links.
#include <windows.h>
#include <winioctl.h>

#include <cstring>
#include <vector>

#include "core/format.h"
#include "core/handle.h"
#include "core/wintext.h"
#include "projectclone/links.h"

#ifndef SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE
// These are fallbacks for SDK headers that lack the names.
#define SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE 0x2
#endif
#ifndef IO_REPARSE_TAG_MOUNT_POINT
#define IO_REPARSE_TAG_MOUNT_POINT 0xA0000003L
#endif
#ifndef IO_REPARSE_TAG_SYMLINK
#define IO_REPARSE_TAG_SYMLINK 0xA000000CL
#endif

namespace vel::projectclone {

namespace {

using core::win::Wide;

::vel::Result<void> lastError(const char* op, const std::string& path) {
  // Call this right after the failing API call, before anything else can overwrite the last error.
  return Fail(Sprintf("%s %s: %s", op, path, core::win::ErrorText(::GetLastError())));
}

// Path-not-found comes back when a parent folder is missing; both codes mean nothing is there.
bool notFound(DWORD err) { return err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND; }

bool fileID(const std::string& path, DWORD flags, BY_HANDLE_FILE_INFORMATION& info) {
  // Access 0 is enough to read file information. Backup semantics lets folders open too, and flags
  // can add FILE_FLAG_OPEN_REPARSE_POINT to stay on a link instead of its target.
  core::Handle f(::CreateFileW(Wide(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                               OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | flags, nullptr));
  return f && ::GetFileInformationByHandle(f.Get(), &info);
}

// The mount-point form of the reparse data (a junction), laid out as the
// file system expects it.
struct MountPointHeader {
  DWORD tag;
  // Counts the bytes after tag, dataLength and reserved: the four WORD fields below plus both path
  // strings.
  WORD dataLength;
  WORD reserved;
  // Offsets are measured from the start of the path strings, just after this header. Lengths
  // exclude the terminating null.
  WORD substituteOffset;
  WORD substituteLength;
  WORD printOffset;
  WORD printLength;
};

class WindowsLinkOps final : public LinkOps {
 public:
  ::vel::Result<EntryKind> Lstat(const std::string& path) const override {
    const std::wstring w = Wide(path);
    DWORD attrs = ::GetFileAttributesW(w.c_str());
    if (attrs == INVALID_FILE_ATTRIBUTES) {
      if (notFound(::GetLastError())) return EntryKind::Missing;
      return std::unexpected(lastError("lstat", path).error());
    }
    if ((attrs & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
      WIN32_FIND_DATAW fd{};
      // For a reparse point, FindFirstFileW puts the tag in dwReserved0. The symbolic-link tag
      // gives Symlink; junctions and every other tag give Reparse.
      HANDLE h = ::FindFirstFileW(w.c_str(), &fd);
      if (h == INVALID_HANDLE_VALUE) return std::unexpected(lastError("lstat", path).error());
      ::FindClose(h);
      return fd.dwReserved0 == IO_REPARSE_TAG_SYMLINK ? EntryKind::Symlink : EntryKind::Reparse;
    }
    return (attrs & FILE_ATTRIBUTE_DIRECTORY) != 0 ? EntryKind::Folder : EntryKind::File;
  }

  ::vel::Result<EntryKind> Stat(const std::string& path) const override {
    BY_HANDLE_FILE_INFORMATION info{};
    // The file is opened without the reparse flag, so links are followed to their target.
    if (!fileID(path, 0, info)) {
      if (notFound(::GetLastError())) return EntryKind::Missing;
      return std::unexpected(lastError("stat", path).error());
    }
    return (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? EntryKind::Folder : EntryKind::File;
  }

  ::vel::Result<std::vector<DirEntry>> List(const std::string& folder) const override {
    WIN32_FIND_DATAW fd{};
    // The "\*" pattern lists the folder's entries; "." and ".." are dropped below. A continue
    // inside the do-while still reaches FindNextFileW. A linked folder carries both attributes, so
    // it is not a real folder. The listing stops where FindNextFileW returns false.
    HANDLE h = ::FindFirstFileW(Wide(folder + "\\*").c_str(), &fd);
    if (h == INVALID_HANDLE_VALUE) return std::unexpected(lastError("open", folder).error());
    std::vector<DirEntry> out;
    do {
      std::string name = core::win::Narrow(fd.cFileName);
      if (name == "." || name == "..") continue;
      bool dir = (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
                 (fd.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0;
      out.push_back(DirEntry{name, dir});
    } while (::FindNextFileW(h, &fd));
    ::FindClose(h);
    return out;
  }

  ::vel::Result<void> RemoveLink(const std::string& path) const override {
    const std::wstring w = Wide(path);
    DWORD attrs = ::GetFileAttributesW(w.c_str());
    // Folder links carry the directory attribute and are removed with RemoveDirectoryW; other
    // links use DeleteFileW. When the attributes cannot be read, DeleteFileW is tried and its
    // error reported.
    bool ok = (attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY) != 0)
                  ? ::RemoveDirectoryW(w.c_str())
                  : ::DeleteFileW(w.c_str());
    if (!ok) return lastError("remove", path);
    return {};
  }

  // Fails on a folder that is not empty.
  bool RemoveEmptyFolder(const std::string& path) const override { return ::RemoveDirectoryW(Wide(path).c_str()); }

  ::vel::Result<void> RemoveFile(const std::string& path) const override {
    if (!::DeleteFileW(Wide(path).c_str())) return lastError("remove", path);
    return {};
  }

  bool SameFile(const std::string& a, const std::string& b) const override {
    BY_HANDLE_FILE_INFORMATION ia{}, ib{};
    // a is opened on the link itself and b through it, so only a hard link of b's target matches.
    // The volume serial and both halves of the file index must agree.
    if (!fileID(a, FILE_FLAG_OPEN_REPARSE_POINT, ia) || !fileID(b, 0, ib)) return false;
    return ia.dwVolumeSerialNumber == ib.dwVolumeSerialNumber && ia.nFileIndexHigh == ib.nFileIndexHigh &&
           ia.nFileIndexLow == ib.nFileIndexLow;
  }

  ::vel::Result<void> Symlink(const std::string& link, const std::string& target, bool folder) const override {
    const std::wstring l = Wide(link), t = Wide(target);
    DWORD flags = folder ? SYMBOLIC_LINK_FLAG_DIRECTORY : 0;
    // The unprivileged flag lets developer mode create links without elevation.
    if (::CreateSymbolicLinkW(l.c_str(), t.c_str(), flags | SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE)) return {};
    // Systems before developer mode existed refuse the extra flag.
    if (::GetLastError() == ERROR_INVALID_PARAMETER && ::CreateSymbolicLinkW(l.c_str(), t.c_str(), flags)) return {};
    return lastError("symlink", link);
  }

  ::vel::Result<void> HardLink(const std::string& link, const std::string& target) const override {
    // CreateHardLinkW takes the new name first, then the existing file.
    if (!::CreateHardLinkW(Wide(link).c_str(), Wide(target).c_str(), nullptr)) return lastError("link", link);
    return {};
  }

  ::vel::Result<void> Junction(const std::string& link, const std::string& target) const override {
    std::wstring full(MAX_PATH, L'\0');
    const std::wstring t = Wide(target);
    // When the buffer is too short, the call returns the size needed including the null. A
    // 300-character path gives 301 > MAX_PATH, and a second call with 301 slots returns 300.
    DWORD n = ::GetFullPathNameW(t.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
    if (n > full.size()) {
      full.resize(n);
      n = ::GetFullPathNameW(t.c_str(), n, full.data(), nullptr);
    }
    if (n == 0) return lastError("junction", link);
    full.resize(n);
    const std::wstring substitute = L"\\??\\" + full;
    // Each string is counted with its terminating null. Full path "C:\t" (4 chars) makes an
    // 8-character substitute and (8+1+4+1)*2 = 28 bytes.
    const std::size_t pathBytes = (substitute.size() + 1 + full.size() + 1) * sizeof(wchar_t);
    // Below this bound, every length and offset set below fits its WORD.
    if (pathBytes + 8 > 16 * 1024) return Fail(Sprintf("junction %s: target path too long", link));

    // The buffer is zero-filled, so both terminators are already in place.
    std::vector<unsigned char> buf(sizeof(MountPointHeader) + pathBytes, 0);
    MountPointHeader header{};
    header.tag = IO_REPARSE_TAG_MOUNT_POINT;
    // For example, 28 path bytes give 8 + 28 = 36.
    header.dataLength = static_cast<WORD>(8 + pathBytes);
    header.substituteOffset = 0;
    header.substituteLength = static_cast<WORD>(substitute.size() * sizeof(wchar_t));
    // The print name starts past the substitute and its null: 8 characters give offset 18 and
    // print length 8.
    header.printOffset = static_cast<WORD>((substitute.size() + 1) * sizeof(wchar_t));
    header.printLength = static_cast<WORD>(full.size() * sizeof(wchar_t));
    std::memcpy(buf.data(), &header, sizeof header);
    std::memcpy(buf.data() + sizeof header, substitute.c_str(), substitute.size() * sizeof(wchar_t));
    std::memcpy(buf.data() + sizeof header + header.printOffset, full.c_str(), full.size() * sizeof(wchar_t));

    const std::wstring l = Wide(link);
    // The junction is an empty folder made first, so this fails if anything already stands at
    // link.
    if (!::CreateDirectoryW(l.c_str(), nullptr)) return lastError("junction", link);
    // The folder is opened without sharing, with write access and the reparse flag, so the reparse
    // data lands on the folder itself.
    core::Handle dir(::CreateFileW(l.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                   FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    DWORD returned = 0;
    if (!dir || !::DeviceIoControl(dir.Get(), FSCTL_SET_REPARSE_POINT, buf.data(), static_cast<DWORD>(buf.size()),
                                   nullptr, 0, &returned, nullptr)) {
      // The error is taken before closing and removing, since those calls can change the last
      // error. The removal's own result is ignored.
      auto err = lastError("junction", link);
      dir.Reset();  // the folder cannot be removed while it is open
      ::RemoveDirectoryW(l.c_str());
      return err;
    }
    return {};
  }
};

}  // namespace

const LinkOps& SystemLinkOps() {
  // The ops object is built once, on first use, and shared by every caller.
  static const WindowsLinkOps ops;
  return ops;
}

}  // namespace vel::projectclone
