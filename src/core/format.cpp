/*
 * Implements a printf-style formatter over type-tagged FormatArg values, and adds quoting and
 * control-character escaping for console text. VFormat walks the format once: ReadSpec parses the
 * flags, width and precision after each '%', FormatArgument dispatches on the verb to build a
 * Body, and Pad applies the width counted in UTF-8 characters. A mismatch never throws; it shows
 * up in the output as %!verb(type=value), %!verb(MISSING) or %!(NOVERB), or as a trailing EXTRA
 * list. AppendEscapedControls is shared by VisibleText, OneLineText and the oneLine mode of
 * VFormat, and it skips its printable prefix in bulk before decoding character by character.
 */
#include "core/format.h"

#include <bit>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/utf8.h"

namespace vel {
namespace {

// These are the characters Quote copies as they stand. The function excludes C0 and C1 controls,
// DEL and the listed format and private-use ranges; every other code point, including unassigned
// ones, counts as printable.
bool IsPrintRune(char32_t r) {
  if (r < 0x20 || r == 0x7F) return false;
  if (r >= 0x80 && r < 0xA0) return false;
  if (r == 0xAD || r == 0x2028 || r == 0x2029 || r == 0xFEFF) return false;
  if (r >= 0x200B && r <= 0x200F) return false;
  if (r >= 0x202A && r <= 0x202E) return false;
  if (r >= 0x2060 && r <= 0x206F) return false;
  if (r >= 0xE000 && r <= 0xF8FF) return false;
  if (r >= 0xFFF9 && r <= 0xFFFB) return false;
  if (r == 0xFFFE || r == 0xFFFF) return false;
  return true;
}

// Width is measured in these counts, so "é" (two bytes) pads as one column.
std::size_t RuneCount(std::string_view s) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < s.size();) {
    i += core::DecodeUtf8(s, i).size;
    ++n;
  }
  return n;
}

struct Spec {
  bool minus = false, plus = false, zero = false, space = false, sharp = false;
  int width = -1, prec = -1;
};

// For width 5 with the zero flag, "-42" gives a fill of 2 and the sign is written first, so the
// result is "-0042"; with '-' the result is "-42  ". A body with no width, or one already as wide
// as the width, goes out unchanged.
void Pad(std::string& out, const std::string& body, const Spec& sp, bool numeric) {
  std::size_t len = RuneCount(body);
  if (sp.width < 0 || len >= static_cast<std::size_t>(sp.width)) {
    out += body;
    return;
  }
  std::size_t fill = static_cast<std::size_t>(sp.width) - len;
  if (sp.minus) {
    out += body;
    out.append(fill, ' ');
  } else if (sp.zero && numeric) {
    std::size_t signLen = (!body.empty() && (body[0] == '-' || body[0] == '+')) ? 1 : 0;
    out += body.substr(0, signLen);
    out.append(fill, '0');
    out += body.substr(signLen);
  } else {
    out.append(fill, ' ');
    out += body;
  }
}

// 'v' and 'g' without a precision use to_chars, which gives the shortest text that reads back to
// the same double (1.5 gives "1.5"). With a precision, or for 'e' and 'f', snprintf is used, and
// 'e' and 'f' default to six digits as in C.
std::string FormatFloat(double v, char verb, int prec) {
  char buf[64];
  if (verb == 'v' || verb == 'g') {
    if (prec < 0) {
      auto res = std::to_chars(buf, buf + sizeof buf, v);
      return std::string(buf, res.ptr);
    }
    std::snprintf(buf, sizeof buf, "%.*g", prec, v);
    return buf;
  }
  std::snprintf(buf, sizeof buf, verb == 'e' ? "%.*e" : "%.*f", prec < 0 ? 6 : prec, v);
  return buf;
}

