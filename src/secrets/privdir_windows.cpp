// Private folders on Windows: a new folder under a random name (creation
// fails when the name exists, so none is taken over); the user's profile
// folders already keep other users out.
#include <windows.h>

#include <filesystem>
#include <system_error>

#include "core/filepath.h"
#include "core/format.h"
#include "core/fspath.h"
#include "core/outfile.h"
#include "core/wintext.h"
#include "secrets/sops_internal.h"

namespace vel::secrets::internal {

Result<std::string> MakePrivateDir(const std::string& parent, std::string_view prefix) {
  for (int attempt = 0; attempt < 16; ++attempt) {
    std::string path =
        core::JoinPaths(core::PathStyle::Windows, {parent, std::string(prefix) + core::TempNameSuffix()});
    if (::CreateDirectoryW(core::win::Wide(path).c_str(), nullptr)) return path;
    DWORD err = ::GetLastError();
    if (err != ERROR_ALREADY_EXISTS) return Fail(Sprintf("mkdirtemp %s: %s", path, core::win::ErrorText(err)));
  }
  return Fail(Sprintf("mkdirtemp %s: no free name", parent));
}

void RemoveTree(const std::string& path) {
  std::error_code ec;
  std::filesystem::remove_all(core::FsPath(path), ec);
}

}  // namespace vel::secrets::internal
