// Private folders on POSIX: mkdtemp makes them with mode 0700 and never
// takes over a folder that exists.
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "core/filepath.h"
#include "core/format.h"
#include "core/fspath.h"
#include "secrets/sops_internal.h"

namespace vel::secrets::internal {

Result<std::string> MakePrivateDir(const std::string& parent, std::string_view prefix) {
  std::string pattern = core::JoinPaths(core::PathStyle::Unix, {parent, std::string(prefix) + "XXXXXX"});
  if (::mkdtemp(pattern.data()) == nullptr) {
    int err = errno;
    return Fail(Sprintf("mkdirtemp %s: %s", pattern, core::ErrnoText(err)));
  }
  return pattern;
}

void RemoveTree(const std::string& path) {
  std::error_code ec;
  std::filesystem::remove_all(core::FsPath(path), ec);
}

}  // namespace vel::secrets::internal
