#include "core/glob.h"

#include <algorithm>
#include <vector>

#include "core/utf8.h"

namespace vel::core {
namespace {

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
    std::size_t n = Utf8SpanLength(p, pi);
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
    if (lo <= r && r <= hi) matched = true;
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
      std::size_t n = Utf8SpanLength(s, si);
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
        std::size_t m = Utf8SpanLength(p, next);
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
    si = starS + Utf8SpanLength(s, starS);
    starS = si;
  }
  while (pi < p.size() && p[pi] == '*') ++pi;
  return pi == p.size();
}

}  // namespace

bool MatchGlob(std::string_view pattern, std::string_view path) {
  // The gate calls this for every staged path against every pattern: the path's
  // element bounds and the reach row stay on the stack for the usual depths, and
  // nothing is filled beyond the path's own elements.
  constexpr std::size_t kInline = 32;
  std::size_t count = 1 + static_cast<std::size_t>(std::count(path.begin(), path.end(), '/'));
  std::size_t inlineStarts[kInline + 1];
  char inlineReach[kInline + 1];
  std::vector<std::size_t> heapStarts;
  std::vector<char> heapReach;
  std::size_t* starts = inlineStarts;
  char* reach = inlineReach;
  if (count > kInline) {
    heapStarts.resize(count + 1);
    heapReach.resize(count + 1);
    starts = heapStarts.data();
    reach = heapReach.data();
  }
  // Element i is path[starts[i], starts[i + 1] - 1).
  starts[0] = 0;
  for (std::size_t i = 1, at = 0; i < count; ++i) {
    at = path.find('/', at) + 1;
    starts[i] = at;
  }
  starts[count] = path.size() + 1;
  auto element = [&](std::size_t i) { return path.substr(starts[i], starts[i + 1] - 1 - starts[i]); };
  // reach[j]: the pattern elements so far can consume exactly the first j path elements.
  std::fill(reach, reach + count + 1, 0);
  reach[0] = 1;
  for (std::size_t start = 0;;) {
    std::size_t slash = pattern.find('/', start);
    std::string_view elem = pattern.substr(start, slash == std::string_view::npos ? pattern.size() - start : slash - start);
    bool any = false;
    if (elem == "**") {
      for (std::size_t j = 0; j <= count; ++j) {
        reach[j] = any = any || reach[j];
      }
    } else {
      // Right to left, so each step reads the row before this element.
      for (std::size_t j = count; j > 0; --j) {
        reach[j] = reach[j - 1] && MatchElement(elem, element(j - 1));
        any = any || reach[j];
      }
      reach[0] = 0;
    }
    if (!any) return false;
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return reach[count] != 0;
}

}  // namespace vel::core
