/*
 * Classifies plain YAML scalars by the core schema and builds the tree nodes the rest of the
 * library works on. The detail helpers each test one spelling: null words, booleans, integers with
 * sign and base prefixes, floats and timestamps. ResolvePlain tries them in a fixed order to pick
 * a short tag. The Node factories make empty nodes of each kind with the tag cleared, and ShortTag
 * calls ResolvePlain only for scalars tagged "?". Find, Set and Erase treat a node as a mapping
 * and match only scalar keys, by their text.
 */
#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>

#include "yaml/scalar.h"
#include "yaml/yaml.h"

namespace vel::yaml {
namespace detail {
namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Every underscore is dropped before digits are read, so "1_000" parses as 1000 and "_" alone
// becomes empty and fails.
std::string WithoutUnderscores(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    if (c != '_') out.push_back(c);
  }
  return out;
}

// Digits of one base, at least one; false on any other character.
bool ParseDigits(std::string_view s, int base, std::uint64_t& out) {
  if (s.empty()) return false;
  // The target is unsigned, so from_chars takes no sign ("0x-1" fails), and out-of-range values
  // set ec. Requiring p at the end rejects trailing text such as "12a".
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out, base);
  return ec == std::errc() && p == s.data() + s.size();
}

// Magnitude and sign of an integer literal (sign, then 0x/0o/0b/0 prefixes).
bool ParseInteger(std::string_view text, bool& negative, std::uint64_t& magnitude) {
  std::string s = WithoutUnderscores(text);
  std::string_view v = s;
  negative = false;
  if (!v.empty() && (v[0] == '+' || v[0] == '-')) {
    negative = v[0] == '-';
    v.remove_prefix(1);
  }
  // The size guard sends a bare "0x" on to the leading-zero rule, where "x" fails as an octal
  // digit.
  if (v.size() > 2 && v[0] == '0' && (v[1] == 'x' || v[1] == 'X')) return ParseDigits(v.substr(2), 16, magnitude);
  if (v.size() > 2 && v[0] == '0' && (v[1] == 'o' || v[1] == 'O')) return ParseDigits(v.substr(2), 8, magnitude);
  if (v.size() > 2 && v[0] == '0' && (v[1] == 'b' || v[1] == 'B')) return ParseDigits(v.substr(2), 2, magnitude);
  // A leading zero means octal: "017" gives 15 and "08" fails. A lone "0" has size 1 and falls
  // through to base 10.
  if (v.size() > 1 && v[0] == '0') return ParseDigits(v.substr(1), 8, magnitude);
  return ParseDigits(v, 10, magnitude);
}

// [-+]?(\.[0-9]+|[0-9]+(\.[0-9]*)?)([eE][-+]?[0-9]+)?
bool IsFloatLiteral(std::string_view s) {
  // Digits are required on at least one side of the point, so "1." and ".5" pass while "." and
  // "1e" do not.
  std::size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  std::size_t intDigits = 0;
  while (i < s.size() && IsDigit(s[i])) ++i, ++intDigits;
  std::size_t fracDigits = 0;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && IsDigit(s[i])) ++i, ++fracDigits;
    if (intDigits == 0 && fracDigits == 0) return false;
  } else if (intDigits == 0) {
    return false;
  }
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    std::size_t expDigits = 0;
    while (i < s.size() && IsDigit(s[i])) ++i, ++expDigits;
    if (expDigits == 0) return false;
  }
  return i == s.size();
}

// Counts digits from i; at least min and at most max of them.
bool Digits(std::string_view s, std::size_t& i, std::size_t min, std::size_t max) {
  std::size_t n = 0;
  while (i < s.size() && IsDigit(s[i]) && n < max) ++i, ++n;
  return n >= min;
}

}  // namespace

// The empty text counts as null, which is also how an empty value in the source ends up.
bool IsNullWord(std::string_view s) { return s.empty() || s == "~" || s == "null" || s == "Null" || s == "NULL"; }

std::optional<bool> PlainBool(std::string_view s) {
  if (s == "true" || s == "True" || s == "TRUE") return true;
  if (s == "false" || s == "False" || s == "FALSE") return false;
  return std::nullopt;
}

