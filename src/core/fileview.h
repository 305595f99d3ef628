// A read-only view of the file system for code that searches install folders,
// so that the Windows searches can be driven by an in-memory tree in tests.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/error.h"

namespace vel::core {

struct DirEntry {
  std::string name;
  bool isDir = false;  // the entry itself is a folder (a link to one is not)
};

class FileView {
 public:
  virtual ~FileView() = default;
  // Following links; false for an empty path or one that cannot be inspected.
  virtual bool IsDir(const std::string& path) const = 0;
  // Exists and is not a folder.
  virtual bool IsFile(const std::string& path) const = 0;
  // The entries in name order; nullopt when the folder cannot be listed.
  virtual std::optional<std::vector<DirEntry>> ReadDir(const std::string& path) const = 0;
  virtual Result<std::string> ReadFile(const std::string& path) const = 0;
  // The path with every symbolic link resolved; nullopt when that fails.
  virtual std::optional<std::string> EvalSymlinks(const std::string& path) const = 0;
  // The target of a symbolic link, unresolved.
  virtual std::optional<std::string> ReadLink(const std::string& path) const = 0;
  // Modification time in nanoseconds of an arbitrary but fixed epoch; only
  // comparisons between results mean something.
  virtual std::optional<std::int64_t> ModTime(const std::string& path) const = 0;
};

// The real file system.
const FileView& RealFiles();

// Its IsDir and IsFile, for file layers of their own that read and write.
bool IsDir(const std::string& path);
bool IsFile(const std::string& path);

}  // namespace vel::core
