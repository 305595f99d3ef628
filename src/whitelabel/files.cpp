/*
 * File-system helpers for the white-label steps. PathError formats every failure, and a missing
 * path is tagged so callers can tell it apart. WriteFile removes a link at the target and then
 * calls the platform writeFileNoFollow. MkdirAll makes missing ancestors recursively, from the top
 * down. Walk builds a sorted pre-order traversal on ListDir and never descends into links.
 */
#include "whitelabel/files.h"

#include <algorithm>
#include <filesystem>

#include "core/filepath.h"
#include "core/fileview.h"
#include "core/fspath.h"
#include "core/fsutil.h"

namespace vel::whitelabel::files {
namespace fs = std::filesystem;

std::string Join(std::string_view a, std::string_view b) { return core::JoinPaths(core::HostPathStyle(), {a, b}); }

std::string Parent(std::string_view path) { return core::ParentPath(core::HostPathStyle(), path); }

bool Exists(const std::string& path) {
  std::error_code ec;
  // A status error is not reported; any failure reads as "does not exist".
  return fs::exists(fs::status(core::FsPath(path), ec));
}

bool IsDir(const std::string& path) { return core::IsDir(path); }

bool IsFile(const std::string& path) { return core::IsFile(path); }

Error PathError(std::string_view op, const std::string& path, std::error_code ec) {
  Error e(std::string(op) + " " + path + ": " + core::LowerErrorText(ec.message()));
  // Only not-found errors carry kNotExist.
  if (ec == std::errc::no_such_file_or_directory) e.WithCode(core::kNotExist);
  return e;
}

Result<std::string> ReadFile(const std::string& path) { return core::ReadFile(path); }

Result<void> WriteFile(const std::string& path, std::string_view data, unsigned perm) {
  std::error_code ec;
  // A link here is removed first, so the write creates a regular file in its place and the link's
  // target is never touched.
  if (fs::is_symlink(fs::symlink_status(core::FsPath(path), ec))) {
    fs::remove(core::FsPath(path), ec);
    if (ec) return Fail(PathError("remove", path, ec));
  }
  if (std::error_code err = writeFileNoFollow(path, data, perm)) return Fail(PathError("open", path, err));
  return {};
}

Result<void> MkdirAll(const std::string& path) {
  if (path.empty()) return {};
  std::error_code ec;
  const fs::path p = core::FsPath(path);
  fs::file_status st = fs::status(p, ec);
  if (fs::is_directory(st)) return {};
  // Something other than a folder already at the path fails as not_a_directory.
  if (fs::exists(st)) return Fail(PathError("mkdir", path, std::make_error_code(std::errc::not_a_directory)));
  fs::path parent = p.parent_path();
  // Ancestors are made first. Example: for "a/b/c" with only "a" present, the recursive call makes
  // "a/b", then this call makes "c". The parent != p test stops the recursion at a root, whose
  // parent is itself.
  if (!parent.empty() && parent != p) {
    auto r = MkdirAll(core::PathText(parent));
    if (!r) return r;
  }
  if (std::error_code err = makeDir(path)) {
    // A failed mkdir is accepted when the folder exists afterwards, for example when something
    // else made it in the meantime.
    if (!IsDir(path)) return Fail(PathError("mkdir", path, err));
  }
  return {};
}

Result<unsigned> PermBits(const std::string& path) {
  std::error_code ec;
  fs::file_status st = fs::status(core::FsPath(path), ec);
  if (ec) return Fail(PathError("stat", path, ec));
  // Keeps only the owner, group and other rwx bits. Example: 04755 gives 0755.
  return static_cast<unsigned>(st.permissions() & fs::perms::mask) & 0777u;
}

Result<std::vector<Entry>> ListDir(const std::string& path) {
  std::error_code ec;
  fs::directory_iterator it(core::FsPath(path), ec);
  if (ec) return Fail(PathError("open", path, ec));
  std::vector<Entry> entries;
  // An error while advancing ends the loop. It is reported after the loop, and the entries
  // gathered so far are discarded.
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    Entry e;
    e.name = core::PathText(it->path().filename());
    // The entry path is built from the caller's path and the entry name, not from the iterator's
    // path.
    e.path = core::PathText(core::FsPath(path) / it->path().filename());
    std::error_code kindErr;
    // symlink_status reports a link as Link rather than as its target. An error here, or an
    // unusual file type, leaves kind as Other.
    fs::file_status st = it->symlink_status(kindErr);
    if (fs::is_symlink(st)) {
      e.kind = Kind::Link;
    } else if (fs::is_directory(st)) {
      e.kind = Kind::Dir;
    } else if (fs::is_regular_file(st)) {
      e.kind = Kind::File;
    }
    entries.push_back(std::move(e));
  }
  if (ec) return Fail(PathError("readdir", path, ec));
  // Sorting by byte order gives Walk a fixed order on every platform.
  std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.name < b.name; });
  return entries;
}

namespace {

// fn sees an entry before its children. Stop or an error passes upward unchanged, which ends the
// whole walk. SkipDir skips only this entry's children and becomes Continue, so siblings are still
// visited. Only Dir entries are listed, so links are never followed.
Result<Step> walkFrom(const Entry& entry, const std::function<Result<Step>(const Entry&)>& fn) {
  auto step = fn(entry);
  if (!step || *step == Step::Stop) return step;
  if (entry.kind != Kind::Dir || *step == Step::SkipDir) return Step::Continue;
  auto children = ListDir(entry.path);
  if (!children) return std::unexpected(children.error());
  for (const Entry& child : *children) {
    auto r = walkFrom(child, fn);
    if (!r || *r == Step::Stop) return r;
  }
  return Step::Continue;
}

}  // namespace

Result<void> Walk(const std::string& root, const std::function<Result<Step>(const Entry&)>& fn) {
  Entry top;
  top.path = root;
  top.name = core::PathText(core::FsPath(root).filename());
  std::error_code ec;
  fs::file_status st = fs::symlink_status(core::FsPath(root), ec);
  // The root is checked with lstat. A missing root fails with a not-found error that carries
  // kNotExist.
  if (ec || !fs::exists(st)) return Fail(PathError("lstat", root, ec ? ec : std::make_error_code(std::errc::no_such_file_or_directory)));
  // A root that is itself a link is visited but not entered.
  top.kind = fs::is_symlink(st) ? Kind::Link : fs::is_directory(st) ? Kind::Dir : fs::is_regular_file(st) ? Kind::File : Kind::Other;
  auto r = walkFrom(top, fn);
  if (!r) return std::unexpected(r.error());
  return {};
}

}  // namespace vel::whitelabel::files
