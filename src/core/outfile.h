// A file being written under a name of its own, for downloads that must never
// be taken half-written: it is removed again on every path out unless it was
// moved to its final name.
#pragma once

#include <string>
#include <string_view>

#include "core/error.h"

namespace vel::core {

class OutFile {
 public:
  OutFile() = default;
  ~OutFile();
  OutFile(const OutFile&) = delete;
  OutFile& operator=(const OutFile&) = delete;

  // Opens path for writing with mode 0600. exclusive: the name must not
  // exist yet (the error then has code kExists); otherwise a file of that
  // name is removed first, so a link planted there is never written through.
  Result<void> Create(const std::string& path, bool exclusive);
  Result<void> Write(std::string_view data);
  // The permission bits of the open file (Windows has no execute bits: nothing).
  Result<void> SetMode(unsigned mode);
  // Synced before closing, so a crash right after a rename cannot leave an empty file.
  Result<void> SyncAndClose();
  // Moves the closed file to target, replacing an existing file; from then
  // on nothing is removed.
  Result<void> MoveTo(const std::string& target);

  // The file was moved away by other means: nothing is removed any more.
  void Keep() { path_.clear(); }

  const std::string& Path() const { return path_; }

 private:
  void Close();

  int fd_ = -1;
  std::string path_;
};

inline constexpr const char* kExists = "fs.exists";

}  // namespace vel::core