// Builds the text for an argument that the verb cannot show; for example, %d of "ab" gives
// "%!d(string=ab)".
std::string BadVerb(char verb, const FormatArg& a) {
  std::string type;
  std::string val;
  switch (a.kind) {
    case FormatArg::Kind::Str: type = "string", val = std::string(a.str); break;
    case FormatArg::Kind::Int: type = "int", val = std::to_string(a.i); break;
    case FormatArg::Kind::Uint: type = "uint", val = std::to_string(a.u); break;
    case FormatArg::Kind::Float: type = "float64", val = FormatFloat(a.f, 'v', -1); break;
    case FormatArg::Kind::Bool: type = "bool", val = a.b ? "true" : "false"; break;
    case FormatArg::Kind::Err: type = "error", val = std::string(a.str); break;
  }
  return std::string("%!") + verb + "(" + type + "=" + val + ")";
}

// Reads the flags, width and precision that follow a '%'; i ends on the verb,
// or at the end of the format when it has none.
Spec ReadSpec(std::string_view format, std::size_t& i) {
  Spec sp;
  for (; i < format.size(); ++i) {
    char f = format[i];
    if (f == '-') sp.minus = true;
    else if (f == '+') sp.plus = true;
    else if (f == '0') sp.zero = true;
    else if (f == ' ') sp.space = true;
    else if (f == '#') sp.sharp = true;
    else break;
  }
  while (i < format.size() && format[i] >= '0' && format[i] <= '9') {
    // The width starts at -1, meaning unset, so the first digit replaces it. In "%08d" the '0' is
    // taken as a flag by the loop above, and the width becomes 8.
    sp.width = (sp.width < 0 ? 0 : sp.width) * 10 + (format[i] - '0');
    ++i;
  }
  if (i < format.size() && format[i] == '.') {
    ++i;
    // A '.' with no digits means precision 0, not unset, so "%.s" shows an empty text.
    sp.prec = 0;
    while (i < format.size() && format[i] >= '0' && format[i] <= '9') {
      sp.prec = sp.prec * 10 + (format[i] - '0');
      ++i;
    }
  }
  return sp;
}

// One argument's text before padding; numeric: zero padding goes after its sign.
struct Body {
  std::string text;
  bool numeric = false;
};

bool IsText(const FormatArg& a) { return a.kind == FormatArg::Kind::Str || a.kind == FormatArg::Kind::Err; }

// The first n characters of s.
std::string FirstRunes(std::string s, std::size_t n) {
  std::size_t pos = 0, k = 0;
  while (pos < s.size() && k < n) {
    pos += core::DecodeUtf8(s, pos).size;
    ++k;
  }
  s.resize(pos);
  return s;
}

// %v and %w write any value in its natural form; %s only texts, cut to the
// precision in characters.
Body FormatNatural(char verb, const FormatArg& a, const Spec& sp) {
  Body b;
  switch (a.kind) {
    case FormatArg::Kind::Str:
    case FormatArg::Kind::Err:
      b.text = std::string(a.str);
      // Precision cuts only %s, and it counts characters; %v and %w show the whole text. For
      // example, "%.2s" of "héllo" gives "hé".
      if (sp.prec >= 0 && verb == 's') b.text = FirstRunes(std::move(b.text), static_cast<std::size_t>(sp.prec));
      break;
    case FormatArg::Kind::Int: b = {std::to_string(a.i), true}; break;
    case FormatArg::Kind::Uint: b = {std::to_string(a.u), true}; break;
    case FormatArg::Kind::Float: b = {FormatFloat(a.f, 'v', sp.prec), true}; break;
    case FormatArg::Kind::Bool: b.text = a.b ? "true" : "false"; break;
  }
  // %s of a number or a bool gives the %!s(...) text instead; for example, %s of 3 is
  // "%!s(int=3)".
  if (verb == 's' && !IsText(a)) b.text = BadVerb(verb, a);
  return b;
}

