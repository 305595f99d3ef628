// Helpers shared by the package's source files.
#pragma once

#include <string>
#include <string_view>

namespace vel::homepagecontent {

// root joined with a "/"-separated relative path, in the system's separators.
std::string pathBelow(std::string_view root, std::string_view rel);
// The path exists (a folder counts); false when it cannot be inspected.
bool fileExists(const std::string& path);

}  // namespace vel::homepagecontent
