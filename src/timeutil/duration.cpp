#include <cstdint>
#include <optional>

#include "timeutil/timeutil.h"

namespace vel::timeutil {
namespace {

constexpr std::uint64_t kLimit = std::uint64_t{1} << 63;  // magnitude of the most negative duration

// The quoting of duration errors: bytes outside printable ASCII become \xNN.
std::string QuoteBytes(std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c >= 0x80 || c < 0x20) {
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      if (c == '"' || c == '\\') out += '\\';
      out += static_cast<char>(c);
    }
  }
  out += '"';
  return out;
}

std::unexpected<Error> Invalid(std::string_view orig) {
  return Fail("invalid duration " + QuoteBytes(orig));
}

std::optional<std::uint64_t> UnitOf(std::string_view u) {
  if (u == "ns") return 1;
  if (u == "us" || u == "\xC2\xB5s" || u == "\xCE\xBCs") return 1000;  // micro sign and Greek mu
  if (u == "ms") return 1000000;
  if (u == "s") return 1000000000;
  if (u == "m") return std::uint64_t{60} * 1000000000;
  if (u == "h") return std::uint64_t{3600} * 1000000000;
  return std::nullopt;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

Result<std::chrono::nanoseconds> ParseDuration(std::string_view text) {
  const std::string_view orig = text;
  std::string_view s = text;
  bool neg = false;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s == "0") return std::chrono::nanoseconds(0);
  if (s.empty()) return Invalid(orig);

  std::uint64_t total = 0;
  while (!s.empty()) {
    if (!(s[0] == '.' || IsDigit(s[0]))) return Invalid(orig);

    // Whole part; more than 2^63 cannot be a duration.
    std::uint64_t v = 0;
    std::size_t i = 0;
    for (; i < s.size() && IsDigit(s[i]); ++i) {
      if (v > kLimit / 10) return Invalid(orig);
      v = v * 10 + static_cast<std::uint64_t>(s[i] - '0');
      if (v > kLimit) return Invalid(orig);
    }
    const bool pre = i > 0;
    s.remove_prefix(i);

    // Fraction: digits past what fits are read but no longer add precision.
    std::uint64_t f = 0;
    double scale = 1;
    bool post = false;
    if (!s.empty() && s[0] == '.') {
      s.remove_prefix(1);
      bool overflow = false;
      std::size_t j = 0;
      for (; j < s.size() && IsDigit(s[j]); ++j) {
        if (overflow) continue;
        if (f > (kLimit - 1) / 10) {
          overflow = true;
          continue;
        }
        std::uint64_t y = f * 10 + static_cast<std::uint64_t>(s[j] - '0');
        if (y > kLimit) {
          overflow = true;
          continue;
        }
        f = y;
        scale *= 10;
      }
      post = j > 0;
      s.remove_prefix(j);
    }
    if (!pre && !post) return Invalid(orig);

    std::size_t k = 0;
    while (k < s.size() && !(s[k] == '.' || IsDigit(s[k]))) ++k;
    if (k == 0) return Fail("missing unit in duration " + QuoteBytes(orig));
    std::string_view u = s.substr(0, k);
    s.remove_prefix(k);
    auto unit = UnitOf(u);
    if (!unit) return Fail("unknown unit " + QuoteBytes(u) + " in duration " + QuoteBytes(orig));

    if (v > kLimit / *unit) return Invalid(orig);
    v *= *unit;
    if (f > 0) {
      // The fraction times the unit's share goes through a double and is truncated;
      // the product is at most 3.6e12, far inside a double's exact range.
      v += static_cast<std::uint64_t>(static_cast<double>(f) * (static_cast<double>(*unit) / scale));
      if (v > kLimit) return Invalid(orig);
    }
    total += v;
    if (total > kLimit) return Invalid(orig);
  }
  if (neg) return std::chrono::nanoseconds(static_cast<std::int64_t>(~total + 1));
  if (total > kLimit - 1) return Invalid(orig);
  return std::chrono::nanoseconds(static_cast<std::int64_t>(total));
}

namespace {

// Writes v / 10^prec's fraction digits before `w` in buf, without trailing
// zeros (and without the point when the fraction is zero).
std::size_t FormatFraction(char* buf, std::size_t w, std::uint64_t& v, int prec) {
  bool print = false;
  for (int i = 0; i < prec; ++i) {
    std::uint64_t digit = v % 10;
    print = print || digit != 0;
    if (print) buf[--w] = static_cast<char>('0' + digit);
    v /= 10;
  }
  if (print) buf[--w] = '.';
  return w;
}

std::size_t FormatInt(char* buf, std::size_t w, std::uint64_t v) {
  if (v == 0) {
    buf[--w] = '0';
    return w;
  }
  while (v > 0) {
    buf[--w] = static_cast<char>('0' + v % 10);
    v /= 10;
  }
  return w;
}

}  // namespace

std::string FormatDuration(std::chrono::nanoseconds d) {
  char buf[32];
  std::size_t w = sizeof buf;
  const std::int64_t n = d.count();
  const bool neg = n < 0;
  std::uint64_t u = static_cast<std::uint64_t>(n);
  if (neg) u = ~u + 1;

  constexpr std::uint64_t kSecond = 1000000000;
  if (u < kSecond) {
    int prec = 0;
    buf[--w] = 's';
    if (u == 0) {
      buf[--w] = '0';
      return std::string(buf + w, sizeof buf - w);
    }
    if (u < 1000) {
      prec = 0;
      buf[--w] = 'n';
    } else if (u < 1000000) {
      prec = 3;
      buf[--w] = '\xB5';  // U+00B5 micro sign, written back to front
      buf[--w] = '\xC2';
    } else {
      prec = 6;
      buf[--w] = 'm';
    }
    w = FormatFraction(buf, w, u, prec);
    w = FormatInt(buf, w, u);
  } else {
    buf[--w] = 's';
    w = FormatFraction(buf, w, u, 9);
    w = FormatInt(buf, w, u % 60);
    u /= 60;
    if (u > 0) {
      buf[--w] = 'm';
      w = FormatInt(buf, w, u % 60);
      u /= 60;
      // Hours are the largest unit: days vary in length.
      if (u > 0) {
        buf[--w] = 'h';
        w = FormatInt(buf, w, u);
      }
    }
  }
  if (neg) buf[--w] = '-';
  return std::string(buf + w, sizeof buf - w);
}

}  // namespace vel::timeutil