Body FormatDecimal(char verb, const FormatArg& a, const Spec& sp) {
  if (a.kind == FormatArg::Kind::Int) {
    std::string text = std::to_string(a.i);
    // '+' is added for zero and positive values, so "%+d" of 0 is "+0"; negative values already
    // carry their '-'.
    if (sp.plus && a.i >= 0) text = "+" + text;
    return {std::move(text), true};
  }
  if (a.kind == FormatArg::Kind::Uint) return {std::to_string(a.u), true};
  return {BadVerb(verb, a), false};
}

// Integers in hexadecimal; a text byte by byte.
Body FormatHex(char verb, const FormatArg& a) {
  if (a.kind == FormatArg::Kind::Int || a.kind == FormatArg::Kind::Uint) {
    char buf[32];
    // A negative Int is printed as its 64-bit two's-complement pattern, so %x of -1 is
    // "ffffffffffffffff".
    std::uint64_t u = a.kind == FormatArg::Kind::Int ? static_cast<std::uint64_t>(a.i) : a.u;
    std::snprintf(buf, sizeof buf, verb == 'x' ? "%llx" : "%llX", static_cast<unsigned long long>(u));
    return {buf, true};
  }
  // Only Str is dumped byte by byte. An Err, like a float or a bool, gets the %!x(...) text, for
  // example "%!x(error=msg)".
  if (a.kind != FormatArg::Kind::Str) return {BadVerb(verb, a)};
  static const char* lo = "0123456789abcdef";
  static const char* up = "0123456789ABCDEF";
  const char* h = verb == 'x' ? lo : up;
  Body b;
  // Each byte becomes two digits, whatever its UTF-8 role, so %x of "é" is "c3a9".
  for (unsigned char ch : a.str) {
    b.text += h[ch >> 4];
    b.text += h[ch & 15];
  }
  return b;
}

Body FormatArgument(char verb, const FormatArg& a, const Spec& sp) {
  switch (verb) {
    case 's':
    case 'v':
    case 'w':
      return FormatNatural(verb, a, sp);
    case 'q':
      return {IsText(a) ? Quote(a.str) : BadVerb(verb, a)};
    case 'd':
      return FormatDecimal(verb, a, sp);
    case 'x':
    case 'X':
      return FormatHex(verb, a);
    case 'f':
    case 'e':
    case 'g':
      // An Int is converted to double for %f, %e and %g; a Uint is not converted and gets the
      // %!f(uint=...) text.
      if (a.kind == FormatArg::Kind::Float) return {FormatFloat(a.f, verb, sp.prec), true};
      if (a.kind == FormatArg::Kind::Int) return {FormatFloat(static_cast<double>(a.i), verb, sp.prec), true};
      return {BadVerb(verb, a)};
    case 't':
      return {a.kind == FormatArg::Kind::Bool ? (a.b ? "true" : "false") : BadVerb(verb, a)};
    default:
      return {BadVerb(verb, a)};
  }
}

// The arguments no verb took, as "%!(EXTRA type=value, ...)".
void AppendExtra(std::string& out, const FormatArg* args, std::size_t from, std::size_t count) {
  out += "%!(EXTRA ";
  for (std::size_t k = from; k < count; ++k) {
    if (k > from) out += ", ";
    out += BadVerb('v', args[k]).substr(3);
    out.pop_back();
  }
  out += ")";
}

}  // namespace

