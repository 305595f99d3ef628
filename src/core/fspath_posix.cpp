// Paths are bytes here: the text goes through unchanged, whatever it holds.
#include "core/fspath.h"

namespace vel::core {

std::filesystem::path FsPath(std::string_view utf8) { return std::filesystem::path(std::string(utf8)); }

std::string PathText(const std::filesystem::path& path) { return path.native(); }

std::string GenericPathText(const std::filesystem::path& path) { return path.generic_string(); }

}  // namespace vel::core
