// A JSON tree of our own: objects keep their member order (records write in
// declared order, maps are sorted when written by the map encoders), numbers
// keep the literal text they were read with so ids can be echoed exactly.
#pragma once

#include <cstdint>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.h"

namespace vel::json {

class Value;
using Member = std::pair<std::string, Value>;

// One tagged node: the kind and one of a flag, an integer, a double, a text
// (a string or a number's literal), the items or the members, so a node is
// 40 bytes whatever it holds.
class Value {
 public:
  enum class Kind { Null, Bool, Int, Double, Number, String, Array, Object };

  Value() : i_(0) {}
  Value(std::nullptr_t) : i_(0) {}
  Value(bool b) : kind_(Kind::Bool), b_(b) {}
  Value(int i) : kind_(Kind::Int), i_(i) {}
  // long and long long: std::int64_t is one or the other (Linux: long, Windows: long long).
  Value(long i) : kind_(Kind::Int), i_(i) {}
  Value(long long i) : kind_(Kind::Int), i_(static_cast<std::int64_t>(i)) {}
  Value(unsigned u) : kind_(Kind::Int), i_(u) {}
  Value(unsigned long u) : Value(static_cast<unsigned long long>(u)) {}
  // Beyond int64 a count is kept as a Number literal.
  Value(unsigned long long u) : kind_(Kind::Int), i_(static_cast<std::int64_t>(u)) {
    if (u > 9223372036854775807ULL) {
      kind_ = Kind::Number;
      new (&s_) std::string(std::to_string(u));
    }
  }
  Value(double d) : kind_(Kind::Double), d_(d) {}
  Value(const char* s) : kind_(Kind::String), s_(s) {}
  Value(std::string s) : kind_(Kind::String), s_(std::move(s)) {}
  Value(std::string_view s) : kind_(Kind::String), s_(s) {}

  Value(const Value& o) { CopyFrom(o); }
  Value(Value&& o) noexcept { MoveFrom(std::move(o)); }
  Value& operator=(const Value& o) {
    if (this != &o) {
      Value copy(o);
      *this = std::move(copy);
    }
    return *this;
  }
  Value& operator=(Value&& o) noexcept {
    if (this != &o) {
      // o may live inside this node's items or members: take it out first.
      Value taken(std::move(o));
      Reset();
      MoveFrom(std::move(taken));
    }
    return *this;
  }
  ~Value() { Reset(); }

  static Value Array() { Value v; v.Become(Kind::Array); return v; }
  static Value Object() { Value v; v.Become(Kind::Object); return v; }
  // A number as literal JSON text (as read); written back verbatim.
  static Value NumberLiteral(std::string text) {
    Value v(std::move(text));
    v.kind_ = Kind::Number;
    return v;
  }

  Kind GetKind() const { return kind_; }
  bool IsNull() const { return kind_ == Kind::Null; }
  bool IsBool() const { return kind_ == Kind::Bool; }
  bool IsString() const { return kind_ == Kind::String; }
  bool IsNumber() const { return kind_ == Kind::Int || kind_ == Kind::Double || kind_ == Kind::Number; }
  bool IsArray() const { return kind_ == Kind::Array; }
  bool IsObject() const { return kind_ == Kind::Object; }

  // Each is the zero value for a node of another kind.
  bool AsBool() const { return kind_ == Kind::Bool && b_; }
  std::int64_t AsInt() const { return kind_ == Kind::Int ? i_ : 0; }
  double AsDouble() const { return kind_ == Kind::Double ? d_ : 0; }
  const std::string& AsString() const { return HoldsText() ? s_ : EmptyText(); }   // String, or a Number's literal
  // A node of another kind becomes an empty String first.
  std::string& AsString() {
    if (!HoldsText()) Become(Kind::String);
    return s_;
  }

  // Arrays (the mutable form makes a node of another kind an empty array).
  const std::vector<Value>& Items() const { return kind_ == Kind::Array ? items_ : EmptyItems(); }
  std::vector<Value>& Items() {
    if (kind_ != Kind::Array) Become(Kind::Array);
    return items_;
  }
  Value& Push(Value v) { Items().push_back(std::move(v)); return items_.back(); }

  // Objects: members in stored order (the mutable form makes a node of
  // another kind an empty object).
  const std::vector<Member>& Members() const { return kind_ == Kind::Object ? members_ : EmptyMembers(); }
  std::vector<Member>& Members() {
    if (kind_ != Kind::Object) Become(Kind::Object);
    return members_;
  }
  // Appends (or replaces an existing member of the same name, keeping its place).
  Value& Set(std::string key, Value v);
  const Value* Find(std::string_view key) const;   // exact name
  Value* Find(std::string_view key);
  // Exact name first, else the first member whose name matches ignoring ASCII case.
  const Value* FindLenient(std::string_view key) const;
  bool Erase(std::string_view key);
  std::size_t Size() const {
    if (kind_ == Kind::Array) return items_.size();
    return kind_ == Kind::Object ? members_.size() : 0;
  }

