// A pull reader over one JSON document held in memory, for decoding records
// straight from the text: values are taken one at a time, and what a record
// does not need is checked and stepped over without being built. The grammar
// is Parse's (the same nesting limit, the same repairs of invalid UTF-8 and
// lone surrogate escapes in strings). A false return means "not read here":
// a syntax error, or a value of another kind than asked for; the caller then
// decodes the document the general way, which gives the error texts.
#pragma once

#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>

namespace vel::json {

class Value;

// JSON's white space, between tokens.
inline bool IsWhiteSpace(char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; }

class Reader {
 public:
  enum class Token { Null, Bool, Number, String, Array, Object, Invalid };

  explicit Reader(std::string_view text) : in_(text) {}

  // The kind of the next value (white space skipped), without taking it.
  // Inline, as the steps below: they run for every value.
  Token Peek() {
    SkipSpace();
    if (i_ >= in_.size()) return Token::Invalid;
    switch (in_[i_]) {
      case 'n': return Token::Null;
      case 't':
      case 'f': return Token::Bool;
      case '"': return Token::String;
      case '[': return Token::Array;
      case '{': return Token::Object;
      default: return in_[i_] == '-' || (in_[i_] >= '0' && in_[i_] <= '9') ? Token::Number : Token::Invalid;
    }
  }
  bool ReadNull();
  bool ReadBool(bool& out);
  // The exact text of a number.
  bool ReadNumber(std::string_view& text);
  // A string, unescaped and repaired, replacing out.
  bool ReadString(std::string& out);

  // Objects: BeginObject, then NextMember until it says End.
  enum class Step { Member, End, Error };
  bool BeginObject();
  // The next member's name (a view into the text or into scratch); the reader
  // stands before its value, which the caller must take or Skip.
  Step NextMember(std::string_view& key, std::string& scratch);
  bool BeginArray();
  // Stands before the next item; End once the array is closed.
  Step NextItem();

  // Steps over one value, checking it whole.
  bool Skip();
  // Skip, refusing a number that a double cannot hold, as a generic object
  // holds its numbers (json::Object).
  bool SkipHeldAsDoubles();
  // Skip for a string, and false for any other value: the common member
  // checked by its kind.
  bool SkipString();
  // Steps over one value and gives its text.
  bool SkipSpan(std::string_view& span);
  // The next value, built as Parse builds it.
  bool ReadValue(Value& out);

  // Only white space left.
  bool AtEnd();

  // Where the reader stands, to come back to it.
  struct Mark {
    std::size_t at;
    std::size_t depth;
  };
  Mark Here() const { return {i_, depth_}; }
  void Rewind(Mark m) {
    i_ = m.at;
    depth_ = m.depth;
    first_ = false;
  }

 private:
  // Inline: it runs before every token, and answers rarely hold white space,
  // so a byte above the space ends it at one compare.
  void SkipSpace() {
    if (i_ >= in_.size() || static_cast<unsigned char>(in_[i_]) > ' ') return;
    while (i_ < in_.size() && IsWhiteSpace(in_[i_])) ++i_;
  }
  template <bool kDoubles>
  bool SkipValue();
  bool StringBody(std::string* out);
  bool NumberBody();
  // Inline, so that the word's length is known where it is compared.
  bool Literal(std::string_view word) {
    if (in_.size() - i_ < word.size() || std::memcmp(in_.data() + i_, word.data(), word.size()) != 0) return false;
    i_ += word.size();
    return true;
  }
  bool Open();
  // After a value in a container that `close` ends: a comma, or the end.
  Step After(char close) {
    SkipSpace();
    if (i_ >= in_.size()) return Step::Error;
    const char c = in_[i_];
    if (first_) {
      first_ = false;
      if (c == close) {
        ++i_;
        --depth_;
        return Step::End;
      }
      return Step::Member;
    }
    if (c == ',') {
      ++i_;
      return Step::Member;
    }
    if (c == close) {
      ++i_;
      --depth_;
      return Step::End;
    }
    return Step::Error;
  }

  std::string_view in_;
  std::size_t i_ = 0;
  std::size_t depth_ = 0;
  bool first_ = false;  // the container just opened has had no item yet
};

}  // namespace vel::json
