// Small text helpers; white space is Unicode white space wherever the tool's behaviour depends on it.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace vel::core {

// Unicode white space trimmed at both ends.
std::string TrimSpace(std::string_view s);
// Unicode white space trimmed at the end only.
std::string TrimRightSpace(std::string_view s);
bool IsBlank(std::string_view s);
std::string TrimRight(std::string_view s, std::string_view cutset);
std::string TrimLeft(std::string_view s, std::string_view cutset);
std::string ToLowerASCII(std::string_view s);
bool EqualFoldASCII(std::string_view a, std::string_view b);
std::vector<std::string> Split(std::string_view s, std::string_view sep);
// The pieces around each sep, trimmed of white space, empty ones dropped.
std::vector<std::string> SplitTrimmed(std::string_view s, std::string_view sep);
// The text split around each run of Unicode white space; no empty pieces.
std::vector<std::string> Fields(std::string_view s);
// The same pieces as views into s.
std::vector<std::string_view> FieldViews(std::string_view s);
std::string Join(const std::vector<std::string>& parts, std::string_view sep);

// The start of s for a message on one line: white space (space, tab, line
// ends) at its start left out and each run of it inside shown as one space,
// at most `limit` bytes of whole UTF-8 characters. `end` is where in s the
// shown part stops: s.size() when all of it is shown.
struct Excerpt {
  std::string text;
  std::size_t end = 0;
};
Excerpt ExcerptOf(std::string_view s, std::size_t limit);

// An answer body as an error message shows it, white space trimmed at both
// ends: whole up to kShownBodyBytes bytes; a longer one by its start
// (ExcerptOf) and "… (N more bytes)", N the bytes left out. A proxy's error
// page would fill the screen otherwise.
inline constexpr std::size_t kShownBodyBytes = 300;
std::string ShownBody(std::string_view answer);

}  // namespace vel::core
