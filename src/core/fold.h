// Text equality under Unicode case folding, beside the ASCII-only
// EqualFoldASCII of core/strings.h.
#pragma once

#include <string_view>

namespace vel::core {

// Equality under simple Unicode case folding (Unicode 14); each invalid UTF-8
// byte counts as U+FFFD.
bool EqualFold(std::string_view a, std::string_view b);

}  // namespace vel::core
