#include "json/value.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <system_error>

#include "core/strings.h"
#include "core/utf8.h"

namespace vel::json {

namespace {

// A double as JSON: shortest digits, fixed notation unless the magnitude
// calls for an exponent, and "e-07" shortened to "e-7".
std::string FormatDouble(double d) {
  if (!std::isfinite(d)) return "null";
  double abs = std::fabs(d);
  // Exponent form is used only below 1e-6 or from 1e21 up; zero stays fixed, so 0 prints as 0 and
  // -0.0 as -0.
  bool exp = abs != 0 && (abs < 1e-6 || abs >= 1e21);
  char buf[64];
  // Scientific to_chars without a precision gives the shortest digits that read back to d, e.g.
  // 1.5e+02 for 150; both branches below start from this string.
  auto r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
  std::string s(buf, r.ptr);
  if (exp) {
    std::size_t n = s.size();
    // Only a two-digit negative exponent with a leading zero is shortened: 1e-07 becomes 1e-7,
    // while 1e-10 and 1e+21 are left as they are.
    if (n >= 4 && s[n - 4] == 'e' && s[n - 3] == '-' && s[n - 2] == '0') {
      s[n - 2] = s[n - 1];
      s.pop_back();
    }
    return s;
  }
  // Fixed notation from the shortest digits: to_chars' own fixed form prints
  // the exact binary value (123456789012345683968); the output pads the
  // shortest digits with zeros (123456789012345680000).
  std::size_t e = s.find('e');
  std::string out;
  std::size_t k = 0;
  if (s[0] == '-') {
    out.push_back('-');
    k = 1;
  }
  std::string digits;
  // Collects the significand's digits without sign or point: -1.25e+02 gives digits 125 and,
  // below, x = 2.
  for (std::size_t j = k; j < e; ++j) {
    if (s[j] != '.') digits.push_back(s[j]);
  }
  int x = std::stoi(s.substr(e + 1));
  if (x >= 0) {
    // With exponent x the point falls after x+1 digits: 1.25e+02 has intLen 3 and prints 125,
    // 1.5e+02 is padded to 150, and 1.25e+01 is split into 12.5.
    std::size_t intLen = static_cast<std::size_t>(x) + 1;
    if (digits.size() <= intLen) {
      out += digits;
      out.append(intLen - digits.size(), '0');
    } else {
      out.append(digits, 0, intLen);
      out.push_back('.');
      out.append(digits, intLen);
    }
  } else {
    // A negative exponent puts -x-1 zeros after "0.": 1.5e-03 gives x = -3, two zeros, then 15, so
    // 0.0015.
    out += "0.";
    out.append(static_cast<std::size_t>(-x - 1), '0');
    out += digits;
  }
  return out;
}

// True when the text is an integer literal: optional '-', then digits only.
bool IsIntegerLiteral(std::string_view s) {
  // An empty text or a lone '-' is not an integer; leading zeros and "-0" do pass this test.
  std::size_t i = (!s.empty() && s[0] == '-') ? 1 : 0;
  if (i == s.size()) return false;
  for (; i < s.size(); ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
  }
  return true;
}

// Parses a JSON number literal as a double; nullopt on overflow or bad text.
std::optional<double> LiteralToDouble(std::string_view s) {
  double d = 0;
  auto r = std::from_chars(s.data(), s.data() + s.size(), d);
  // The whole text must be consumed. A parse that stops early falls through to the next line and
  // is refused, because its code is not out of range.
  if (r.ec == std::errc() && r.ptr == s.data() + s.size()) return d;
  if (r.ec != std::errc::result_out_of_range) return std::nullopt;
  // Out of range is either overflow (refused) or underflow (read as zero).
  // Tell them apart by the decimal magnitude.
  bool neg = !s.empty() && s[0] == '-';
  std::size_t i = neg ? 1 : 0;
  bool seenPoint = false, seenDigit = false;
  long long intDigits = 0, leadingFracZeros = 0;
  // Scans the significand up to the exponent: intDigits counts integer digits from the first
  // nonzero one, and leadingFracZeros counts zeros after the point before the first nonzero digit.
  for (; i < s.size() && s[i] != 'e' && s[i] != 'E'; ++i) {
    char c = s[i];
    if (c == '.') { seenPoint = true; continue; }
    if (!seenPoint) {
      if (seenDigit || c != '0') { seenDigit = true; ++intDigits; }
    } else if (!seenDigit) {
      if (c == '0') ++leadingFracZeros; else seenDigit = true;
    }
  }
  // A significand made only of zeros is zero with the literal's sign, whatever the exponent.
  if (!seenDigit) return neg ? -0.0 : 0.0;
  // Position of the first significant digit relative to the decimal point.
  long long mag = intDigits > 0 ? intDigits : -leadingFracZeros;
  long long e = 0;
  if (i < s.size()) {
    ++i;
    bool eneg = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) { eneg = s[i] == '-'; ++i; }
    for (; i < s.size(); ++i) {
      // Accumulation stops growing near 1e9, so a very long exponent cannot overflow e; past that
      // size only its sign matters to the test below.
      if (e < 1000000000LL) e = e * 10 + (s[i] - '0');
    }
    if (eneg) e = -e;
  }
  // When mag+e is at most 0 the value is below 1, so the range error can only be underflow, read
  // as zero; otherwise it is overflow. For example, 1e400 has mag 1 and e 400 and is refused,
  // while 1e-400 gives zero.
  if (mag + e <= 0) return neg ? -0.0 : 0.0;
  return std::nullopt;
}

template <class I>
std::optional<I> LiteralToInt(std::string_view s) {
  // Only a sign and digits pass, so 1.0 and 1e2 are refused even though their values are whole.
  if (!IsIntegerLiteral(s)) return std::nullopt;
  if constexpr (std::is_unsigned_v<I>) {
    // from_chars on an unsigned type does not take a '-', so an all-zero negative such as "-0" or
    // "-000" is mapped to zero here.
    if (s[0] == '-') {
      // "-0" is zero; any other negative is out of range.
      if (s.find_first_not_of('0', 1) == std::string_view::npos) return I{0};
      return std::nullopt;
    }
  }
  I v{};
  auto r = std::from_chars(s.data(), s.data() + s.size(), v);
  // Overflow shows up as a range error: 9223372036854775808 fails for int64 but passes for uint64.
  if (r.ec != std::errc() || r.ptr != s.data() + s.size()) return std::nullopt;
  return v;
}

// Tries identical literal text first, then exact int64, then uint64, then double, then printed
// text. Integers are compared before doubles so that 9007199254740993 and 9007199254740992, which
// round to the same double, stay unequal. Int 1, Double 1.0 and the literal 1e0 all compare equal.
// Two literals that both overflow a double are compared by their text.
bool NumberEqual(const Value& a, const Value& b) {
  if (a.GetKind() == Value::Kind::Number && b.GetKind() == Value::Kind::Number && a.AsString() == b.AsString()) return true;
  auto ia = ToInt64(a), ib = ToInt64(b);
  if (ia && ib) return *ia == *ib;
  auto ua = ToUint64(a), ub = ToUint64(b);
  if (ua && ub) return *ua == *ub;
  auto da = ToDouble(a), db = ToDouble(b);
  if (da && db) return *da == *db;
  return NumberText(a) == NumberText(b);
}

const char kHex[] = "0123456789abcdef";

// Runs of bytes that need no escape are copied in one append by flush, from start up to the
// current position; each escape flushes the pending run first.
void WriteString(std::string& out, std::string_view s) {
  out.push_back('"');
  std::size_t i = 0, start = 0;
  auto flush = [&](std::size_t upto) { out.append(s.data() + start, upto - start); };
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      // Besides quote, backslash and control bytes, '<', '>' and '&' leave this fast path, so none
      // of them appears raw in the output.
      if (c >= 0x20 && c != '"' && c != '\\' && c != '<' && c != '>' && c != '&') {
        ++i;
        continue;
      }
      flush(i);
      switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
          out += "\\u00";
          out.push_back(kHex[c >> 4]);
          out.push_back(kHex[c & 0xF]);
      }
      start = ++i;
      continue;
    }
    // Bytes from 0x80 up are decoded as a UTF-8 sequence; for a valid sequence, n is how far i
    // advances.
    const core::Utf8Char ch = core::DecodeUtf8(s, i);
    const std::size_t n = ch.size;
    if (!ch.valid) {
      flush(i);
      out += "\\ufffd";
      // Only the byte at i is replaced, and decoding resumes at the next byte.
      start = ++i;
      continue;
    }
    // U+2028 and U+2029 break JavaScript string literals.
    if (n == 3 && c == 0xE2 && static_cast<unsigned char>(s[i + 1]) == 0x80 &&
        (static_cast<unsigned char>(s[i + 2]) & 0xFE) == 0xA8) {
      flush(i);
      out += (s[i + 2] == '\xA8') ? "\\u2028" : "\\u2029";
      i += 3;
      start = i;
      continue;
    }
    i += n;
  }
  // Copies the run that is still pending when the text ends.
  flush(i);
  out.push_back('"');
}

