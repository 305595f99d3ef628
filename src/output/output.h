// Console messages: one line each on standard error with a fixed prefix.
#pragma once

#include <string>
#include <string_view>

#include "core/format.h"

namespace vel::output {

inline constexpr std::string_view kInfoPrefix = "\u2139\uFE0F ";
inline constexpr std::string_view kOKPrefix = "\u2705 ";
inline constexpr std::string_view kWarnPrefix = "\u26A0\uFE0F ";
inline constexpr std::string_view kErrorPrefix = "\u274C ";

// Writes prefix + formatted text + "\n" to the current context's standard error in one call,
// flushed; the text's control characters show escaped (VisibleText), since messages carry
// names and errors from outside.
void WriteLine(std::string_view prefix, const std::string& text);
[[noreturn]] void DieLine(int status, const std::string& text);

template <class... A>
void Info(std::string_view format, const A&... args) {
  WriteLine(kInfoPrefix, Sprintf(format, args...));
}
template <class... A>
void OK(std::string_view format, const A&... args) {
  WriteLine(kOKPrefix, Sprintf(format, args...));
}
template <class... A>
void Warn(std::string_view format, const A&... args) {
  WriteLine(kWarnPrefix, Sprintf(format, args...));
}
template <class... A>
void Error(std::string_view format, const A&... args) {
  WriteLine(kErrorPrefix, Sprintf(format, args...));
}
template <class... A>
[[noreturn]] void Die(int status, std::string_view format, const A&... args) {
  DieLine(status, Sprintf(format, args...));
}

}  // namespace vel::output
