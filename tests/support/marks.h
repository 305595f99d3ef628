// The marks that open info, success, warning and error lines, spelled out here
// rather than taken from output.h so a changed mark fails the tests. One copy for
// every test: files of a target compiled together cannot each define their own.
#pragma once

#include <string>

namespace vel::support {

inline const std::string kInfo = "\u2139\uFE0F ";
inline const std::string kOK = "\u2705 ";
inline const std::string kWarn = "\u26A0\uFE0F ";
inline const std::string kErr = "\u274C ";

}  // namespace vel::support
