#include "json/reader.h"

#include <bit>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/utf8.h"
#include "json/value.h"

namespace vel::json {
namespace {

inline bool IsDigitByte(char c) { return c >= '0' && c <= '9'; }
inline int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

void AppendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// How many bytes from `at` need no look inside a string: no quote, backslash,
// control byte or byte from 0x80 on. Sixteen bytes at a time where the
// machine compares them at once, then eight (on a big-endian machine a word
// with any such byte is then looked at byte by byte).
[[gnu::always_inline]] inline std::size_t PlainRun(std::string_view in, std::size_t at) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
  constexpr std::uint64_t kHighs = 0x8080808080808080ULL;
  const char* p = in.data();
  const std::size_t n = in.size();
  std::size_t k = at;
#if defined(__SSE2__)
  {
    const __m128i quote = _mm_set1_epi8('"');
    const __m128i slash = _mm_set1_epi8('\\');
    const __m128i space = _mm_set1_epi8(0x20);
    for (; k + 16 <= n; k += 16) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + k));
      // Signed, bytes from 0x80 on are below the space, as control bytes are.
      const __m128i look =
          _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, slash)), _mm_cmplt_epi8(v, space));
      const unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(look));
      if (mask != 0) return k + static_cast<std::size_t>(std::countr_zero(mask)) - at;
    }
  }
#endif
  for (; k + 8 <= n; k += 8) {
    std::uint64_t w;
    std::memcpy(&w, p + k, 8);
    const std::uint64_t quote = w ^ (kOnes * '"');
    const std::uint64_t slash = w ^ (kOnes * '\\');
    const std::uint64_t look = ((quote - kOnes) & ~quote) | ((slash - kOnes) & ~slash) | ((w - kOnes * 0x20) & ~w) | w;
    const std::uint64_t flagged = look & kHighs;
    if (flagged != 0) {
      // A borrow only runs upwards from a flagged byte, so the lowest flag is
      // a true one: on a little-endian machine, the first byte to look at.
      if constexpr (std::endian::native == std::endian::little) {
        return k + static_cast<std::size_t>(std::countr_zero(flagged) / 8) - at;
      }
      break;
    }
  }
  for (; k < n; ++k) {
    unsigned char c = static_cast<unsigned char>(p[k]);
    if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) break;
  }
  return k - at;
}

}  // namespace


bool Reader::ReadNull() { return Peek() == Token::Null && Literal("null"); }

bool Reader::ReadBool(bool& out) {
  if (Peek() != Token::Bool) return false;
  if (in_[i_] == 't') {
    out = true;
    return Literal("true");
  }
  out = false;
  return Literal("false");
}

bool Reader::NumberBody() {
  const std::size_t n = in_.size();
  if (in_[i_] == '-') {
    ++i_;
    if (i_ >= n || !IsDigitByte(in_[i_])) return false;
  }
  if (in_[i_] == '0') {
    ++i_;
  } else {
    while (i_ < n && IsDigitByte(in_[i_])) ++i_;
  }
  if (i_ < n && in_[i_] == '.') {
    ++i_;
    if (i_ >= n || !IsDigitByte(in_[i_])) return false;
    while (i_ < n && IsDigitByte(in_[i_])) ++i_;
  }
  if (i_ < n && (in_[i_] == 'e' || in_[i_] == 'E')) {
    ++i_;
    if (i_ < n && (in_[i_] == '+' || in_[i_] == '-')) ++i_;
    if (i_ >= n || !IsDigitByte(in_[i_])) return false;
    while (i_ < n && IsDigitByte(in_[i_])) ++i_;
  }
  return true;
}

bool Reader::ReadNumber(std::string_view& text) {
  if (Peek() != Token::Number) return false;
  std::size_t start = i_;
  if (!NumberBody()) return false;
  text = in_.substr(start, i_ - start);
  return true;
}

