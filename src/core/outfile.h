// A file being written under a name of its own, for downloads and state files
// that must never be taken half-written: it is removed again on every path out
// unless it was moved to its final name.
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "core/error.h"
#include "core/handle.h"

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
  // A new file in dir named prefix and a random part. Where the system allows
  // it (Linux) the file has no name at all until SyncAndClose, so a process
  // killed while writing leaves nothing behind.
  Result<void> CreateTemp(const std::string& dir, std::string_view prefix);
  Result<void> Write(std::string_view data);
  // The permission bits of the open file (Windows has no execute bits: nothing).
  Result<void> SetMode(unsigned mode);
  // Synced before closing, so a crash right after a rename cannot leave an
  // empty file; an unnamed file gets its name here.
  Result<void> SyncAndClose();
  // Moves the closed file to target, replacing an existing file; from then
  // on nothing is removed.
  Result<void> MoveTo(const std::string& target);

  // The file was moved away by other means: nothing is removed any more.
  void Keep() { named_ = false; }

  // Errors name `name`, the file that a save replaces, instead of the
  // temporary file, whose name means nothing to the user. Set before Create.
  void ShowAs(std::string name) { shown_ = std::move(name); }

  // The file's name (for an unnamed file: the name it gets when closed).
  const std::string& Path() const { return path_; }

 private:
  Result<void> CreateNamedTemp(const std::string& dir, std::string_view prefix);
  Result<void> GiveName();
  const std::string& Shown(const std::string& path) const { return shown_.empty() ? path : shown_; }

  Fd fd_;
  std::string path_;
  std::string shown_;     // the name errors give; empty: path_
  bool named_ = false;    // path_ is this file's, to remove unless moved away
  bool unnamed_ = false;  // open without a name (Linux O_TMPFILE)
};

// Random hexadecimal digits for temporary names (not a secret).
inline constexpr std::size_t kTempSuffixLen = 12;
std::string TempNameSuffix();

inline constexpr const char* kExists = "fs.exists";

}  // namespace vel::core
