// Finding the test peers: the tests/ folder of the source tree and programs on PATH.
#pragma once

#include <filesystem>
#include <string>

namespace vel::support {

// $VEL_SOURCE_DIR/tests (set by CTest), else the source tree this was built from.
std::filesystem::path TestsDir();
// The program on PATH, absolute entries only; empty when not found.
std::string LookPath(const std::string& name);

}  // namespace vel::support
