// Through the same UTF-8/UTF-16 conversion as the file calls, which never
// throws: libstdc++'s own char8_t conversion throws on a byte sequence or a
// lone surrogate it cannot convert.
#include "core/fspath.h"

#include "core/wintext.h"

namespace vel::core {

std::filesystem::path FsPath(std::string_view utf8) { return std::filesystem::path(win::Wide(utf8)); }

std::string PathText(const std::filesystem::path& path) { return win::Narrow(path.native()); }

std::string GenericPathText(const std::filesystem::path& path) { return win::Narrow(path.generic_wstring()); }

}  // namespace vel::core
