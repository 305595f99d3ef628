// The file operations of the white-label steps. Writes never go through a
// link: a link where a file is to be written is replaced by a regular file.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "core/error.h"

namespace vel::whitelabel::files {

// a and b joined and cleaned by the host's path rules.
std::string Join(std::string_view a, std::string_view b);
// All but the last element.
std::string Parent(std::string_view path);

// Following links, as a stat does.
bool Exists(const std::string& path);
bool IsDir(const std::string& path);
bool IsFile(const std::string& path);  // exists and is not a folder

// "<op> <path>: <reason>" in lower case; a missing file carries core::kNotExist.
Error PathError(std::string_view op, const std::string& path, std::error_code ec);

Result<std::string> ReadFile(const std::string& path);
// Creates or truncates the file with perm (before the file-creation mask); an
// existing file keeps its mode.
Result<void> WriteFile(const std::string& path, std::string_view data, unsigned perm);
// Makes the folder and its parents with mode 0755 (before the mask).
Result<void> MkdirAll(const std::string& path);
// The permission bits of the file (following links).
Result<unsigned> PermBits(const std::string& path);

enum class Kind { File, Dir, Link, Other };
struct Entry {
  std::string path;
  std::string name;
  Kind kind = Kind::Other;  // of the entry itself, links not followed
};

// The folder's entries sorted by name (byte order).
Result<std::vector<Entry>> ListDir(const std::string& path);

enum class Step { Continue, SkipDir, Stop };
// Pre-order walk in lexical order that does not follow links; the root is
// visited first. The first error (of listing or of fn) ends it.
Result<void> Walk(const std::string& root, const std::function<Result<Step>(const Entry&)>& fn);

// Platform parts (files_posix.cpp, files_windows.cpp).
std::error_code writeFileNoFollow(const std::string& path, std::string_view data, unsigned perm);
std::error_code makeDir(const std::string& path);

}  // namespace vel::whitelabel::files
