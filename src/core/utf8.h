// UTF-8, read one character at a time. The decoder is strict: overlong forms,
// surrogates, code points above U+10FFFF and cut sequences are invalid, and
// each invalid byte stands for one U+FFFD. The lead-byte rules below it are
// lenient on purpose, for the two places that only need to know how far a
// character reaches.
#pragma once

#include <cstddef>
#include <string_view>

namespace vel::core {

inline constexpr char32_t kReplacementChar = 0xFFFD;

// One character of a text: a valid sequence, or one invalid byte.
struct Utf8Char {
  char32_t code = kReplacementChar;  // U+FFFD for an invalid byte
  std::size_t size = 1;              // bytes it takes, 1 to 4
  bool valid = false;
};

// The character that starts at s[i] (i < s.size()).
inline Utf8Char DecodeUtf8(std::string_view s, std::size_t i) {
  auto at = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char c = at(i);
  if (c < 0x80) return {c, 1, true};
  std::size_t n;
  char32_t code;
  unsigned char lo = 0x80, hi = 0xBF;  // the bounds of the second byte
  if (c >= 0xC2 && c <= 0xDF) {
    n = 2, code = c & 0x1F;
  } else if (c >= 0xE0 && c <= 0xEF) {
    n = 3, code = c & 0x0F;
    if (c == 0xE0) lo = 0xA0;  // overlong below
    if (c == 0xED) hi = 0x9F;  // surrogates above
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4, code = c & 0x07;
    if (c == 0xF0) lo = 0x90;  // overlong below
    if (c == 0xF4) hi = 0x8F;  // past U+10FFFF above
  } else {
    return {};
  }
  if (i + n > s.size()) return {};
  if (at(i + 1) < lo || at(i + 1) > hi) return {};
  for (std::size_t k = 1; k < n; ++k) {
    if (k > 1 && (at(i + k) & 0xC0) != 0x80) return {};
    code = (code << 6) | (at(i + k) & 0x3F);
  }
  return {code, n, true};
}

// The length that byte c announces as the start of a sequence, by its high
// bits alone: 1 for ASCII and for a stray continuation byte, else 2, 3 or 4
// (0xF8 and above count as 4). Unlike DecodeUtf8 it accepts overlong and
// out-of-range lead bytes and looks at no continuation byte.
inline std::size_t Utf8LeadLength(unsigned char c) { return c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1; }

// How far the character at s[i] reaches as far as its lead byte tells: its
// announced length when the text holds that many bytes, else 1. Lenient where
// DecodeUtf8 is not: "\xC3(" is one character of two bytes here, so that a
// glob pattern and a name that hold the same broken bytes still match.
inline std::size_t Utf8SpanLength(std::string_view s, std::size_t i) {
  const std::size_t n = Utf8LeadLength(static_cast<unsigned char>(s[i]));
  return i + n <= s.size() ? n : 1;
}

// The bytes at the end of s that begin a sequence the text does not complete
// yet (0 to 3), judged by the lead byte alone like Utf8SpanLength: a writer
// holds them back until the rest comes. Lenient where DecodeUtf8 is not: an
// invalid lead byte at the end is held back too, and the bytes are judged as
// whatever they make once the rest has come.
inline std::size_t Utf8IncompleteTail(std::string_view s) {
  for (std::size_t back = 1; back <= 3 && back <= s.size(); ++back) {
    const auto c = static_cast<unsigned char>(s[s.size() - back]);
    if ((c & 0xC0) == 0x80) continue;  // a continuation byte: look further back
    const std::size_t need = Utf8LeadLength(c);
    return need > back ? back : 0;
  }
  return 0;
}

}  // namespace vel::core
