// The links of the project setup on POSIX systems: symbolic links.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "core/format.h"
#include "core/fspath.h"
#include "projectclone/links.h"

namespace vel::projectclone {

namespace {

::vel::Result<void> errnoFail(const char* op, const std::string& path, int err) {
  return Fail(Sprintf("%s %s: %s", op, path, core::ErrnoText(err)));
}

// Sockets, pipes and devices all count as File; Reparse is never produced here.
EntryKind kindOf(const struct stat& st) {
  if (S_ISLNK(st.st_mode)) return EntryKind::Symlink;
  if (S_ISDIR(st.st_mode)) return EntryKind::Folder;
  return EntryKind::File;
}

class PosixLinkOps final : public LinkOps {
 public:
  ::vel::Result<EntryKind> Lstat(const std::string& path) const override { return statPath(path, false); }
  ::vel::Result<EntryKind> Stat(const std::string& path) const override { return statPath(path, true); }

  ::vel::Result<std::vector<DirEntry>> List(const std::string& folder) const override {
    std::error_code ec;
    std::vector<DirEntry> out;
    // One error code serves the opening, each step and the entry checks, so any failure ends the
    // loop and fails the whole listing. is_directory follows links, hence the is_symlink test that
    // keeps a linked folder from counting as real.
    for (std::filesystem::directory_iterator it(core::FsPath(folder), ec), end; !ec && it != end; it.increment(ec)) {
      out.push_back(DirEntry{core::PathText(it->path().filename()), it->is_directory(ec) && !it->is_symlink(ec)});
    }
    if (ec) return Fail(Sprintf("open %s: %s", folder, ec.message()));
    return out;
  }

  ::vel::Result<void> RemoveLink(const std::string& path) const override {
    // unlink removes the link itself, never its target; RemoveFile uses the same call.
    if (::unlink(path.c_str()) != 0) return errnoFail("remove", path, errno);
    return {};
  }
  bool RemoveEmptyFolder(const std::string& path) const override { return ::rmdir(path.c_str()) == 0; }
  ::vel::Result<void> RemoveFile(const std::string& path) const override { return RemoveLink(path); }

  // a is read without following and b with following. A hard link of b's target therefore matches,
  // while a symbolic link at a, which has its own inode, does not.
  bool SameFile(const std::string& a, const std::string& b) const override {
    struct stat sa {}, sb {};
    if (::lstat(a.c_str(), &sa) != 0 || ::stat(b.c_str(), &sb) != 0) return false;
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
  }

  ::vel::Result<void> Symlink(const std::string& link, const std::string& target, bool) const override {
    // The target is stored as given, and a relative one resolves from the link's folder. The
    // folder flag has no effect here.
    if (::symlink(target.c_str(), link.c_str()) != 0) return errnoFail("symlink", link, errno);
    return {};
  }
  ::vel::Result<void> Junction(const std::string& link, const std::string&) const override {
    return Fail(Sprintf("junction %s: not supported on this system", link));
  }
  ::vel::Result<void> HardLink(const std::string& link, const std::string& target) const override {
    // link takes the existing target first and the new name second.
    if (::link(target.c_str(), link.c_str()) != 0) return errnoFail("link", link, errno);
    return {};
  }

 private:
  // errno is read right after the failing call, and only ENOENT means Missing. When following, a
  // link whose target is gone is Missing too.
  static ::vel::Result<EntryKind> statPath(const std::string& path, bool follow) {
    struct stat st {};
    int rc = follow ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st);
    if (rc != 0) {
      if (errno == ENOENT) return EntryKind::Missing;
      return Fail(Sprintf("%s %s: %s", follow ? "stat" : "lstat", path, core::ErrnoText(errno)));
    }
    return kindOf(st);
  }
};

}  // namespace

const LinkOps& SystemLinkOps() {
  static const PosixLinkOps ops;
  return ops;
}

}  // namespace vel::projectclone
