/*
 * Splitting, trimming and comparing text, where white space includes the two- and three-byte UTF-8
 * forms SpaceAt recognizes besides ASCII. SpaceAt reads forward and SpaceBefore reads backward,
 * and TrimSpace, TrimRightSpace, IsBlank and FieldViews are built on them. Cutset trims and the
 * ASCII case helpers work byte by byte. ExcerptOf and ShownBody shorten text for display without
 * cutting a UTF-8 character.
 */
#include "core/strings.h"

#include "core/utf8.h"

namespace vel::core {
namespace {

// Length of the white-space character at s[i], or 0.
std::size_t SpaceAt(std::string_view s, std::size_t i) {
  auto c = static_cast<unsigned char>(s[i]);
  // ASCII space and '\t' through '\r' (tab, line feed, vertical tab, form feed, carriage return)
  // are one byte each.
  if (c == ' ' || (c >= '\t' && c <= '\r')) return 1;
  // The two-byte forms need a second byte inside s; a lone 0xC2 at the end counts as no space.
  if (c == 0xC2 && i + 1 < s.size()) {
    auto d = static_cast<unsigned char>(s[i + 1]);
    return (d == 0x85 || d == 0xA0) ? 2 : 0;
  }
  // Three-byte forms are checked only when all three bytes are inside s.
  if (i + 2 < s.size()) {
    auto d = static_cast<unsigned char>(s[i + 1]);
    auto e = static_cast<unsigned char>(s[i + 2]);
    if (c == 0xE1 && d == 0x9A && e == 0x80) return 3;                    // U+1680
    if (c == 0xE2 && d == 0x80 && ((e >= 0x80 && e <= 0x8A) || e == 0xA8 || e == 0xA9 || e == 0xAF)) return 3;
    if (c == 0xE2 && d == 0x81 && e == 0x9F) return 3;                    // U+205F
    if (c == 0xE3 && d == 0x80 && e == 0x80) return 3;                    // U+3000
  }
  return 0;
}

// Length of the white-space character ending at s[end-1], or 0.
std::size_t SpaceBefore(std::string_view s, std::size_t end) {
  // Lengths 1 to 3 are tried back from end. For a string ending in the three bytes of U+3000,
  // lengths 1 and 2 start on 0x80 continuation bytes, where SpaceAt gives 0, and length 3 matches.
  for (std::size_t len = 1; len <= 3 && len <= end; ++len) {
    std::size_t start = end - len;
    if (SpaceAt(s, start) == len) return len;
  }
  return 0;
}

}  // namespace

std::string TrimSpace(std::string_view s) {
  std::size_t b = 0, e = s.size();
  while (b < e) {
    std::size_t n = SpaceAt(s, b);
    if (n == 0) break;
    b += n;
  }
  // The e > b guard keeps the two scans from crossing, so "\t \n" trims to an empty string.
  while (e > b) {
    std::size_t n = SpaceBefore(s, e);
    if (n == 0) break;
    e -= n;
  }
  return std::string(s.substr(b, e - b));
}

std::string TrimRightSpace(std::string_view s) {
  std::size_t e = s.size();
  while (e > 0) {
    std::size_t n = SpaceBefore(s, e);
    if (n == 0) break;
    e -= n;
  }
  return std::string(s.substr(0, e));
}

bool IsBlank(std::string_view s) { return TrimSpace(s).empty(); }

// The views point into s's bytes and are valid only while those live. Runs of spaces give no empty
// fields, so empty or blank input gives an empty vector.
std::vector<std::string_view> FieldViews(std::string_view s) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < s.size()) {
    if (std::size_t n = SpaceAt(s, i); n > 0) {
      i += n;
      continue;
    }
    std::size_t j = i;
    while (j < s.size() && SpaceAt(s, j) == 0) ++j;
    out.push_back(s.substr(i, j - i));
    i = j;
  }
  return out;
}

std::vector<std::string> Fields(std::string_view s) {
  std::vector<std::string_view> views = FieldViews(s);
  return {views.begin(), views.end()};
}

std::string TrimRight(std::string_view s, std::string_view cutset) {
  while (!s.empty() && cutset.find(s.back()) != std::string_view::npos) s.remove_suffix(1);
  return std::string(s);
}

std::string TrimLeft(std::string_view s, std::string_view cutset) {
  while (!s.empty() && cutset.find(s.front()) != std::string_view::npos) s.remove_prefix(1);
  return std::string(s);
}

std::string ToLowerASCII(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool EqualFoldASCII(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// Empty pieces are kept: Split("a,,b", ",") gives {"a", "", "b"} and Split("", ",") gives {""}. An
// empty separator returns s whole as one piece.
std::vector<std::string> Split(std::string_view s, std::string_view sep) {
  std::vector<std::string> out;
  if (sep.empty()) {
    out.emplace_back(s);
    return out;
  }
  std::size_t start = 0;
  for (;;) {
    std::size_t pos = s.find(sep, start);
    if (pos == std::string_view::npos) {
      out.emplace_back(s.substr(start));
      return out;
    }
    out.emplace_back(s.substr(start, pos - start));
    start = pos + sep.size();
  }
}

// Each piece is trimmed with TrimSpace, and pieces that end up empty are dropped.
std::vector<std::string> SplitTrimmed(std::string_view s, std::string_view sep) {
  std::vector<std::string> out;
  for (const std::string& piece : Split(s, sep)) {
    std::string p = TrimSpace(piece);
    if (!p.empty()) out.push_back(std::move(p));
  }
  return out;
}

std::string Join(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i) out.append(sep);
    out += parts[i];
  }
  return out;
}

// Each run of ASCII white space becomes one space, and leading and trailing runs are dropped.
// Utf8SpanLength steps over whole characters, so text grows until the next character would pass
// limit bytes.
Excerpt ExcerptOf(std::string_view s, std::size_t limit) {
  const auto isSpace = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
  Excerpt e;
  std::size_t i = 0;
  while (i < s.size() && isSpace(s[i])) ++i;
  std::size_t run = std::string_view::npos;  // where the white space before s[i] began
  while (i < s.size()) {
    if (isSpace(s[i])) {
      if (run == std::string_view::npos) run = i;
      ++i;
      continue;
    }
    const std::size_t n = Utf8SpanLength(s, i);
    const bool space = run != std::string_view::npos;
    if (e.text.size() + (space ? 1 : 0) + n > limit) {
      // end marks where the unshown part begins. For "ab  cd" with limit 3, adding " c" would make
      // 4 bytes, so text is "ab" and end is 2, the start of the space run.
      e.end = space ? run : i;
      return e;
    }
    if (space) e.text.push_back(' ');
    run = std::string_view::npos;
    e.text.append(s.substr(i, n));
    i += n;
  }
  // Everything fit, so end is the whole length; collapsed spaces can make the text shorter than s.
  e.end = s.size();
  return e;
}

std::string ShownBody(std::string_view answer) {
  const std::string body = TrimSpace(answer);
  if (body.size() <= kShownBodyBytes) return body;
  Excerpt e = ExcerptOf(body, kShownBodyBytes);
  // Collapsed white space can make a body over kShownBodyBytes fit whole; it is then shown without
  // a count.
  if (e.end == body.size()) return e.text;
  const std::size_t left = body.size() - e.end;
  // The count is of body bytes from e.end onward, in singular for exactly one byte.
  return e.text + "\u2026 (" + std::to_string(left) + (left == 1 ? " more byte)" : " more bytes)");
}

}  // namespace vel::core