// These older words are not used by ResolvePlain, so plain "yes" resolves to !!str. Only the
// decoder's bool reading accepts them.
std::optional<bool> OldBool(std::string_view s) {
  static constexpr std::string_view kTrue[] = {"y", "Y", "yes", "Yes", "YES", "on", "On", "ON"};
  static constexpr std::string_view kFalse[] = {"n", "N", "no", "No", "NO", "off", "Off", "OFF"};
  if (std::find(std::begin(kTrue), std::end(kTrue), s) != std::end(kTrue)) return true;
  if (std::find(std::begin(kFalse), std::end(kFalse), s) != std::end(kFalse)) return false;
  return std::nullopt;
}

std::optional<std::int64_t> PlainInt(std::string_view s) {
  bool negative = false;
  std::uint64_t m = 0;
  if (!ParseInteger(s, negative, m)) return std::nullopt;
  constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  if (negative) {
    // The magnitude of the int64 minimum, 9223372036854775808, is kMax + 1 and cannot be negated
    // as an int64, so it maps straight to min(). "-9223372036854775809" fails.
    if (m > kMax + 1) return std::nullopt;
    return m == kMax + 1 ? std::numeric_limits<std::int64_t>::min() : -static_cast<std::int64_t>(m);
  }
  if (m > kMax) return std::nullopt;
  return static_cast<std::int64_t>(m);
}

std::optional<std::uint64_t> PlainUint(std::string_view s) {
  bool negative = false;
  std::uint64_t m = 0;
  // "-0" is accepted as 0. Values above the int64 maximum, such as "18446744073709551615", succeed
  // here while PlainInt refuses them.
  if (!ParseInteger(s, negative, m) || (negative && m != 0)) return std::nullopt;
  return m;
}

std::optional<double> PlainFloat(std::string_view text) {
  // Integer spellings go first because the float grammar below rejects base prefixes. "0x10" gives
  // 16.0 here.
  if (auto i = PlainInt(text)) return static_cast<double>(*i);
  if (auto u = PlainUint(text)) return static_cast<double>(*u);
  std::string_view t = text;
  std::string_view sign;
  if (!t.empty() && (t[0] == '+' || t[0] == '-')) {
    sign = t.substr(0, 1);
    t.remove_prefix(1);
  }
  if (t == ".inf" || t == ".Inf" || t == ".INF") {
    return sign == "-" ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
  }
  // NaN takes no sign. "-.nan" falls through and fails the literal check.
  if (sign.empty() && (t == ".nan" || t == ".NaN" || t == ".NAN")) return std::numeric_limits<double>::quiet_NaN();
  std::string s = WithoutUnderscores(text);
  if (!IsFloatLiteral(s)) return std::nullopt;
  // strtod reads "1." and ".5" as the literal means; from_chars does too but not a leading "+".
  const char* begin = s.c_str();
  if (*begin == '+') ++begin;
  errno = 0;
  char* end = nullptr;
  double d = std::strtod(begin, &end);
  // Overflow such as "1e999" yields infinity with ERANGE and is refused. Underflow also sets
  // ERANGE but returns a finite value, which is kept.
  if (errno == ERANGE && std::isinf(d)) return std::nullopt;
  return d;
}

// 2001-12-14, 2001-12-14t21:59:43.10-05:00, 2001-12-14 21:59:43.10 -5 and kin.
bool PlainTimestamp(std::string_view s) {
  std::size_t i = 0;
  // The year must have exactly four digits. Month and day take one or two.
  if (!Digits(s, i, 4, 4) || i >= s.size() || s[i++] != '-') return false;
  if (!Digits(s, i, 1, 2) || i >= s.size() || s[i++] != '-') return false;
  if (!Digits(s, i, 1, 2)) return false;
  // A date alone, "2001-12-14", is complete here.
  if (i == s.size()) return true;
  // The separator is a single T or t, or any run of spaces and tabs.
  if (s[i] == 'T' || s[i] == 't') {
    ++i;
  } else if (s[i] == ' ' || s[i] == '\t') {
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
  } else {
    return false;
  }
  if (!Digits(s, i, 1, 2) || i >= s.size() || s[i++] != ':') return false;
  if (!Digits(s, i, 2, 2) || i >= s.size() || s[i++] != ':') return false;
  if (!Digits(s, i, 2, 2)) return false;
  if (i < s.size() && s[i] == '.') {
    ++i;
    // Fraction digits may be absent, so "21:59:43." passes.
    Digits(s, i, 0, std::string_view::npos);
  }
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
  if (i == s.size()) return true;
  // Z must be the last character.
  if (s[i] == 'Z') return i + 1 == s.size();
  if (s[i] != '+' && s[i] != '-') return false;
  ++i;
  // The zone hour takes one or two digits ("-5"), and the ":MM" part is optional.
  if (!Digits(s, i, 1, 2)) return false;
  if (i < s.size() && s[i] == ':') {
    ++i;
    if (!Digits(s, i, 2, 2)) return false;
  }
  return i == s.size();
}

}  // namespace detail

