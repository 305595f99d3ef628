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

// A message's text: the text values of a sentence shown on one line (SprintfLine),
// while a whole message handed over alone ("%s", "%v") and error values keep their lines.
template <class... A>
std::string MessageText(std::string_view format, const A&... args) {
  if (format == "%s" || format == "%v") return Sprintf(format, args...);
  return SprintfLine(format, args...);
}

template <class... A>
void Info(std::ostream& err, std::string_view format, const A&... args) {
  WriteLine(err, kInfoPrefix, MessageText(format, args...));
}
template <class... A>
void OK(std::ostream& err, std::string_view format, const A&... args) {
  WriteLine(err, kOKPrefix, MessageText(format, args...));
}
template <class... A>
void Warn(std::ostream& err, std::string_view format, const A&... args) {
  WriteLine(err, kWarnPrefix, MessageText(format, args...));
}
template <class... A>
void Error(std::ostream& err, std::string_view format, const A&... args) {
  WriteLine(err, kErrorPrefix, MessageText(format, args...));
}
template <class... A>
[[noreturn]] void Die(int status, std::string_view format, const A&... args) {
  DieLine(status, MessageText(format, args...));
}

}  // namespace vel::output
