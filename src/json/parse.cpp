// Parsing: the reader builds the tree in one pass; when it refuses the text,
// a byte scanner finds the first byte that breaks the grammar and says why.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/format.h"
#include "json/reader.h"
#include "json/utf8.h"
#include "json/value.h"

namespace vel::json {

namespace {

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The byte taken as a code point, in single quotes with Quote's escapes
// (a ' escaped, a " left bare), as the parser's errors show it.
std::string QuoteChar(unsigned char c) {
  if (c == '\'') return "'\\''";
  if (c == '"') return "'\"'";
  std::string utf8;
  if (c < 0x80) {
    utf8.push_back(static_cast<char>(c));
  } else {
    utf8.push_back(static_cast<char>(0xC0 | (c >> 6)));
    utf8.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
  std::string q = Quote(utf8);
  return "'" + q.substr(1, q.size() - 2) + "'";
}

struct Scanner {
  std::string_view in;
  std::size_t i = 0;
  std::string error;

  bool Eof() {
    error = "unexpected end of JSON input";
    return false;
  }
  bool Invalid(std::size_t at, std::string_view context) {
    error = "invalid character " + QuoteChar(static_cast<unsigned char>(in[at])) + " " + std::string(context);
    return false;
  }
  void SkipSpace() {
    while (i < in.size() && IsSpace(in[i])) ++i;
  }

  bool String() {
    ++i;  // opening quote
    for (;;) {
      if (i >= in.size()) return Eof();
      unsigned char c = static_cast<unsigned char>(in[i]);
      if (c == '"') {
        ++i;
        return true;
      }
      if (c == '\\') {
        ++i;
        if (i >= in.size()) return Eof();
        char e = in[i];
        if (e == 'b' || e == 'f' || e == 'n' || e == 'r' || e == 't' || e == '\\' || e == '/' || e == '"') {
          ++i;
          continue;
        }
        if (e != 'u') return Invalid(i, "in string escape code");
        ++i;
        for (int k = 0; k < 4; ++k, ++i) {
          if (i >= in.size()) return Eof();
          if (HexDigit(in[i]) < 0) return Invalid(i, "in \\u hexadecimal character escape");
        }
        continue;
      }
      if (c < 0x20) return Invalid(i, "in string literal");
      if (c < 0x80) {
        ++i;
        continue;
      }
      // Invalid UTF-8 is repaired, not refused.
      std::size_t n = Utf8SequenceLength(in, i);
      i += n == 0 ? 1 : n;
    }
  }

  bool Number() {
    if (in[i] == '-') {
      ++i;
      if (i >= in.size()) return Eof();
      if (!IsDigit(in[i])) return Invalid(i, "in numeric literal");
    }
    if (in[i] == '0') {
      ++i;
    } else {
      while (i < in.size() && IsDigit(in[i])) ++i;
    }
    if (i < in.size() && in[i] == '.') {
      ++i;
      if (i >= in.size()) return Eof();
      if (!IsDigit(in[i])) return Invalid(i, "after decimal point in numeric literal");
      while (i < in.size() && IsDigit(in[i])) ++i;
    }
    if (i < in.size() && (in[i] == 'e' || in[i] == 'E')) {
      ++i;
      if (i < in.size() && (in[i] == '+' || in[i] == '-')) ++i;
      if (i >= in.size()) return Eof();
      if (!IsDigit(in[i])) return Invalid(i, "in exponent of numeric literal");
      while (i < in.size() && IsDigit(in[i])) ++i;
    }
    return true;
  }

  bool Literal(std::string_view word) {
    for (std::size_t k = 1; k < word.size(); ++k) {
      if (i + k >= in.size()) return Eof();
      if (in[i + k] != word[k]) {
        return Invalid(i + k, "in literal " + std::string(word) + " (expecting " + QuoteChar(static_cast<unsigned char>(word[k])) + ")");
      }
    }
    i += word.size();
    return true;
  }

  // The whole document; the state names follow the grammar positions.
  bool Run() {
    std::vector<char> stack;  // 'o' object, 'a' array
    enum class At { Value, Key, AfterValue } at = At::Value;
    for (;;) {
      SkipSpace();
      if (at == At::AfterValue && stack.empty()) {
        if (i < in.size()) return Invalid(i, "after top-level value");
        break;
      }
      if (i >= in.size()) return Eof();
      char c = in[i];
      switch (at) {
        case At::Value:
          if (c == '{' || c == '[') {
            stack.push_back(c == '{' ? 'o' : 'a');
            if (stack.size() > kMaxNestingDepth) return Invalid(i, "exceeded max nesting depth");
            ++i;
            SkipSpace();
            if (i >= in.size()) return Eof();
            if (in[i] == (c == '{' ? '}' : ']')) {
              ++i;
              stack.pop_back();
              at = At::AfterValue;
            } else {
              at = c == '{' ? At::Key : At::Value;
            }
            continue;
          }
          if (c == '"') {
            if (!String()) return false;
          } else if (c == '-' || IsDigit(c)) {
            if (!Number()) return false;
          } else if (c == 't') {
            if (!Literal("true")) return false;
          } else if (c == 'f') {
            if (!Literal("false")) return false;
          } else if (c == 'n') {
            if (!Literal("null")) return false;
          } else {
            return Invalid(i, "looking for beginning of value");
          }
          at = At::AfterValue;
          continue;
        case At::Key:
          if (c != '"') return Invalid(i, "looking for beginning of object key string");
          if (!String()) return false;
          SkipSpace();
          if (i >= in.size()) return Eof();
          if (in[i] != ':') return Invalid(i, "after object key");
          ++i;
          at = At::Value;
          continue;
        case At::AfterValue: {
          bool object = stack.back() == 'o';
          if (c == ',') {
            ++i;
            at = object ? At::Key : At::Value;
          } else if (c == (object ? '}' : ']')) {
            ++i;
            stack.pop_back();
          } else {
            return Invalid(i, object ? "after object key:value pair" : "after array element");
          }
          continue;
        }
      }
    }
    return true;
  }
};

}  // namespace

Result<Value> Parse(std::string_view text) {
  {
    Reader r(text);
    Value v;
    if (r.ReadValue(v) && r.AtEnd()) return v;
  }
  Scanner scan{text};
  if (!scan.Run()) return Fail(scan.error);
  // Not reached: the reader and the scanner take the same texts.
  return Fail("invalid JSON");
}

}  // namespace vel::json
