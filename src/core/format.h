// printf formatting: every message text of the tool is a printf format
// (%s %d %v %q %t %x %f %w %%, with flags, width and precision).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>

#include "core/error.h"

namespace vel {

struct FormatArg {
  enum class Kind { Str, Int, Uint, Float, Bool, Err };
  Kind kind = Kind::Str;
  std::string_view str;
  std::int64_t i = 0;
  std::uint64_t u = 0;
  double f = 0;
  bool b = false;
  const Error* err = nullptr;
};

namespace detail {
template <class T>
FormatArg MakeArg(const T& v) {
  FormatArg a;
  using D = std::decay_t<T>;
  if constexpr (std::is_same_v<D, bool>) {
    a.kind = FormatArg::Kind::Bool;
    a.b = v;
  } else if constexpr (std::is_integral_v<D> && std::is_signed_v<D>) {
    a.kind = FormatArg::Kind::Int;
    a.i = v;
  } else if constexpr (std::is_integral_v<D>) {
    a.kind = FormatArg::Kind::Uint;
    a.u = v;
  } else if constexpr (std::is_floating_point_v<D>) {
    a.kind = FormatArg::Kind::Float;
    a.f = v;
  } else if constexpr (std::is_same_v<D, Error>) {
    a.kind = FormatArg::Kind::Err;
    a.err = &v;
    a.str = v.Message();
  } else {
    a.kind = FormatArg::Kind::Str;
    a.str = std::string_view(v);
  }
  return a;
}
}  // namespace detail

// oneLine: each text argument of %s, %v and %w shown as OneLineText (an error
// argument keeps its lines).
std::string VFormat(std::string_view format, const FormatArg* args, std::size_t count, bool oneLine = false);

template <class... A>
std::string Sprintf(std::string_view format, const A&... args) {
  if constexpr (sizeof...(A) == 0) {
    return VFormat(format, nullptr, 0);
  } else {
    std::array<FormatArg, sizeof...(A)> list{detail::MakeArg(args)...};
    return VFormat(format, list.data(), list.size());
  }
}

// Sprintf for a line of text output that shows outside values on it (a row of
// a listing, a status line): each text value as OneLineText, so that a value
// cannot end the line and start one of its own, nor split a row's field. The
// format's own line feeds and tabs stay.
template <class... A>
std::string SprintfLine(std::string_view format, const A&... args) {
  if constexpr (sizeof...(A) == 0) {
    return VFormat(format, nullptr, 0);
  } else {
    std::array<FormatArg, sizeof...(A)> list{detail::MakeArg(args)...};
    return VFormat(format, list.data(), list.size(), true);
  }
}

// Errorf formats the message; the first Error among the arguments becomes the
// wrapped cause (the "%w" of the texts), so identity checks still find it.
template <class... A>
Error Errorf(std::string_view format, const A&... args) {
  Error e(Sprintf(format, args...));
  const Error* cause = nullptr;
  auto pick = [&](const auto& v) {
    if constexpr (std::is_same_v<std::decay_t<decltype(v)>, Error>) {
      if (cause == nullptr) cause = &v;
    }
  };
  (pick(args), ...);
  if (cause != nullptr) e.WithCause(*cause);
  return e;
}

// A text in double quotes: backslash escapes, \u/\U for
// characters that do not print, \x for invalid UTF-8 bytes.
std::string Quote(std::string_view s);

// Text for the console with every control character shown as an escape, so a
// value from outside (a name from the backend, a file's member) cannot move the
// cursor, clear the screen or write the clipboard: C0 controls but tab and line
// feed, and DEL, as \x1b; C1 controls (U+0080-U+009F) and the bidirectional
// embeddings, overrides and isolates (U+202A-U+202E, U+2066-U+2069), which
// reorder what follows them on the line, as \u009b and \u202e; bytes that are
// not UTF-8 as \x9b. A carriage return right before a line feed is a line end
// and stays. Everything else, backslashes included, stays as it is.
std::string VisibleText(std::string_view s);
// VisibleText for a value that a line shows on one line (a name in a listing,
// an address): line feeds, carriage returns and tabs are escaped too (\x0a,
// \x0d, \x09), so that a value can end neither its line nor its field in a
// tab-separated one.
std::string OneLineText(std::string_view s);
// OneLineText(s) appended to out: for the lines of a long listing.
void AppendOneLineText(std::string& out, std::string_view s);

}  // namespace vel
