#include <filesystem>
#include <fstream>

#include "core/fspath.h"
#include "whitelabel/files.h"

namespace vel::whitelabel::files {

// Windows keeps no permission bits worth setting here; the link at the path
// was removed by the caller.
std::error_code writeFileNoFollow(const std::string& path, std::string_view data, unsigned) {
  std::ofstream out(core::FsPath(path), std::ios::binary | std::ios::trunc);
  if (!out) return std::make_error_code(std::errc::permission_denied);
  out.write(data.data(), static_cast<std::streamsize>(data.size()));
  out.close();
  if (!out) return std::make_error_code(std::errc::io_error);
  return {};
}

std::error_code makeDir(const std::string& path) {
  std::error_code ec;
  std::filesystem::create_directory(core::FsPath(path), ec);
  return ec;
}

}  // namespace vel::whitelabel::files