// At the opening quote; takes the string through its closing quote. With out,
// the unescaped and repaired text is appended to it.
bool Reader::StringBody(std::string* out) {
  ++i_;
  const std::size_t n = in_.size();
  for (;;) {
    // The plain run up to the next byte that needs a look.
    std::size_t run = i_;
    i_ += PlainRun(in_, i_);
    if (out != nullptr && i_ > run) out->append(in_.data() + run, i_ - run);
    if (i_ >= n) return false;
    unsigned char c = static_cast<unsigned char>(in_[i_]);
    if (c == '"') {
      ++i_;
      return true;
    }
    if (c < 0x20) return false;
    if (c >= 0x80) {
      const core::Utf8Char ch = core::DecodeUtf8(in_, i_);
      const std::size_t len = ch.size;
      if (!ch.valid) {
        if (out != nullptr) out->append(kReplacement);
        ++i_;
      } else {
        if (out != nullptr) out->append(in_.data() + i_, len);
        i_ += len;
      }
      continue;
    }
    // An escape.
    if (i_ + 1 >= n) return false;
    char e = in_[i_ + 1];
    char plain = 0;
    switch (e) {
      case 'b': plain = '\b'; break;
      case 'f': plain = '\f'; break;
      case 'n': plain = '\n'; break;
      case 'r': plain = '\r'; break;
      case 't': plain = '\t'; break;
      case '\\': plain = '\\'; break;
      case '/': plain = '/'; break;
      case '"': plain = '"'; break;
      case 'u': break;
      default: return false;
    }
    if (e != 'u') {
      if (out != nullptr) out->push_back(plain);
      i_ += 2;
      continue;
    }
    auto hex4 = [&](std::size_t at) -> int {
      if (at + 4 > n) return -1;
      int cp = 0;
      for (std::size_t k = at; k < at + 4; ++k) {
        int h = HexValue(in_[k]);
        if (h < 0) return -1;
        cp = cp * 16 + h;
      }
      return cp;
    };
    int cp = hex4(i_ + 2);
    if (cp < 0) return false;
    i_ += 6;
    char32_t point = static_cast<char32_t>(cp);
    if (cp >= 0xD800 && cp <= 0xDBFF) {
      // A pair when a low surrogate escape follows at once; else the high one alone is replaced.
      int low = (i_ + 1 < n && in_[i_] == '\\' && in_[i_ + 1] == 'u') ? hex4(i_ + 2) : -1;
      if (low >= 0xDC00 && low <= 0xDFFF) {
        point = 0x10000 + ((static_cast<char32_t>(cp) - 0xD800) << 10) + (static_cast<char32_t>(low) - 0xDC00);
        i_ += 6;
      } else {
        point = 0xFFFD;
      }
    } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
      point = 0xFFFD;
    }
    if (out != nullptr) AppendUtf8(*out, point);
  }
}

bool Reader::ReadString(std::string& out) {
  if (Peek() != Token::String) return false;
  out.clear();
  return StringBody(&out);
}

bool Reader::Open() {
  ++i_;
  if (++depth_ > kMaxNestingDepth) return false;
  first_ = true;
  return true;
}

bool Reader::BeginObject() { return Peek() == Token::Object && Open(); }
bool Reader::BeginArray() { return Peek() == Token::Array && Open(); }

Reader::Step Reader::NextMember(std::string_view& key, std::string& scratch) {
  Step s = After('}');
  if (s != Step::Member) return s;
  SkipSpace();
  if (i_ >= in_.size() || in_[i_] != '"') return Step::Error;
  // A name without escapes or bytes to repair is viewed in place.
  const std::size_t start = i_ + 1;
  const std::size_t k = start + PlainRun(in_, start);
  if (k < in_.size() && in_[k] == '"') {
    key = in_.substr(start, k - start);
    i_ = k + 1;
  } else {
    scratch.clear();
    if (!StringBody(&scratch)) return Step::Error;
    key = scratch;
  }
  SkipSpace();
  if (i_ >= in_.size() || in_[i_] != ':') return Step::Error;
  ++i_;
  return Step::Member;
}

Reader::Step Reader::NextItem() { return After(']'); }