std::string_view ResolvePlain(std::string_view text) {
  if (detail::IsNullWord(text)) return "!!null";
  if (detail::PlainBool(text)) return "!!bool";
  // Reading text[0] is fine because the empty text was already classified as null above.
  char c = text[0];
  // Only texts starting with a sign, a point or a digit can be numbers or timestamps; ".inf"
  // qualifies through its point.
  if (c == '+' || c == '-' || c == '.' || (c >= '0' && c <= '9')) {
    if (detail::PlainTimestamp(text)) return "!!timestamp";
    // Integers are tried before floats because PlainFloat also accepts "10". This order makes "10"
    // !!int and "1.0" !!float.
    if (detail::PlainInt(text) || detail::PlainUint(text)) return "!!int";
    if (detail::PlainFloat(text)) return "!!float";
  }
  return "!!str";
}

// With the tag empty rather than "?", ShortTag reports !!str without resolving the text, so
// Scalar("3") stays text.
Node Node::Scalar(std::string text) {
  Node n;
  n.tag.clear();
  n.value = std::move(text);
  return n;
}

Node Node::Mapping() {
  Node n;
  n.kind = Kind::Mapping;
  n.tag.clear();
  return n;
}

Node Node::Sequence() {
  Node n;
  n.kind = Kind::Sequence;
  n.tag.clear();
  return n;
}

Node Node::Document(Node root) {
  Node n;
  n.kind = Kind::Document;
  n.tag.clear();
  // The root is the document's only item, which Root returns.
  n.items.push_back(std::move(root));
  return n;
}

Node Node::Alias(std::string anchorName) {
  Node n;
  n.kind = Kind::Alias;
  n.tag.clear();
  n.value = std::move(anchorName);
  return n;
}

std::string Node::ShortTag() const {
  // Documents and aliases have no tag of their own.
  if (kind == Kind::Document || kind == Kind::Alias) return "";
  if (tag.starts_with(detail::kCoreTagPrefix)) return "!!" + tag.substr(detail::kCoreTagPrefix.size());
  // Any explicit tag is returned as given. "?" (plain) and "!" (non-specific) fall through.
  if (!tag.empty() && tag != "?" && tag != "!") return tag;
  switch (kind) {
    case Kind::Mapping: return "!!map";
    case Kind::Sequence: return "!!seq";
    default: break;
  }
  // Only plain scalars are resolved. "!" and empty tags read as text.
  if (tag == "?") return std::string(ResolvePlain(value));
  return "!!str";
}

const Node* Node::Root() const {
  if (kind != Kind::Document) return this;
  // An empty document has no root, so callers get nullptr.
  return items.empty() ? nullptr : &items.front();
}

Node* Node::Root() {
  if (kind != Kind::Document) return this;
  return items.empty() ? nullptr : &items.front();
}

const Node* Node::Find(std::string_view key) const {
  if (kind != Kind::Mapping) return nullptr;
  for (const auto& [k, v] : pairs) {
    // Only scalar keys are compared, by raw text, and the first match wins when a key repeats.
    if (k.kind == Kind::Scalar && k.value == key) return &v;
  }
  return nullptr;
}

Node* Node::Find(std::string_view key) {
  return const_cast<Node*>(static_cast<const Node*>(this)->Find(key));
}

Node& Node::Set(std::string_view key, Node v) {
  // An existing key keeps its position and only its value is replaced. A new key is appended at
  // the end.
  if (Node* existing = Find(key)) {
    *existing = std::move(v);
    return *existing;
  }
  pairs.emplace_back(Scalar(std::string(key)), std::move(v));
  return pairs.back().second;
}

std::size_t Node::Erase(std::string_view key) {
  if (kind != Kind::Mapping) return 0;
  // Every pair with the key is removed, not just the first, and remove_if keeps the others in
  // order. Two "a" keys make this return 2.
  auto gone = std::remove_if(pairs.begin(), pairs.end(), [&](const Pair& p) {
    return p.first.kind == Kind::Scalar && p.first.value == key;
  });
  std::size_t n = static_cast<std::size_t>(pairs.end() - gone);
  pairs.erase(gone, pairs.end());
  return n;
}

}  // namespace vel::yaml
