// Helpers shared by the runner sources of this package.
#pragma once

#include <string>

namespace vel::executil {

// The system's text for an errno value, lower-cased at the start the way
// Go's error texts read ("no such file or directory").
std::string ErrnoText(int err);

}  // namespace vel::executil
