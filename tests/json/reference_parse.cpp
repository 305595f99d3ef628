// The tree's former parser, the reference that Parse is compared with: a byte
// scanner with the error texts and the repairs, then nlohmann's SAX parser
// driving a tree builder.
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/format.h"
#include "core/utf8.h"
#include "json/value.h"
#include "json/reference_parse.h"

namespace vel::json::reference {

namespace {



// Only these four bytes count as JSON whitespace; any other space character is an error.
bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
// Returns the digit's value, or -1 for a non-digit; callers use it both to check and to build code
// points.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The character at in[at] (a whole UTF-8 sequence, or the one byte that
// starts none) in single quotes, as the parser's errors show it.
std::string QuoteChar(std::string_view in, std::size_t at) {
  // Takes the whole UTF-8 sequence, so a multibyte character is shown whole rather than as its
  // lead byte.
  const std::string_view c = in.substr(at, core::DecodeUtf8(in, at).size);
  // The single and double quote get their own forms; any other character keeps Quote's escaping
  // without Quote's outer double quotes.
  if (c == "'") return "'\\''";
  if (c == "\"") return "'\"'";
  std::string q = Quote(c);
  return "'" + q.substr(1, q.size() - 2) + "'";
}

// Walks the text once, checking it with its own error texts. It records every number's text and
// builds a repaired copy in which lone surrogate escapes, invalid UTF-8 bytes and numbers that
// fail conversion to double are replaced.
struct Scanner {
  std::string_view in;
  std::size_t i = 0;
  std::vector<std::string_view> numbers;  // every number's text, in document order
  std::string repaired;                    // the input with repairs, when any were needed
  // Offset in in up to which text has been appended to repaired; each Replace first appends the
  // untouched span before its position.
  std::size_t copied = 0;
  bool anyRepair = false;
  std::string error;

  // Counts newlines before at. Columns are 1-based byte offsets from the line start, so a
  // multibyte character spans several columns.
  std::string Position(std::size_t at) const {
    std::size_t line = 1, start = 0;
    for (std::size_t k = 0; k < at && k < in.size(); ++k) {
      if (in[k] == '\n') ++line, start = k + 1;
    }
    return Sprintf("line %d, column %d", line, at - start + 1);
  }
  // Always returns false so callers can return it directly. Input that is only whitespace counts
  // as empty; otherwise the reported position is just past the last byte.
  bool Eof() {
    bool blank = true;
    for (char c : in) blank = blank && IsSpace(c);
    error = blank ? "no JSON: the text is empty"
                  : "JSON cut short at " + Position(in.size()) + ": the document is not complete";
    return false;
  }
  // When only whitespace precedes at, the whole text is reported as not JSON, with its first
  // character named instead of a position.
  bool Invalid(std::size_t at, std::string_view where) {
    bool first = true;
    for (std::size_t k = 0; k < at; ++k) first = first && IsSpace(in[k]);
    error = first ? "not JSON: it starts with " + QuoteChar(in, at)
                  : "invalid JSON at " + Position(at) + ": " + QuoteChar(in, at) + " " + std::string(where);
    return false;
  }
  // Repairs must come in increasing position order, since copied only moves forward; Run appends
  // the remaining tail at the end.
  void Replace(std::size_t pos, std::size_t len, std::string_view with) {
    repaired.append(in.data() + copied, pos - copied);
    repaired.append(with);
    copied = pos + len;
    anyRepair = true;
  }
  void SkipSpace() {
    while (i < in.size() && IsSpace(in[i])) ++i;
  }

  // Reads \uXXXX at in[at]; -1 when the text there is not such an escape.
  int EscapeAt(std::size_t at) const {
    // Needs all six bytes of the escape inside the input.
    if (at + 6 > in.size() || in[at] != '\\' || in[at + 1] != 'u') return -1;
    int cp = 0;
    for (std::size_t k = at + 2; k < at + 6; ++k) {
      int h = HexDigit(in[k]);
      if (h < 0) return -1;
      cp = cp * 16 + h;
    }
    return cp;
  }