void Newline(std::string& out, int indent, int depth) {
  out.push_back('\n');
  out.append(static_cast<std::size_t>(indent) * static_cast<std::size_t>(depth), ' ');
}

// With indent 0 the output is compact. Otherwise each element goes on its own line one level
// deeper, and the closing bracket returns to depth. Empty arrays and objects print as [] and {} in
// both modes.
void WriteValue(std::string& out, const Value& v, int indent, int depth) {
  switch (v.GetKind()) {
    case Value::Kind::Null: out += "null"; return;
    case Value::Kind::Bool: out += v.AsBool() ? "true" : "false"; return;
    case Value::Kind::Int:
    case Value::Kind::Double:
    case Value::Kind::Number: out += NumberText(v); return;
    case Value::Kind::String: WriteString(out, v.AsString()); return;
    case Value::Kind::Array: {
      const auto& items = v.Items();
      if (items.empty()) { out += "[]"; return; }
      out.push_back('[');
      for (std::size_t k = 0; k < items.size(); ++k) {
        if (k > 0) out.push_back(',');
        if (indent > 0) Newline(out, indent, depth + 1);
        WriteValue(out, items[k], indent, depth + 1);
      }
      if (indent > 0) Newline(out, indent, depth);
      out.push_back(']');
      return;
    }
    case Value::Kind::Object: {
      const auto& members = v.Members();
      if (members.empty()) { out += "{}"; return; }
      out.push_back('{');
      for (std::size_t k = 0; k < members.size(); ++k) {
        if (k > 0) out.push_back(',');
        if (indent > 0) Newline(out, indent, depth + 1);
        WriteString(out, members[k].first);
        out += indent > 0 ? ": " : ":";
        WriteValue(out, members[k].second, indent, depth + 1);
      }
      if (indent > 0) Newline(out, indent, depth);
      out.push_back('}');
      return;
    }
  }
}

}  // namespace

