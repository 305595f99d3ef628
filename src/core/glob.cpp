#include "core/glob.h"

#include <string>
#include <vector>

#include "core/strings.h"

namespace vel::core {
namespace {

// Length of the UTF-8 sequence at s[i] as far as its lead byte tells (1 for stray bytes).
std::size_t RuneLen(std::string_view s, std::size_t i) {
  auto c = static_cast<unsigned char>(s[i]);
  std::size_t n = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
  return i + n <= s.size() ? n : 1;
}

// Matches the class starting after "[" at p[pi] against the character r; pi moves past "]".
// Returns false with ok=false when the class is malformed.
bool MatchClass(std::string_view p, std::size_t& pi, std::string_view r, bool& ok) {
  ok = false;
  bool negated = pi < p.size() && (p[pi] == '!' || p[pi] == '^');
  if (negated) ++pi;
  bool matched = false;
  bool first = true;
  auto readRune = [&](std::string_view& out) {
    if (pi < p.size() && p[pi] == '\\') ++pi;
    if (pi >= p.size()) return false;
    std::size_t n = RuneLen(p, pi);
    out = p.substr(pi, n);
    pi += n;
    return true;
  };
  while (pi < p.size() && (first || p[pi] != ']')) {
    first = false;
    std::string_view lo;
    if (!readRune(lo)) return false;
    std::string_view hi = lo;
    if (pi + 1 < p.size() && p[pi] == '-' && p[pi + 1] != ']') {
      ++pi;
      if (!readRune(hi)) return false;
    }
    // Byte order of UTF-8 sequences is code point order.
    if (std::string(lo) <= std::string(r) && std::string(r) <= std::string(hi)) matched = true;
  }
  if (pi >= p.size()) return false;
  ++pi;  // "]"
  ok = true;
  return matched != negated;
}

// One path element against one pattern element (no "/" in either).
bool MatchElement(std::string_view p, std::string_view s) {
  std::size_t pi = 0, si = 0;
  std::size_t starP = std::string_view::npos, starS = 0;
  while (si < s.size()) {
    if (pi < p.size() && p[pi] == '*') {
      starP = ++pi;
      starS = si;
      continue;
    }
    bool step = false;
    if (pi < p.size()) {
      std::size_t n = RuneLen(s, si);
      std::string_view r = s.substr(si, n);
      std::size_t next = pi;
      if (p[next] == '?') {
        step = true;
        ++next;
      } else if (p[next] == '[') {
        ++next;
        bool ok = false;
        step = MatchClass(p, next, r, ok);
        if (!ok) return false;
      } else {
        if (p[next] == '\\') {
          if (++next >= p.size()) return false;
        }
        std::size_t m = RuneLen(p, next);
        step = p.substr(next, m) == r;
        next += m;
      }
      if (step) {
        pi = next;
        si += n;
        continue;
      }
    }
    if (starP == std::string_view::npos) return false;
    pi = starP;
    si = starS + RuneLen(s, starS);
    starS = si;
  }
  while (pi < p.size() && p[pi] == '*') ++pi;
  return pi == p.size();
}

}  // namespace

bool MatchGlob(std::string_view pattern, std::string_view path) {
  std::vector<std::string> p = Split(pattern, "/");
  std::vector<std::string> s = Split(path, "/");
  // reach[j]: the pattern elements so far can consume exactly the first j path elements.
  std::vector<char> reach(s.size() + 1, 0);
  reach[0] = 1;
  for (const std::string& elem : p) {
    std::vector<char> next(s.size() + 1, 0);
    if (elem == "**") {
      bool any = false;
      for (std::size_t j = 0; j <= s.size(); ++j) {
        any = any || reach[j];
        next[j] = any;
      }
    } else {
      for (std::size_t j = 0; j < s.size(); ++j) {
        if (reach[j] && MatchElement(elem, s[j])) next[j + 1] = 1;
      }
    }
    reach.swap(next);
  }
  return reach[s.size()] != 0;
}

}  // namespace vel::core