// Walks the text one UTF-8 character at a time. An invalid byte is written as \x with two hex
// digits, and the walk moves on by one byte, so the bytes after it are decoded afresh.
std::string Quote(std::string_view s) {
  std::string out = "\"";
  static const char* hex = "0123456789abcdef";
  for (std::size_t i = 0; i < s.size();) {
    const core::Utf8Char ch = core::DecodeUtf8(s, i);
    const char32_t r = ch.code;
    const std::size_t len = ch.size;
    if (!ch.valid) {
      auto c = static_cast<unsigned char>(s[i]);
      out += "\\x";
      out += hex[c >> 4];
      out += hex[c & 15];
      ++i;
      continue;
    }
    if (r == '"' || r == '\\') {
      out += '\\';
      out += static_cast<char>(r);
    } else if (IsPrintRune(r)) {
      out.append(s.substr(i, len));
    } else {
      switch (r) {
        case '\a': out += "\\a"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\v': out += "\\v"; break;
        default:
          if (r < 0x20 || r == 0x7F) {
            out += "\\x";
            out += hex[(r >> 4) & 15];
            out += hex[r & 15];
          } else if (r < 0x10000) {
            out += "\\u";
            for (int sh = 12; sh >= 0; sh -= 4) out += hex[(r >> sh) & 15];
          } else {
            out += "\\U";
            for (int sh = 28; sh >= 0; sh -= 4) out += hex[(r >> sh) & 15];
          }
      }
    }
    i += len;
  }
  out += '"';
  return out;
}

namespace {

bool IsBidiControl(char32_t r) { return (r >= 0x202A && r <= 0x202E) || (r >= 0x2066 && r <= 0x2069); }

// Appends, so that a listing's lines are written without a text per value.
void AppendEscapedControls(std::string& out, std::string_view s, bool oneLine) {
  static const char* hex = "0123456789abcdef";
  // On one line a tab is escaped too: it would end the value's field in a tab-separated line.
  auto plain = [oneLine](unsigned char c) { return c < 0x20 ? !oneLine && (c == '\t' || c == '\n') : c < 0x7F; };
  std::size_t i = 0;
#if defined(__SSE2__)
  // Printable ASCII, and the tabs and line feeds unless on one line, sixteen
  // bytes at a time (signed, bytes from 0x80 on are below the space); the
  // loops below look at what stopped it. On one line the space, kept anyway,
  // stands in for both.
  {
    const __m128i space = _mm_set1_epi8(0x1F), del = _mm_set1_epi8(0x7F);
    const __m128i tab = _mm_set1_epi8(oneLine ? ' ' : '\t'), feed = _mm_set1_epi8(oneLine ? ' ' : '\n');
    for (; i + 16 <= s.size(); i += 16) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s.data() + i));
      const __m128i kept = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, tab), _mm_cmpeq_epi8(v, feed)),
                                        _mm_andnot_si128(_mm_cmpeq_epi8(v, del), _mm_cmpgt_epi8(v, space)));
      // movemask sets one bit per kept byte. Inverting that mask and keeping 16 bits leaves the
      // bytes that stop the run, and the lowest set bit is the first of them, so i lands exactly
      // on that byte.
      const unsigned stop = ~static_cast<unsigned>(_mm_movemask_epi8(kept)) & 0xFFFF;
      if (stop != 0) {
        i += static_cast<std::size_t>(std::countr_zero(stop));
        break;
      }
    }
  }
