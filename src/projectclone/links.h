// The file-system operations behind the local-configuration links, so that
// the Windows rules (junctions, hard links) can be driven on any system.
#pragma once

#include <string>
#include <vector>

#include "core/error.h"

namespace vel::projectclone {

// What stands at a path, read without following links.
enum class EntryKind { Missing, Symlink, Folder, Reparse, File };

struct DirEntry {
  std::string name;
  bool folder = false;  // a real folder (a link counts as none)
};

class LinkOps {
 public:
  virtual ~LinkOps() = default;
  // Without following a link; Missing when nothing is there.
  virtual ::vel::Result<EntryKind> Lstat(const std::string& path) const = 0;
  // Following links: Missing, Folder or File.
  virtual ::vel::Result<EntryKind> Stat(const std::string& path) const = 0;
  virtual ::vel::Result<std::vector<DirEntry>> List(const std::string& folder) const = 0;
  // Removes a link or reparse point itself, never what it points at.
  virtual ::vel::Result<void> RemoveLink(const std::string& path) const = 0;
  // Removes the folder when it is empty; false otherwise.
  virtual bool RemoveEmptyFolder(const std::string& path) const = 0;
  virtual ::vel::Result<void> RemoveFile(const std::string& path) const = 0;
  // Both names are the same file (a hard link of it).
  virtual bool SameFile(const std::string& a, const std::string& b) const = 0;
  virtual ::vel::Result<void> Symlink(const std::string& link, const std::string& target, bool folder) const = 0;
  virtual ::vel::Result<void> Junction(const std::string& link, const std::string& target) const = 0;
  virtual ::vel::Result<void> HardLink(const std::string& link, const std::string& target) const = 0;
};

// The real file system (links_posix.cpp, links_windows.cpp).
const LinkOps& SystemLinkOps();

}  // namespace vel::projectclone
