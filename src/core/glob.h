// Glob patterns over "/"-separated relative paths, as the repository checks
// use them: "*" and "?" stay within one path element, "[...]" is a character
// class ("[!...]" or "[^...]" negated), "\" escapes the next character, and an
// element that is exactly "**" stands for any number of elements, none included.
#pragma once

#include <string_view>

namespace vel::core {

// False for a malformed pattern (an unclosed class or a trailing "\").
bool MatchGlob(std::string_view pattern, std::string_view path);

}  // namespace vel::core