// A function-local static gives the const accessors a reference they can return for nodes of
// another kind, with no allocation per call.
const std::string& Value::EmptyText() {
  static const std::string empty;
  return empty;
}

const std::vector<Value>& Value::EmptyItems() {
  static const std::vector<Value> empty;
  return empty;
}

const std::vector<Member>& Value::EmptyMembers() {
  static const std::vector<Member> empty;
  return empty;
}

// A union with string and vector members does not destroy them itself, so the live member is
// destroyed here by kind. The node is then Null with i_ zero, which makes a second call harmless.
void Value::Reset() {
  switch (kind_) {
    case Kind::String:
    case Kind::Number: s_.~basic_string(); break;
    case Kind::Array: items_.~vector(); break;
    case Kind::Object: members_.~vector(); break;
    default: break;
  }
  kind_ = Kind::Null;
  i_ = 0;
}

// Reset must come first: placing the new member over a live one would never destroy the old one.
void Value::Become(Kind k) {
  Reset();
  switch (k) {
    case Kind::String:
    case Kind::Number: new (&s_) std::string(); break;
    case Kind::Array: new (&items_) std::vector<Value>(); break;
    case Kind::Object: new (&members_) std::vector<Member>(); break;
    default: break;
  }
  kind_ = k;
}

// Placement-constructs over storage that holds no live member, as in the copy constructor. Null
// and Int both copy i_.
void Value::CopyFrom(const Value& o) {
  kind_ = o.kind_;
  switch (o.kind_) {
    case Kind::String:
    case Kind::Number: new (&s_) std::string(o.s_); break;
    case Kind::Array: new (&items_) std::vector<Value>(o.items_); break;
    case Kind::Object: new (&members_) std::vector<Member>(o.members_); break;
    case Kind::Bool: b_ = o.b_; break;
    case Kind::Double: d_ = o.d_; break;
    default: i_ = o.i_; break;
  }
}

