// Small text helpers; white space is Unicode white space wherever the tool's behaviour depends on it.
#pragma once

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

}  // namespace vel::core
