// The one UTF-8 decoder and the lenient lead-byte rules beside it: the results
// the text formatting, the JSON and YAML readers and writers, the glob matcher
// and the Windows console writer had with their own copies, on the inputs
// where strict and lenient readings part.
#include "core/utf8.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace vel::core {
namespace {

using namespace std::string_literals;

TEST(DecodeUtf8, StrictWhereTheLeadByteRulesAreLenient) {
  struct Case {
    const char* name;
    std::string text;
    std::size_t at;
    bool valid;
    char32_t code;     // U+FFFD when invalid
    std::size_t size;  // DecodeUtf8's
    std::size_t span;  // Utf8SpanLength's
  };
  const Case cases[] = {
      {"ascii", "A", 0, true, U'A', 1, 1},
      {"nul", "\0"s, 0, true, 0, 1, 1},
      {"two bytes", "\xC3\xA9", 0, true, 0xE9, 2, 2},
      {"three bytes", "\xE2\x9D\x8C", 0, true, 0x274C, 3, 3},
      {"four bytes", "\xF0\x9F\x98\x80", 0, true, 0x1F600, 4, 4},
      {"last code point", "\xF4\x8F\xBF\xBF", 0, true, 0x10FFFF, 4, 4},
      {"last before surrogates", "\xED\x9F\xBF", 0, true, 0xD7FF, 3, 3},
      {"a real U+FFFD", "\xEF\xBF\xBD", 0, true, 0xFFFD, 3, 3},
      {"inside a text", "a\xC3\xA9z", 1, true, 0xE9, 2, 2},
      {"cut three", "\xE2\x9D", 0, false, 0xFFFD, 1, 1},
      {"cut four", "\xF0\x9F\x98", 0, false, 0xFFFD, 1, 1},
      {"cut at the end", "ab\xC3", 2, false, 0xFFFD, 1, 1},
      {"lead without continuation", "\xC3(", 0, false, 0xFFFD, 1, 2},
      {"bad third byte", "\xE2\x9D(", 0, false, 0xFFFD, 1, 3},
      {"overlong C0", "\xC0\xAF", 0, false, 0xFFFD, 1, 2},
      {"overlong C1", "\xC1\xBF", 0, false, 0xFFFD, 1, 2},
      {"overlong three", "\xE0\x80\xAF", 0, false, 0xFFFD, 1, 3},
      {"overlong four", "\xF0\x8F\xBF\xBF", 0, false, 0xFFFD, 1, 4},
      {"surrogate", "\xED\xA0\x80", 0, false, 0xFFFD, 1, 3},
      {"last surrogate", "\xED\xBF\xBF", 0, false, 0xFFFD, 1, 3},
      {"past U+10FFFF", "\xF4\x90\x80\x80", 0, false, 0xFFFD, 1, 4},
      {"F5 lead", "\xF5\x80\x80\x80", 0, false, 0xFFFD, 1, 4},
      {"five-byte form", "\xF8\x88\x80\x80\x80", 0, false, 0xFFFD, 1, 4},
      {"FF alone", "\xFF", 0, false, 0xFFFD, 1, 1},
      {"FF with room", "\xFF\x80\x80\x80", 0, false, 0xFFFD, 1, 4},
      {"stray continuation", "\x80", 0, false, 0xFFFD, 1, 1},
      {"stray continuations", "\xBF\xBF", 0, false, 0xFFFD, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Utf8Char got = DecodeUtf8(c.text, c.at);
    EXPECT_EQ(got.valid, c.valid);
    EXPECT_EQ(static_cast<std::uint32_t>(got.code), static_cast<std::uint32_t>(c.code));
    EXPECT_EQ(got.size, c.size);
    EXPECT_EQ(Utf8SpanLength(c.text, c.at), c.span);
  }
}

TEST(Utf8IncompleteTail, HoldsBackWhatTheLeadByteStillWaitsFor) {
  struct Case {
    const char* name;
    std::string text;
    std::size_t held;
  };
  const Case cases[] = {
      {"empty", "", 0},
      {"ascii", "abc", 0},
      {"whole character", "a\xE2\x9D\x8C", 0},
      {"one of three", "a\xE2", 1},
      {"two of three", "a\xE2\x9D", 2},
      {"three of four", "\xF0\x9F\x98", 3},
      {"whole four", "\xF0\x9F\x98\x80", 0},
      {"broken pair ends in ascii", "\xC3(", 0},
      {"stray continuations", "\x9D\x8C", 0},
      {"more continuations than a character holds", "\x80\x80\x80\x80", 0},
      // Lenient: invalid lead bytes at the end wait as well.
      {"overlong lead", "a\xC0", 1},
      {"FF", "\xFF", 1},
      {"five-byte lead", "\xF8\x80", 2},
      {"surrogate start", "\xED\xA0", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Utf8IncompleteTail(c.text), c.held);
  }
}

}  // namespace
}  // namespace vel::core