// Ends by resetting o to Null, so o's destructor finds nothing to free and o reads as null
// afterwards.
void Value::MoveFrom(Value&& o) noexcept {
  kind_ = o.kind_;
  switch (o.kind_) {
    case Kind::String:
    case Kind::Number: new (&s_) std::string(std::move(o.s_)); break;
    case Kind::Array: new (&items_) std::vector<Value>(std::move(o.items_)); break;
    case Kind::Object: new (&members_) std::vector<Member>(std::move(o.members_)); break;
    case Kind::Bool: b_ = o.b_; break;
    case Kind::Double: d_ = o.d_; break;
    default: i_ = o.i_; break;
  }
  o.Reset();
}

// Calling this on a node that is not an object first turns it into an empty object through
// Members(). The search is linear, so setting n distinct keys costs O(n^2) comparisons.
Value& Value::Set(std::string key, Value v) {
  auto& members = Members();
  for (auto& m : members) {
    if (m.first == key) {
      m.second = std::move(v);
      return m.second;
    }
  }
  members.emplace_back(std::move(key), std::move(v));
  return members.back().second;
}

const Value* Value::Find(std::string_view key) const {
  for (const auto& m : Members()) {
    if (m.first == key) return &m.second;
  }
  return nullptr;
}

// The cast only restores the constness this non-const call started with.
Value* Value::Find(std::string_view key) {
  return const_cast<Value*>(static_cast<const Value*>(this)->Find(key));
}

// An exact match wins even when an earlier member matches ignoring case: with members Name and
// then name, the key name returns the second one.
const Value* Value::FindLenient(std::string_view key) const {
  if (const Value* exact = Find(key)) return exact;
  for (const auto& m : Members()) {
    if (core::EqualFoldASCII(m.first, key)) return &m.second;
  }
  return nullptr;
}

// Unlike Members(), this leaves a non-object unchanged and returns false. Only the first member
// with that name is removed.
bool Value::Erase(std::string_view key) {
  if (kind_ != Kind::Object) return false;
  auto it = std::find_if(members_.begin(), members_.end(), [&](const Member& m) { return m.first == key; });
  if (it == members_.end()) return false;
  members_.erase(it);
  return true;
}

// Any two number kinds go to NumberEqual before the kind check, so Int 1 equals Double 1.0. Arrays
// compare element by element in order; objects need equal sizes, and every name in a must be found
// in b with an equal value.
bool operator==(const Value& a, const Value& b) {
  if (a.IsNumber() && b.IsNumber()) return NumberEqual(a, b);
  if (a.kind_ != b.kind_) return false;
  switch (a.kind_) {
    case Value::Kind::Null: return true;
    case Value::Kind::Bool: return a.b_ == b.b_;
    case Value::Kind::String: return a.s_ == b.s_;
    case Value::Kind::Array: return a.items_ == b.items_;
    case Value::Kind::Object: {
      if (a.members_.size() != b.members_.size()) return false;
      for (const auto& m : a.members_) {
        const Value* other = b.Find(m.first);
        if (other == nullptr || !(m.second == *other)) return false;
      }
      return true;
    }
    default: return false;  // numbers handled above
  }
}

// A negative indent is treated as compact.
void WriteTo(std::string& out, const Value& v, int indent, int depth) { WriteValue(out, v, std::max(indent, 0), depth); }