#endif
  // Then eight at a time: a word with a byte below the space or from DEL on
  // is left to the loop below.
  for (constexpr std::uint64_t kOnes = 0x0101010101010101ULL, kHighs = kOnes * 0x80; i + 8 <= s.size(); i += 8) {
    std::uint64_t w;
    std::memcpy(&w, s.data() + i, 8);
    // On a flagged word, i stays at the start of the word, and the byte loop below finds the exact
    // byte.
    if ((((w - kOnes * 0x20) & ~w) | (((w & ~kHighs) + kOnes) | w)) & kHighs) break;
  }
  while (i < s.size() && plain(static_cast<unsigned char>(s[i]))) ++i;
  // The printable prefix is copied in one append. When the text has no control at all, the
  // function ends here without decoding anything.
  out.append(s.substr(0, i));
  if (i == s.size()) return;
  auto escape = [&](const char* form, unsigned c) {
    out += form;
    out += hex[(c >> 4) & 15];
    out += hex[c & 15];
  };
  while (i < s.size()) {
    const core::Utf8Char ch = core::DecodeUtf8(s, i);
    const char32_t r = ch.code;
    const std::size_t len = ch.size;
    if (!ch.valid) {
      escape("\\x", static_cast<unsigned char>(s[i]));
      ++i;
      continue;
    }
    // A carriage return followed by a line feed is kept as part of the line end, unless on one
    // line; a lone carriage return is escaped. So "a\r\nb" stays as it is, and "a\rb" becomes
    // "a\x0db".
    const bool lineEnd = !oneLine && (r == '\n' || (r == '\r' && i + 1 < s.size() && s[i + 1] == '\n'));
    if ((r < 0x20 && (r != '\t' || oneLine) && !lineEnd) || r == 0x7F) {
      escape("\\x", static_cast<unsigned>(r));
    } else if (r >= 0x80 && r < 0xA0) {
      escape("\\u00", static_cast<unsigned>(r));
    } else if (IsBidiControl(r)) {
      escape("\\u20", static_cast<unsigned>(r & 0xFF));
    } else {
      // Everything else, including valid non-ASCII text and backslashes, goes out as its original
      // bytes.
      out.append(s.substr(i, len));
    }
    i += len;
  }
}

std::string EscapeControls(std::string_view s, bool oneLine) {
  std::string out;
  AppendEscapedControls(out, s, oneLine);
  return out;
}

}  // namespace

std::string VisibleText(std::string_view s) { return EscapeControls(s, false); }

std::string OneLineText(std::string_view s) { return EscapeControls(s, true); }

void AppendOneLineText(std::string& out, std::string_view s) { AppendEscapedControls(out, s, true); }

// argi advances only when a verb consumes an argument, so "%%" and a verb with a missing argument
// leave it in place. A '%' at the very end of the format yields %!(NOVERB) and ends the output.
std::string VFormat(std::string_view format, const FormatArg* args, std::size_t count, bool oneLine) {
  std::string out;
  // Reserves room for the format plus 16 bytes per argument; this is only a capacity hint.
  out.reserve(format.size() + 16 * count);
  std::size_t argi = 0;
  for (std::size_t i = 0; i < format.size(); ++i) {
    char c = format[i];
    if (c != '%') {
      out += c;
      continue;
    }
    ++i;
    Spec sp = ReadSpec(format, i);
    if (i >= format.size()) {
      out += "%!(NOVERB)";
      break;
    }
    char verb = format[i];
    if (verb == '%') {
      out += '%';
      continue;
    }
    if (argi >= count) {
      out += std::string("%!") + verb + "(MISSING)";
      continue;
    }
    const FormatArg& arg = args[argi++];
    // Only an unpadded, uncut text takes this path. Here an Err keeps its lines even in oneLine
    // mode, because only Str is escaped.
    if (IsText(arg) && (verb == 's' || verb == 'v' || verb == 'w') && sp.width < 0 && sp.prec < 0) {
      // A text as it stands, the common case: no copy of it on the way.
      if (oneLine && arg.kind == FormatArg::Kind::Str) {
        AppendEscapedControls(out, arg.str, true);
      } else {
        out += arg.str;
      }
      continue;
    }
    Body body;
    if (oneLine && arg.kind == FormatArg::Kind::Str && (verb == 's' || verb == 'v' || verb == 'w')) {
      // The escaped copy goes through FormatArgument, so precision and width apply to the escaped
      // text; a value with one line feed counts three characters longer. text must outlive shown,
      // which only views it.
      FormatArg shown = arg;
      std::string text = OneLineText(arg.str);
      shown.str = text;
      body = FormatArgument(verb, shown, sp);
    } else {
      body = FormatArgument(verb, arg, sp);
    }
    Pad(out, body.text, sp, body.numeric);
  }
  // Arguments that no verb consumed are listed at the end rather than dropped.
  if (argi < count) AppendExtra(out, args, argi, count);
  return out;
}

}  // namespace vel