bool Reader::Skip() {
  // Iterative: the containers opened here, innermost last.
  const std::size_t base = depth_;
  std::string closers;
  for (;;) {
    // A value.
    switch (Peek()) {
      case Token::Null:
        if (!Literal("null")) return false;
        break;
      case Token::Bool:
        if (!(in_[i_] == 't' ? Literal("true") : Literal("false"))) return false;
        break;
      case Token::Number:
        if (!NumberBody()) return false;
        break;
      case Token::String:
        if (!SkipString()) return false;
        break;
      case Token::Array:
      case Token::Object: {
        char close = in_[i_] == '[' ? ']' : '}';
        if (!Open()) return false;
        closers.push_back(close);
        break;
      }
      case Token::Invalid:
        return false;
    }
    // Then the positions after it, until a value is due or this one is done.
    for (;;) {
      if (depth_ == base) return true;
      char close = closers.back();
      Step s = After(close);
      if (s == Step::Error) return false;
      if (s == Step::End) {
        closers.pop_back();
        continue;
      }
      if (close == '}') {
        SkipSpace();
        if (i_ >= in_.size() || in_[i_] != '"' || !SkipString()) return false;
        SkipSpace();
        if (i_ >= in_.size() || in_[i_] != ':') return false;
        ++i_;
      }
      break;
    }
  }
}

bool Reader::SkipString() {
  // Most texts hold nothing to look at: their end is the plain run's.
  const std::size_t k = i_ + 1 + PlainRun(in_, i_ + 1);
  if (k < in_.size() && in_[k] == '"') {
    i_ = k + 1;
    return true;
  }
  return StringBody(nullptr);
}

bool Reader::SkipSpan(std::string_view& span) {
  SkipSpace();
  std::size_t start = i_;
  if (!Skip()) return false;
  span = in_.substr(start, i_ - start);
  return true;
}

namespace {

// A repeated name keeps its first place and takes the last value, as a map
// decoded from the text would hold it.
void DropRepeatedNames(std::vector<Member>& members) {
  const std::size_t n = members.size();
  if (n < 2) return;
  bool dup = false;
  if (n <= 16) {
    for (std::size_t a = 1; a < n && !dup; ++a) {
      for (std::size_t b = 0; b < a; ++b) {
        if (members[a].first == members[b].first) {
          dup = true;
          break;
        }
      }
    }
  } else {
    std::unordered_set<std::string_view> names;
    names.reserve(n);
    for (const auto& m : members) {
      if (!names.insert(m.first).second) {
        dup = true;
        break;
      }
    }
  }
  if (!dup) return;
  // Later values move onto the first member; keys stay put while viewed.
  std::unordered_map<std::string_view, std::size_t> first;
  std::vector<bool> drop(n, false);
  for (std::size_t k = 0; k < n; ++k) {
    auto [it, fresh] = first.emplace(members[k].first, k);
    if (!fresh) {
      members[it->second].second = std::move(members[k].second);
      drop[k] = true;
    }
  }
  first.clear();
  std::size_t w = 0;
  for (std::size_t k = 0; k < n; ++k) {
    if (drop[k]) continue;
    if (w != k) members[w] = std::move(members[k]);
    ++w;
  }
  members.resize(w);
}

}  // namespace

bool Reader::ReadValue(Value& out) {
  switch (Peek()) {
    case Token::Null:
      out = Value();
      return Literal("null");
    case Token::Bool: {
      bool b = false;
      if (!ReadBool(b)) return false;
      out = Value(b);
      return true;
    }
    case Token::Number: {
      std::string_view text;
      if (!ReadNumber(text)) return false;
      out = Value::NumberLiteral(std::string(text));
      return true;
    }
    case Token::String: {
      std::string s;
      if (!StringBody(&s)) return false;
      out = Value(std::move(s));
      return true;
    }
    case Token::Array: {
      if (!Open()) return false;
      out = Value::Array();
      std::vector<Value>& items = out.Items();
      for (;;) {
        Step s = After(']');
        if (s == Step::End) return true;
        if (s == Step::Error) return false;
        if (!ReadValue(items.emplace_back())) return false;
      }
    }
    case Token::Object: {
      if (!Open()) return false;
      out = Value::Object();
      std::vector<Member>& members = out.Members();
      std::string scratch;
      std::string_view key;
      for (;;) {
        Step s = NextMember(key, scratch);
        if (s == Step::End) {
          DropRepeatedNames(members);
          return true;
        }
        if (s == Step::Error) return false;
        Member& m = members.emplace_back(std::string(key), Value());
        if (!ReadValue(m.second)) return false;
      }
    }
    case Token::Invalid:
      break;
  }
  return false;
}

bool Reader::AtEnd() {
  SkipSpace();
  return i_ == in_.size();
}

}  // namespace vel::json
