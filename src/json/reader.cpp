#include "json/reader.h"

#include <bit>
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

// The first byte from p that needs a look inside a string: a quote, a
// backslash, a control byte or a byte from 0x80 on (end when none does).
// Sixteen bytes at a time where the machine compares them at once.
[[gnu::always_inline]] inline const char* PlainEnd(const char* p, const char* end) {
#if defined(__SSE2__)
  {
    const __m128i quote = _mm_set1_epi8('"');
    const __m128i slash = _mm_set1_epi8('\\');
    const __m128i space = _mm_set1_epi8(0x20);
    for (; end - p >= 16; p += 16) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
      // Signed, bytes from 0x80 on are below the space, as control bytes are.
      const __m128i look =
          _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, slash)), _mm_cmplt_epi8(v, space));
      const unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(look));
      if (mask != 0) return p + std::countr_zero(mask);
    }
  }
#endif
  for (; p < end; ++p) {
    unsigned char c = static_cast<unsigned char>(*p);
    if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) break;
  }
  return p;
}

// Past the closing quote of a string whose text needs no look (p just after
// its opening quote); null when it has something to look at or is cut short.
[[gnu::always_inline]] inline const char* PlainStringEnd(const char* p, const char* end) {
  p = PlainEnd(p, end);
  return p < end && *p == '"' ? p + 1 : nullptr;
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
    i_ = static_cast<std::size_t>(PlainEnd(in_.data() + i_, in_.data() + n) - in_.data());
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
  const char* const name = in_.data() + i_ + 1;
  if (const char* q = PlainStringEnd(name, in_.data() + in_.size())) {
    key = std::string_view(name, static_cast<std::size_t>(q - 1 - name));
    i_ = static_cast<std::size_t>(q - in_.data());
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

bool Reader::Skip() { return SkipValue<false>(); }

bool Reader::SkipHeldAsDoubles() { return SkipValue<true>(); }

bool Reader::SkipString() {
  if (Peek() != Token::String) return false;
  if (const char* q = PlainStringEnd(in_.data() + i_ + 1, in_.data() + in_.size())) {
    i_ = static_cast<std::size_t>(q - in_.data());
    return true;
  }
  return StringBody(nullptr);
}

template <bool kDoubles>
bool Reader::SkipValue() {
  // One loop over the text, the containers opened here on a stack of their
  // closers: it runs for every member a record does not keep. Each step
  // looks at one byte; white space, which answers rarely hold, is stepped
  // over only where nothing else matched, and the common string ends at its
  // plain run.
  const char* const base = in_.data();
  const char* const end = base + in_.size();
  const char* p = base + i_;
  const std::size_t room = kMaxNestingDepth - depth_;
  char closers[kMaxNestingDepth];
  std::size_t open = 0;
  auto space = [&] {
    if (p == end || !IsWhiteSpace(*p)) return false;
    do ++p;
    while (p < end && IsWhiteSpace(*p));
    return true;
  };
  auto string = [&] {
    if (const char* q = PlainStringEnd(p + 1, end)) {
      p = q;
      return true;
    }
    i_ = static_cast<std::size_t>(p - base);
    const bool ok = StringBody(nullptr);
    p = base + i_;
    return ok;
  };
  auto word = [&](std::string_view w) {
    i_ = static_cast<std::size_t>(p - base);
    const bool ok = Literal(w);
    p = base + i_;
    return ok;
  };
value:
  if (p == end) return false;
  if (*p == '"') {
    if (!string()) return false;
  } else {
    switch (*p) {
      case '{':
      case '[': {
        if (open == room) return false;
        const char close = *p == '{' ? '}' : ']';
        closers[open++] = close;
        ++p;
        if (p < end && *p != close) space();
        if (p < end && *p == close) {
          ++p;
          --open;
          break;
        }
        if (close == '}') goto name;
        goto value;
      }
      case 't':
        if (!word("true")) return false;
        break;
      case 'f':
        if (!word("false")) return false;
        break;
      case 'n':
        if (!word("null")) return false;
        break;
      case '-':
      case '0':
      case '1':
      case '2':
      case '3':
      case '4':
      case '5':
      case '6':
      case '7':
      case '8':
      case '9':
        i_ = static_cast<std::size_t>(p - base);
        if (!NumberBody()) return false;
        if constexpr (kDoubles) {
          if (!HeldAsDouble(std::string_view(p, static_cast<std::size_t>(base + i_ - p)))) return false;
        }
        p = base + i_;
        break;
      default:
        if (space()) goto value;
        return false;
    }
  }
  // A value has ended: a comma, or the close of its container.
  while (open != 0) {
    if (p == end) return false;
    if (*p == ',') {
      ++p;
      if (closers[open - 1] == '}') goto name;
      goto value;
    }
    if (*p == closers[open - 1]) {
      ++p;
      --open;
      continue;
    }
    if (!space()) return false;
  }
  i_ = static_cast<std::size_t>(p - base);
  return true;
name:
  if (p == end) return false;
  if (*p != '"') {
    if (space()) goto name;
    return false;
  }
  if (!string()) return false;
  if (p == end || *p != ':') {
    space();
    if (p == end || *p != ':') return false;
  }
  ++p;
  goto value;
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
