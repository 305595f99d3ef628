/*
 * Backs the FileView interface with std::filesystem calls, each in its non-throwing error_code
 * form, so that a failure becomes false or nullopt instead of an exception. Paths cross into and
 * out of std::filesystem only through FsPath and PathText. RealFiles hands out one shared
 * instance, and its IsDir and IsFile forward to the free functions of the same names.
 */
#include "core/fileview.h"

#include <algorithm>
#include <filesystem>

#include "core/fspath.h"
#include "core/fsutil.h"

namespace vel::core {
namespace {

namespace fs = std::filesystem;

class Real final : public FileView {
 public:
  bool IsDir(const std::string& path) const override { return core::IsDir(path); }
  bool IsFile(const std::string& path) const override { return core::IsFile(path); }
  std::optional<std::vector<DirEntry>> ReadDir(const std::string& path) const override {
    std::error_code ec;
    fs::directory_iterator it(FsPath(path), ec);
    if (ec) return std::nullopt;
    std::vector<DirEntry> out;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
      if (ec) return std::nullopt;
      std::error_code kindErr;
      // An entry that is a symbolic link counts as not a folder, even when it leads to one. An
      // entry whose kind cannot be read counts as not a folder too, because the error_code form of
      // is_directory yields false.
      bool dir = it->is_directory(kindErr) && !it->is_symlink(kindErr);
      out.push_back({PathText(it->path().filename()), dir});
    }
    // Directory iteration order is unspecified, so the entries are sorted by byte-wise name to
    // give the name order the interface promises.
    std::sort(out.begin(), out.end(), [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
    return out;
  }
  Result<std::string> ReadFile(const std::string& path) const override { return core::ReadFile(path); }
  std::optional<std::string> EvalSymlinks(const std::string& path) const override {
    std::error_code ec;
    auto p = fs::canonical(FsPath(path), ec);
    if (ec) return std::nullopt;
    return PathText(p);
  }
  std::optional<std::string> ReadLink(const std::string& path) const override {
    std::error_code ec;
    auto p = fs::read_symlink(FsPath(path), ec);
    if (ec) return std::nullopt;
    return PathText(p);
  }
  std::optional<std::int64_t> ModTime(const std::string& path) const override {
    std::error_code ec;
    auto t = fs::last_write_time(FsPath(path), ec);
    if (ec) return std::nullopt;
    // The file clock's epoch is its own, so only differences between two results mean anything;
    // the count is converted to nanoseconds.
    return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
  }
};

}  // namespace

bool IsDir(const std::string& path) {
  if (path.empty()) return false;
  std::error_code ec;
  return fs::is_directory(FsPath(path), ec);
}

bool IsFile(const std::string& path) {
  if (path.empty()) return false;
  std::error_code ec;
  auto st = fs::status(FsPath(path), ec);
  // status follows links, so a link to a regular file counts as a file and a dangling link does
  // not. Only folders are excluded, so devices and pipes also count as files.
  return !ec && fs::exists(st) && !fs::is_directory(st);
}

const FileView& RealFiles() {
  static const Real* real = new Real;  // never destroyed: used from any thread until the end
  return *real;
}

}  // namespace vel::core