  // Entered with i on the opening quote and leaves i just after the closing one.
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
        std::size_t esc = i;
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
        // All four digits were checked above, so this read succeeds.
        int cp = EscapeAt(esc);
        if (cp >= 0xD800 && cp <= 0xDBFF) {
          int low = EscapeAt(i);
          if (low >= 0xDC00 && low <= 0xDFFF) {
            i += 6;
            continue;
          }
          Replace(esc, 6, "\\ufffd");
        } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
          Replace(esc, 6, "\\ufffd");
        }
        continue;
      }
      if (c < 0x20) return Invalid(i, "inside a text, where a control character must be escaped");
      if (c < 0x80) {
        ++i;
        continue;
      }
      // Non-ASCII bytes are decoded as a sequence; for an invalid one, only the byte at i is
      // replaced and scanning moves on by the size the decoder reports.
      const core::Utf8Char ch = core::DecodeUtf8(in, i);
      if (!ch.valid) Replace(i, 1, "\xEF\xBF\xBD");
      i += ch.size;
    }
  }

  // Follows the JSON number grammar: an optional minus, then a single 0 or a run of digits, then
  // an optional fraction and exponent that each need at least one digit.
  bool Number() {
    std::size_t start = i;
    if (in[i] == '-') {
      ++i;
      if (i >= in.size()) return Eof();
      if (!IsDigit(in[i])) return Invalid(i, "in a number, where a digit should be");
    }
    // A leading 0 ends the integer part, so in 01 the number is just 0 and the 1 is then rejected
    // where a separator or the document's end is expected.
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
    std::string_view text = in.substr(start, i - start);
    numbers.push_back(text);
    // nlohmann refuses numbers beyond double range; the builder takes the
    // text from here anyway, so hand it a stand-in.
    if ((text.size() > 15 || text.find_first_of("eE") != std::string_view::npos) &&
        !ToDouble(Value::NumberLiteral(std::string(text)))) {
      Replace(start, text.size(), "0");
    }
    return true;
  }

  // top: the document's own value; a word there that is no literal (a YAML
  // file's "name: ...") is a text that is not JSON at all.
  bool Literal(std::string_view word, bool top) {
    // Run already matched word[0], so the comparison starts at the second character.
    for (std::size_t k = 1; k < word.size(); ++k) {
      if (i + k >= in.size()) return Eof();
      if (in[i + k] != word[k]) {
        // At top level only whitespace precedes i, so a text such as name: x is reported as not
        // JSON and starting with 'n'.
        if (top) return Invalid(i, "");
        // Inside a container the error points at the mismatched byte; for example, [tru] reports
        // ']' in true where 'e' should be.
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
      // Once the outermost value closes, only whitespace may follow.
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
            // Depth counts open containers including this one, so the check stops before anything
            // deeper is read.
            if (stack.size() > kMaxNestingDepth) {
              return Invalid(i, "nested deeper than " + std::to_string(kMaxNestingDepth) + " levels");
            }
            ++i;
            SkipSpace();
            if (i >= in.size()) return Eof();
            // Empty containers close at once, so Key and Value never see a closing bracket; this
            // keeps forms like [1,] invalid.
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
          // The stack cannot be empty here, because the empty-stack case returns or breaks above.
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
    // When no repair was made, repaired stays empty and the caller uses the original text.
    if (anyRepair) repaired.append(in.data() + copied, in.size() - copied);
    return true;
  }
};

// Builds our tree from nlohmann's events; numbers take their text from the scanner.
class Builder {
 public:
  using json = nlohmann::json;
  // Keeps a reference to the scanner's number list, which must outlive the builder.
  explicit Builder(const std::vector<std::string_view>& numbers) : numbers_(numbers) {}

  // These are the SAX callbacks the library calls; each returns true to keep parsing.
  bool null() { return Add(Value()); }
  bool boolean(bool b) { return Add(Value(b)); }
  bool number_integer(json::number_integer_t v) { return AddNumber(std::to_string(v)); }
  bool number_unsigned(json::number_unsigned_t v) { return AddNumber(std::to_string(v)); }
  bool number_float(json::number_float_t, const std::string& text) { return AddNumber(text); }
  bool string(std::string& s) { return Add(Value(std::move(s))); }
  // JSON text has no binary values, so this refuses them.
  bool binary(json::binary_t&) { return false; }
  // keys_ grows with open_ for arrays too, so keys_.back() always belongs to the innermost
  // container.
  bool start_object(std::size_t) {
    open_.push_back(Value::Object());
    keys_.emplace_back();
    return true;
  }
  bool key(std::string& k) {
    keys_.back() = std::move(k);
    return true;
  }
  // Duplicate names are merged when the object closes, before it is added to its parent.
  bool end_object() {
    Value v = std::move(open_.back());
    open_.pop_back();
    keys_.pop_back();
    Dedupe(v.Members());
    return Add(std::move(v));
  }
  bool start_array(std::size_t) {
    open_.push_back(Value::Array());
    keys_.emplace_back();
    return true;
  }
  bool end_array() {
    Value v = std::move(open_.back());
    open_.pop_back();
    keys_.pop_back();
    return Add(std::move(v));
  }
  // ReferenceParse substitutes a generic message if this one is empty.
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) {
    error_ = ex.what();
    return false;
  }

  Value& root() { return root_; }
  const std::string& error() const { return error_; }

 private:
  bool AddNumber(std::string fallback) {
    // The scanner saw the same numbers in the same order; its text is exact
    // where nlohmann's integers would lose "-0".
    if (next_ < numbers_.size()) return Add(Value::NumberLiteral(std::string(numbers_[next_++])));
    return Add(Value::NumberLiteral(std::move(fallback)));
  }

  // A value with no open container becomes the root; an object member takes the name most recently
  // set by key().
  bool Add(Value v) {
    if (open_.empty()) {
      root_ = std::move(v);
    } else if (open_.back().IsArray()) {
      open_.back().Items().push_back(std::move(v));
    } else {
      open_.back().Members().emplace_back(std::move(keys_.back()), std::move(v));
    }
    return true;
  }

  // A repeated name keeps its first place and takes the last value.
  static void Dedupe(std::vector<Member>& members) {
    if (members.size() < 2) return;
    // This first pass only detects a duplicate, so objects without one skip the work below.
    std::unordered_map<std::string_view, std::size_t> seen;
    seen.reserve(members.size());
    bool dup = false;
    for (const auto& m : members) {
      if (!seen.emplace(m.first, 0).second) {
        dup = true;
        break;
      }
    }
    if (!dup) return;
    // Later values move onto the first member; keys stay put while viewed.
    seen.clear();
    std::vector<bool> drop(members.size(), false);
    for (std::size_t k = 0; k < members.size(); ++k) {
      auto [it, fresh] = seen.emplace(members[k].first, k);
      if (!fresh) {
        members[it->second].second = std::move(members[k].second);
        drop[k] = true;
      }
    }
    // Cleared before compaction moves the key strings these views point into.
    seen.clear();
    std::size_t w = 0;
    // Compacts in place, keeping the surviving members in their order.
    for (std::size_t k = 0; k < members.size(); ++k) {
      if (drop[k]) continue;
      if (w != k) members[w] = std::move(members[k]);
      ++w;
    }
    members.resize(w);
  }

  const std::vector<std::string_view>& numbers_;
  std::size_t next_ = 0;
  std::vector<Value> open_;
  std::vector<std::string> keys_;
  Value root_;
  std::string error_;
};

}  // namespace

Result<Value> ReferenceParse(std::string_view text) {
  Scanner scan{text};
  // Scanner errors come first, so the library only parses text the scanner accepted.
  if (!scan.Run()) return Fail(scan.error);
  std::string_view input = scan.anyRepair ? std::string_view(scan.repaired) : text;
  Builder builder(scan.numbers);
  // Strict parsing requires the whole input to be consumed, and the final false means comments are
  // not skipped.
  bool ok = nlohmann::json::sax_parse(input.begin(), input.end(), &builder, nlohmann::json::input_format_t::json, true, false);
  if (!ok) return Fail(builder.error().empty() ? std::string("invalid JSON") : builder.error());
  return std::move(builder.root());
}

}  // namespace vel::json::reference
