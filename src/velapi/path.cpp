/*
 * Builds request paths from patterns and raw ids. Each "{}" takes one argument, which is refused
 * if empty, "." or "..", and is then percent-encoded so that a slash or space in an id stays
 * inside its own segment.
 */
#include "velapi/path.h"

#include "core/format.h"

namespace vel::velapi {

std::string PathEscape(std::string_view s) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(s.size());
  for (char ch : s) {
    // With an unsigned byte, c >> 4 stays within 0..15 for bytes above 0x7F; e.g. 0xC3 gives "%C3"
    // and '/' (0x2F) gives "%2F".
    auto c = static_cast<unsigned char>(ch);
    bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    switch (c) {
      case '-': case '_': case '.': case '~': case '$': case '&': case '+': case ':': case '=': case '@':
        keep = true;
        break;
      default:
        break;
    }
    if (keep) {
      out += ch;
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0x0F];
    }
  }
  return out;
}

Result<void> CheckSegment(std::string_view what, std::string_view value) {
  if (value.empty()) {
    Error empty(Sprintf("%s is empty", what));
    if (what == "organization id") empty.WithCode(kEmptyOrganizationIDCode);
    return Fail(std::move(empty));
  }
  // Escaping keeps dots, so these two values would pass through unchanged; "..." and "a.b" are
  // allowed.
  if (value == "." || value == "..") return Fail(Sprintf("invalid %s %q", what, value));
  return {};
}

Result<std::string> BuildPath(std::string_view pattern, std::initializer_list<PathArg> args) {
  std::string out;
  const PathArg* next = args.begin();
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    if (pattern.compare(i, 2, "{}") != 0) {
      out += pattern[i];
      continue;
    }
    if (next == args.end()) return Fail(Sprintf("path %q has more segments than arguments", pattern));
    if (auto ok = CheckSegment(next->what, next->value); !ok) return std::unexpected(ok.error());
    out += PathEscape(next->value);
    ++next;
    // Skips the closing brace, while a lone "{" or "}" is copied as text. E.g. "/p/{}/x" with "a
    // b" gives "/p/a%20b/x".
    ++i;
  }
  if (next != args.end()) return Fail(Sprintf("path %q has fewer segments than arguments", pattern));
  return out;
}

}  // namespace vel::velapi
