// Parsing: the reader builds the tree in one pass; when it refuses the text,
// a byte scanner finds the first byte that breaks the grammar and says why.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/format.h"
#include "core/strings.h"
#include "core/utf8.h"
#include "json/reader.h"
#include "json/value.h"

namespace vel::json {

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The character at in[at] (a whole UTF-8 sequence, or the one byte that
// starts none) in single quotes with Quote's escapes (a ' escaped, a " left
// bare), as the parser's errors show it.
std::string QuoteChar(std::string_view in, std::size_t at) {
  const std::string_view c = in.substr(at, core::DecodeUtf8(in, at).size);
  if (c == "'") return "'\\''";
  if (c == "\"") return "'\"'";
  std::string q = Quote(c);
  return "'" + q.substr(1, q.size() - 2) + "'";
}

struct Scanner {
  std::string_view in;
  std::size_t i = 0;
  Error error;

  // Line and column (from 1, in bytes) of the byte at `at`.
  std::string Position(std::size_t at) const {
    std::size_t line = 1, start = 0;
    for (std::size_t k = 0; k < at && k < in.size(); ++k) {
      if (in[k] == '\n') ++line, start = k + 1;
    }
    return Sprintf("line %d, column %d", line, at - start + 1);
  }
  bool Eof() {
    bool blank = true;
    for (char c : in) blank = blank && IsWhiteSpace(c);
    if (blank) {
      error = Error("no JSON: the text is empty", std::string(kSyntaxErrorCode));
    } else {
      error = Error("JSON cut short at " + Position(in.size()) + ": the document is not complete",
                    std::string(kSyntaxErrorCode));
    }
    return false;
  }
  bool Invalid(std::size_t at, std::string_view where) {
    const std::string shown = QuoteChar(in, at);
    bool first = true;
    for (std::size_t k = 0; k < at; ++k) first = first && IsWhiteSpace(in[k]);
    if (first) {
      // Not a JSON document at all (an HTML page, plain text): say what it starts with.
      error = Error("not JSON: it starts with " + shown, std::string(kNotJSONCode));
      error.WithDetail(shown);
    } else {
      error = Error("invalid JSON at " + Position(at) + ": " + shown + " " + std::string(where),
                    std::string(kSyntaxErrorCode));
    }
    return false;
  }
  void SkipSpace() {
    while (i < in.size() && IsWhiteSpace(in[i])) ++i;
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
        if (e != 'u') return Invalid(i, "after a backslash in a text");
        ++i;
        for (int k = 0; k < 4; ++k, ++i) {
          if (i >= in.size()) return Eof();
          if (HexDigit(in[i]) < 0) return Invalid(i, "in a \\u escape, where a hexadecimal digit should be");
        }
        continue;
      }
      if (c < 0x20) return Invalid(i, "inside a text, where a control character must be escaped");
      if (c < 0x80) {
        ++i;
        continue;
      }
      // Invalid UTF-8 is repaired, not refused.
      i += core::DecodeUtf8(in, i).size;
    }
  }

  bool Number() {
    if (in[i] == '-') {
      ++i;
      if (i >= in.size()) return Eof();
      if (!IsDigit(in[i])) return Invalid(i, "in a number, where a digit should be");
    }
    if (in[i] == '0') {
      ++i;
    } else {
      while (i < in.size() && IsDigit(in[i])) ++i;
    }
    if (i < in.size() && in[i] == '.') {
      ++i;
      if (i >= in.size()) return Eof();
      if (!IsDigit(in[i])) return Invalid(i, "after the decimal point of a number, where a digit should be");
      while (i < in.size() && IsDigit(in[i])) ++i;
    }
    if (i < in.size() && (in[i] == 'e' || in[i] == 'E')) {
      ++i;
      if (i < in.size() && (in[i] == '+' || in[i] == '-')) ++i;
      if (i >= in.size()) return Eof();
      if (!IsDigit(in[i])) return Invalid(i, "in the exponent of a number, where a digit should be");
      while (i < in.size() && IsDigit(in[i])) ++i;
    }
    return true;
  }

  // top: the document's own value; a word there that is no literal (a YAML
  // file's "name: ...") is a text that is not JSON at all.
  bool Literal(std::string_view word, bool top) {
    for (std::size_t k = 1; k < word.size(); ++k) {
      if (i + k >= in.size()) return Eof();
      if (in[i + k] != word[k]) {
        if (top) return Invalid(i, "");
        return Invalid(i + k, "in " + std::string(word) + ", where " + QuoteChar(word, k) + " should be");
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
        if (i < in.size()) return Invalid(i, "after the end of the document");
        break;
      }
      if (i >= in.size()) return Eof();
      char c = in[i];
      switch (at) {
        case At::Value:
          if (c == '{' || c == '[') {
            stack.push_back(c == '{' ? 'o' : 'a');
            if (stack.size() > kMaxNestingDepth) {
              return Invalid(i, "nested deeper than " + std::to_string(kMaxNestingDepth) + " levels");
            }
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
            if (!Literal("true", stack.empty())) return false;
          } else if (c == 'f') {
            if (!Literal("false", stack.empty())) return false;
          } else if (c == 'n') {
            if (!Literal("null", stack.empty())) return false;
          } else {
            return Invalid(i, "where a value should begin");
          }
          at = At::AfterValue;
          continue;
        case At::Key:
          if (c != '"') return Invalid(i, "where a member name in double quotes should begin");
          if (!String()) return false;
          SkipSpace();
          if (i >= in.size()) return Eof();
          if (in[i] != ':') return Invalid(i, "after a member name, where ':' should follow");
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
            return Invalid(i, object ? "after a member, where ',' or '}' should follow"
                                     : "after an element, where ',' or ']' should follow");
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

namespace {

// The start of a text that is not JSON, for a message: white space runs as
// one space, at most kExcerpt bytes (whole UTF-8 sequences), "…" where cut.
constexpr std::size_t kExcerpt = 160;

std::string Excerpt(std::string_view text) {
  core::Excerpt e = core::ExcerptOf(text, kExcerpt);
  bool rest = false;
  for (std::size_t k = e.end; k < text.size() && !rest; ++k) rest = !IsWhiteSpace(text[k]);
  if (rest) e.text += "\u2026";
  return std::move(e.text);
}

}  // namespace

Error ReadError(std::string_view source, std::string_view what, std::string_view text, const Error& cause,
                bool showStart) {
  std::string message;
  bool blank = true;
  for (char c : text) blank = blank && IsWhiteSpace(c);
  if (blank) {
    message = Sprintf("%s: no JSON: %s is empty", source, what);
  } else if (cause.Code() == kNotJSONCode && !showStart) {
    message = Sprintf("%s: not JSON: %s starts with %s (%d bytes)", source, what, cause.Detail(), text.size());
  } else if (cause.Code() == kNotJSONCode) {
    message = Sprintf("%s: not JSON: %s starts with %s: %s (%d bytes)", source, what, cause.Detail(), Excerpt(text),
                      text.size());
  } else {
    message = Sprintf("%s: %s", source, cause.Message());
  }
  return Error(std::move(message)).WithCause(cause);
}

}  // namespace vel::json