  // Deep structural equality (numbers compared by value; object members
  // compared by name, whatever their order).
  friend bool operator==(const Value& a, const Value& b);

 private:
  bool HoldsText() const { return kind_ == Kind::String || kind_ == Kind::Number; }
  static const std::string& EmptyText();
  static const std::vector<Value>& EmptyItems();
  static const std::vector<Member>& EmptyMembers();
  // Drops what the node holds and makes it an empty node of kind k.
  void Become(Kind k);
  void Reset();
  void CopyFrom(const Value& o);
  void MoveFrom(Value&& o) noexcept;

  Kind kind_ = Kind::Null;
  union {
    bool b_;
    std::int64_t i_;
    double d_;
    std::string s_;
    std::vector<Value> items_;
    std::vector<Member> members_;
  };
};

// Parses one JSON document (surrounding white space allowed, trailing data is an error).
// Numbers become Number literals with their exact text; strings are unescaped;
// invalid UTF-8 and lone surrogate escapes inside strings become U+FFFD; a
// repeated member name keeps its first place and its last value. Nesting
// deeper than kMaxNestingDepth is refused. An error names the first byte that
// breaks the grammar, its line and column and what was expected there
// ("invalid JSON at line 2, column 7: '}' where a value should begin", "JSON
// cut short at line 1, column 9: the document is not complete"); a text whose
// first byte cannot begin JSON is "not JSON: it starts with '<'" with the code
// kNotJSONCode and the quoted byte as its detail, so that a reader can say what it read.
Result<Value> Parse(std::string_view text);
inline constexpr std::string_view kSyntaxErrorCode = "json.syntax";
inline constexpr std::string_view kNotJSONCode = "json.not_json";
// The error of reading the document `text` from `source` (a request as
// `Get "https://…"`, a file's path) that failed with the reader's error
// `cause`: "<source>: <cause>"; `what` names the text ("the answer", "the
// file") where it is not JSON at all, and then its start is shown, cut to a
// readable length: "<source>: not JSON: the answer starts with '<': <html>… (5013 bytes)".
// showStart false: only the first character, for texts that may hold secrets (token answers).
Error ReadError(std::string_view source, std::string_view what, std::string_view text, const Error& cause,
                bool showStart = true);

// Arrays and objects inside one another, counting the outermost. The walks of
// a tree (writing, copying, comparing, freeing) recurse per level: at this
// depth they need about 200 KiB of stack in a release build and 1 MiB under
// the sanitizers, so a parsed tree is safe on any thread.
inline constexpr std::size_t kMaxNestingDepth = 1000;

struct WriteOptions {
  int indent = 2;        // spaces per level; 0 = compact, one line
  bool finalNewline = false;
};

// Writes members in stored order. Texts escape ", \, control characters
// (\b \f \n \r \t short forms, others \u00XX), <, >, & as \u003c \u003e \u0026,
// U+2028/U+2029 as \u2028/\u2029, invalid UTF-8 as \ufffd. Int as decimal,
// Double as the shortest digits that read back to it (exponent form below 1e-6
// and from 1e21 on, e.g. 1e+21, 1e-7: a one-digit negative exponent loses its
// leading zero; integral values without ".0"), Number literals verbatim. NaN and the
// infinities have no JSON form and are written as null.
std::string Write(const Value& v, const WriteOptions& options = {});
// Write's pieces, for writers that produce a document piece by piece: v
// appended as if it stood `depth` levels deep (indent spaces per level, 0 =
// compact), and one text in double quotes with Write's escapes.
void WriteTo(std::string& out, const Value& v, int indent, int depth);
void WriteStringTo(std::string& out, std::string_view s);

// Sorts object members by name, recursively (maps and generic objects are written that way).
void SortKeys(Value& v);
// Turns every Number literal into a Double, recursively (generic objects hold
// doubles). A literal too large for a double is left as it is.
void NumbersToDouble(Value& v);
// The first Number literal (depth first) too large for a double, or nullptr.
const Value* FindOverflowingNumber(const Value& v);

// Numbers for decoders. Each accepts any number Value (Int, Double, Number)
// and fails (nullopt) for other kinds. The integer forms refuse a fraction or
// exponent and values out of range; the double form refuses only overflow
// (underflow gives zero).
std::optional<std::int64_t> ToInt64(const Value& v);
std::optional<std::uint64_t> ToUint64(const Value& v);
std::optional<double> ToDouble(const Value& v);
// Whether a double holds the number of this JSON text (ToDouble's test).
bool HeldAsDouble(std::string_view literal);
// The JSON text of a number Value (a Double in its shortest form, as Write gives it).
std::string NumberText(const Value& v);

}  // namespace vel::json