void WriteStringTo(std::string& out, std::string_view s) { WriteString(out, s); }

std::string Write(const Value& v, const WriteOptions& options) {
  std::string out;
  WriteValue(out, v, std::max(options.indent, 0), 0);
  if (options.finalNewline) out.push_back('\n');
  return out;
}

// std::stable_sort keeps members with the same name in their stored order; names are compared with
// std::string's ordering.
void SortKeys(Value& v) {
  if (v.IsArray()) {
    for (auto& item : v.Items()) SortKeys(item);
  } else if (v.IsObject()) {
    auto& members = v.Members();
    std::stable_sort(members.begin(), members.end(), [](const Member& a, const Member& b) { return a.first < b.first; });
    for (auto& m : members) SortKeys(m.second);
  }
}

// Int nodes become Doubles as well. A Number literal that LiteralToDouble refuses stays a Number,
// and an underflowing one becomes 0.0.
void NumbersToDouble(Value& v) {
  if (v.GetKind() == Value::Kind::Number) {
    if (auto d = LiteralToDouble(v.AsString())) v = Value(*d);
  } else if (v.GetKind() == Value::Kind::Int) {
    v = Value(static_cast<double>(v.AsInt()));
  } else if (v.IsArray()) {
    for (auto& item : v.Items()) NumbersToDouble(item);
  } else if (v.IsObject()) {
    for (auto& m : v.Members()) NumbersToDouble(m.second);
  }
}

// Follows LiteralToDouble's verdict, so an underflowing literal such as 1e-400 is not reported;
// Int and Double nodes never are.
const Value* FindOverflowingNumber(const Value& v) {
  if (v.GetKind() == Value::Kind::Number) return LiteralToDouble(v.AsString()) ? nullptr : &v;
  if (v.IsArray()) {
    for (const auto& item : v.Items()) {
      if (const Value* bad = FindOverflowingNumber(item)) return bad;
    }
  } else if (v.IsObject()) {
    for (const auto& m : v.Members()) {
      if (const Value* bad = FindOverflowingNumber(m.second)) return bad;
    }
  }
  return nullptr;
}

std::optional<std::int64_t> ToInt64(const Value& v) {
  switch (v.GetKind()) {
    case Value::Kind::Int: return v.AsInt();
    case Value::Kind::Double:
    case Value::Kind::Number: return LiteralToInt<std::int64_t>(NumberText(v));
    default: return std::nullopt;
  }
}

std::optional<std::uint64_t> ToUint64(const Value& v) {
  switch (v.GetKind()) {
    case Value::Kind::Int:
      // A negative Int is refused instead of being wrapped around.
      if (v.AsInt() < 0) return std::nullopt;
      return static_cast<std::uint64_t>(v.AsInt());
    case Value::Kind::Double:
    case Value::Kind::Number: return LiteralToInt<std::uint64_t>(NumberText(v));
    default: return std::nullopt;
  }
}

std::optional<double> ToDouble(const Value& v) {
  switch (v.GetKind()) {
    case Value::Kind::Int: return static_cast<double>(v.AsInt());
    case Value::Kind::Double: return v.AsDouble();
    case Value::Kind::Number: return LiteralToDouble(v.AsString());
    default: return std::nullopt;
  }
}

bool HeldAsDouble(std::string_view literal) { return LiteralToDouble(literal).has_value(); }

// A Number literal comes back unchanged, so a value read as 12345678901234567890 is written out
// exactly as it was read. Kinds that are not numbers give an empty string.
std::string NumberText(const Value& v) {
  switch (v.GetKind()) {
    case Value::Kind::Int: {
      // 24 bytes hold the longest int64, -9223372036854775808, which is 20 characters.
      char buf[24];
      auto r = std::to_chars(buf, buf + sizeof buf, v.AsInt());
      return std::string(buf, r.ptr);
    }
    case Value::Kind::Double: return FormatDouble(v.AsDouble());
    case Value::Kind::Number: return v.AsString();
    default: return {};
  }
}

}  // namespace vel::json
