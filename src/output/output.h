// Console messages: one line each on standard error with a fixed prefix.
#pragma once

#include <iosfwd>
#include <string>
#include <string_view>

#include "core/format.h"

namespace vel::output {

inline constexpr std::string_view kInfoPrefix = "\u2139\uFE0F ";
inline constexpr std::string_view kOKPrefix = "\u2705 ";
inline constexpr std::string_view kWarnPrefix = "\u26A0\uFE0F ";
inline constexpr std::string_view kErrorPrefix = "\u274C ";

// Writes prefix + formatted text + "\n" to err (the standard error of the caller's context)
// in one call, flushed; the text's control characters show escaped (VisibleText), since
// messages carry names and errors from outside.
void WriteLine(std::ostream& err, std::string_view prefix, const std::string& text);
// Ends the command with status; the frame that catches the end (the entry point, an
// in-process driver) writes the error line to its context's standard error.
[[noreturn]] void DieLine(int status, const std::string& text);

template <class... A>
void Info(std::ostream& err, std::string_view format, const A&... args) {
  WriteLine(err, kInfoPrefix, Sprintf(format, args...));
}
template <class... A>
void OK(std::ostream& err, std::string_view format, const A&... args) {
  WriteLine(err, kOKPrefix, Sprintf(format, args...));
}
template <class... A>
void Warn(std::ostream& err, std::string_view format, const A&... args) {
  WriteLine(err, kWarnPrefix, Sprintf(format, args...));
}
template <class... A>
void Error(std::ostream& err, std::string_view format, const A&... args) {
  WriteLine(err, kErrorPrefix, Sprintf(format, args...));
}
template <class... A>
[[noreturn]] void Die(int status, std::string_view format, const A&... args) {
  DieLine(status, Sprintf(format, args...));
}

}  // namespace vel::output
