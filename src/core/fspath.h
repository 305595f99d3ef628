// Path objects from the UTF-8 text the tool keeps its paths in, and back.
// A narrow string given to std::filesystem, or read from it with string(),
// goes through the ANSI code page on Windows, so a name such as "Jürgen" or
// "日本" would be mangled or not found; these two are the only crossings.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace vel::core {

std::filesystem::path FsPath(std::string_view utf8);
// The path's text in UTF-8 with the system's separators; GenericPathText
// with "/" instead.
std::string PathText(const std::filesystem::path& path);
std::string GenericPathText(const std::filesystem::path& path);

}  // namespace vel::core
