/*
 * Words system error texts like the tool's own errors by lowering a leading capital.
 */
#include "core/error.h"

#include <cstring>

namespace vel::core {

std::string LowerErrorText(std::string text) {
  auto upper = [](char c) { return c >= 'A' && c <= 'Z'; };
  // Only a capital followed by a non-capital is lowered: "No such file" becomes "no such file",
  // "EOF reached" stays as it is, and a lone "A" becomes "a".
  if (!text.empty() && upper(text[0]) && !(text.size() > 1 && upper(text[1]))) {
    text[0] = static_cast<char>(text[0] - 'A' + 'a');
  }
  return text;
}

std::string ErrnoText(int err) { return LowerErrorText(std::strerror(err)); }

}  // namespace vel::core
