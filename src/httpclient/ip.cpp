// Numeric IP addresses read the way inet_pton reads them, without the
// system's socket headers.
#include "httpclient/proxy.h"

#include <algorithm>
#include <cstddef>

namespace vel::httpclient {

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::optional<std::array<unsigned char, 4>> ParseIPv4(std::string_view s) {
  std::array<unsigned char, 4> out{};
  std::size_t part = 0;
  while (true) {
    std::size_t digits = 0;
    int value = 0;
    while (digits < s.size() && s[digits] >= '0' && s[digits] <= '9') {
      value = value * 10 + (s[digits] - '0');
      if (value > 255) return std::nullopt;
      ++digits;
    }
    // No empty parts and no leading zeros ("01" could be read as octal elsewhere).
    if (digits == 0 || (digits > 1 && s[0] == '0')) return std::nullopt;
    out[part++] = static_cast<unsigned char>(value);
    s.remove_prefix(digits);
    if (part == 4) return s.empty() ? std::optional(out) : std::nullopt;
    if (s.empty() || s[0] != '.') return std::nullopt;
    s.remove_prefix(1);
  }
}

std::optional<std::array<unsigned char, 16>> ParseIPv6(std::string_view s) {
  std::array<unsigned char, 16> out{};
  std::size_t len = 0;  // bytes written
  int gap = -1;         // where "::" stands, in bytes
  if (s.starts_with("::")) {
    gap = 0;
    s.remove_prefix(2);
  } else if (s.starts_with(":")) {
    return std::nullopt;
  }
  while (!s.empty()) {
    if (len == 16) return std::nullopt;
    // A trailing dotted IPv4 part fills the last four bytes.
    std::size_t end = s.find(':');
    std::string_view group = s.substr(0, end);
    if (end == std::string_view::npos && group.find('.') != std::string_view::npos) {
      if (len > 12) return std::nullopt;
      auto v4 = ParseIPv4(group);
      if (!v4) return std::nullopt;
      for (unsigned char b : *v4) out[len++] = b;
      s = {};
      break;
    }
    if (group.empty() || group.size() > 4) return std::nullopt;
    unsigned value = 0;
    for (char c : group) {
      int d = HexDigit(c);
      if (d < 0) return std::nullopt;
      value = value * 16 + static_cast<unsigned>(d);
    }
    out[len++] = static_cast<unsigned char>(value >> 8);
    out[len++] = static_cast<unsigned char>(value & 0xff);
    if (end == std::string_view::npos) {
      s = {};
      break;
    }
    s.remove_prefix(end + 1);
    if (s.starts_with(":")) {
      if (gap >= 0) return std::nullopt;  // "::" only once
      gap = static_cast<int>(len);
      s.remove_prefix(1);
    } else if (s.empty()) {
      return std::nullopt;  // a trailing single ":"
    }
  }
  if (gap < 0) return len == 16 ? std::optional(out) : std::nullopt;
  if (len == 16) return std::nullopt;  // "::" must stand for at least one group
  // Move what followed the gap to the end; the gap becomes zeros.
  // (Whole-range moves: an index loop here trips g++ 12's -O3 bounds warning.)
  auto at = out.begin() + gap;
  auto end = out.begin() + static_cast<std::ptrdiff_t>(len);
  auto moved = std::copy_backward(at, end, out.end());
  std::fill(at, moved, static_cast<unsigned char>(0));
  return out;
}

}  // namespace vel::httpclient
