/*
 * Cleans, joins and splits paths under an explicit style, Unix or Windows, so Windows rules can
 * run on any host. VolumeNameLen measures the leading drive, UNC or device prefix; CleanPath,
 * ParentPath and PathBase work on what follows it and put the prefix back. JoinPaths joins the
 * elements by the style's rules, then cleans the result. On the Windows style CleanPath turns
 * every "/" in its result into a backslash.
 */
#include "core/filepath.h"

#include "platform/platform.h"

namespace vel::core {
namespace {

// Compares ASCII letters without regard to case, and lets any two separators match each other.
bool HasPrefixFold(std::string_view s, std::string_view prefix, PathStyle st) {
  if (s.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    char a = s[i], b = prefix[i];
    if (IsPathSeparator(st, a) && IsPathSeparator(st, b)) continue;
    if (a >= 'A' && a <= 'Z') a = static_cast<char>(a - 'A' + 'a');
    if (b >= 'A' && b <= 'Z') b = static_cast<char>(b - 'A' + 'a');
    if (a != b) return false;
  }
  return true;
}

// Length of \\host\share (or what there is of it), counted from the start.
std::size_t UNCLen(std::string_view path, std::size_t prefixLen) {
  // The second separator after the prefix ends the share: for "\\host\share\dir" with prefixLen 2
  // it is at index 12, the length of "\\host\share"; with fewer separators the whole path counts.
  int count = 0;
  for (std::size_t i = prefixLen; i < path.size(); ++i) {
    if (IsPathSeparator(PathStyle::Windows, path[i])) {
      if (++count == 2) return i;
    }
  }
  return path.size();
}

}  // namespace

PathStyle HostPathStyle() { return platform::IsWindows() ? PathStyle::Windows : PathStyle::Unix; }

std::size_t VolumeNameLen(PathStyle s, std::string_view path) {
  if (s != PathStyle::Windows) return 0;
  const PathStyle w = PathStyle::Windows;
  // Any path whose second character is ':' has a two-character volume, such as "C:" in "C:\x".
  if (path.size() >= 2 && path[1] == ':') return 2;
  if (path.empty() || !IsPathSeparator(w, path[0])) return 0;
  // Skipping the 8 characters of "\\.\UNC\" makes the host and share the next two elements.
  if (HasPrefixFold(path, "\\\\.\\UNC", w)) return UNCLen(path, 8);
  // For device paths the volume runs through the device name: in "\\.\COM1\x" the separator at
  // index 8 ends it, giving "\\.\COM1".
  if (HasPrefixFold(path, "\\\\.", w) || HasPrefixFold(path, "\\\\?", w) || HasPrefixFold(path, "\\??", w)) {
    if (path.size() == 3) return 3;
    // The device name runs to the next separator.
    for (std::size_t i = 4; i < path.size(); ++i) {
      if (IsPathSeparator(w, path[i])) return i;
    }
    return path.size();
  }
  // Any other path that starts with two separators is a UNC path.
  if (path.size() >= 2 && IsPathSeparator(w, path[1])) return UNCLen(path, 2);
  return 0;
}

std::string CleanPath(PathStyle s, std::string_view original) {
  const char sep = PathSeparator(s);
  std::size_t volLen = VolumeNameLen(s, original);
  std::string vol(original.substr(0, volLen));
  std::string_view path = original.substr(volLen);
  auto fromSlash = [&](std::string p) {
    if (s == PathStyle::Windows) {
      for (char& c : p) {
        if (c == '/') c = '\\';
      }
    }
    return p;
  };
  // Nothing after the volume: a UNC volume comes back as it is, "C:" becomes "C:." and "" becomes
  // ".".
  if (path.empty()) {
    if (volLen > 1 && IsPathSeparator(s, original[0]) && IsPathSeparator(s, original[1])) {
      return fromSlash(std::string(original));  // a UNC volume alone
    }
    return std::string(original) + ".";
  }
  const bool rooted = IsPathSeparator(s, path[0]);
  const std::size_t n = path.size();
  std::string out;
  // r reads the input; dotdot marks how far ".." may unwind the output, because the root separator
  // or leading ".." elements before it must stay.
  std::size_t r = 0, dotdot = 0;
  if (rooted) {
    out.push_back(sep);
    r = dotdot = 1;
  }
  while (r < n) {
    if (IsPathSeparator(s, path[r])) {
      ++r;
    } else if (path[r] == '.' && (r + 1 == n || IsPathSeparator(s, path[r + 1]))) {
      ++r;
    } else if (path[r] == '.' && path[r + 1] == '.' && (r + 2 == n || IsPathSeparator(s, path[r + 2]))) {
      r += 2;
      // ".." removes the last element together with its separator: in "a/b/../c" the output "a/b"
      // goes back to "a", and then "/c" gives "a/c".
      if (out.size() > dotdot) {
        out.pop_back();
        while (out.size() > dotdot && !IsPathSeparator(s, out.back())) out.pop_back();
        // Drop the separator that led into the removed element.
        if (out.size() > dotdot && IsPathSeparator(s, out.back())) out.pop_back();
      } else if (!rooted) {
        if (!out.empty()) out.push_back(sep);
        out += "..";
        dotdot = out.size();
      }
    } else {
      // A separator goes before each new element, except right after the root or at the very
      // start.
      if ((rooted && out.size() != 1) || (!rooted && !out.empty())) out.push_back(sep);
      for (; r < n && !IsPathSeparator(s, path[r]); ++r) out.push_back(path[r]);
    }
  }
  if (out.empty()) out.push_back('.');
  // For instance, "x/../c:y" cleans to "c:y", which would read as drive c:, so it becomes ".\c:y".
  if (s == PathStyle::Windows && volLen == 0) {
    // A first element such as "c:" must not turn into a drive letter.
    for (char c : out) {
      if (IsPathSeparator(s, c)) break;
      if (c == ':') {
        out.insert(0, ".\\");
        break;
      }
    }
  }
  return fromSlash(vol + out);
}

std::string JoinPaths(PathStyle s, std::initializer_list<std::string_view> elems) {
  std::string b;
  if (s == PathStyle::Unix) {
    for (auto e : elems) {
      if (e.empty()) continue;
      if (!b.empty()) b.push_back('/');
      b.append(e);
    }
    // Empty elements are skipped, and when every element is empty the result is "" rather than
    // ".".
    return b.empty() ? std::string() : CleanPath(s, b);
  }
  char last = 0;
  for (auto e : elems) {
    if (b.empty()) {
      // the first non-empty element goes in unchanged
    } else if (IsPathSeparator(s, last)) {
      // Leading separators would turn the result into a UNC path.
      while (!e.empty() && IsPathSeparator(s, e[0])) e.remove_prefix(1);
      if (b.size() == 1 && HasPrefixFold(e, "??", s)) b += ".\\";
    } else if (last == ':') {
      // "C:" + "f" stays relative to the drive's current folder.
    } else {
      b.push_back('\\');
      last = '\\';
    }
    if (!e.empty()) {
      b.append(e);
      last = e.back();
    }
  }
  return b.empty() ? std::string() : CleanPath(s, b);
}

std::string ParentPath(PathStyle s, std::string_view path) {
  std::size_t volLen = VolumeNameLen(s, path);
  std::size_t i = path.size();
  while (i > volLen && !IsPathSeparator(s, path[i - 1])) --i;
  std::string dir = CleanPath(s, path.substr(volLen, i - volLen));
  std::string vol(path.substr(0, volLen));
  // A UNC volume leaves an empty directory part, which cleans to "."; volLen above 2 keeps "C:"
  // apart from this case, so "C:" still gives "C:.".
  if (dir == "." && volLen > 2) return vol;  // a UNC volume
  return vol + dir;
}

std::string PathBase(PathStyle s, std::string_view path) {
  if (path.empty()) return ".";
  while (!path.empty() && IsPathSeparator(s, path.back())) path.remove_suffix(1);
  path.remove_prefix(VolumeNameLen(s, path));
  std::size_t i = path.size();
  while (i > 0 && !IsPathSeparator(s, path[i - 1])) --i;
  path.remove_prefix(i);
  // When nothing is left after the volume and separators, one separator is returned: both "/" and
  // "C:\" give "\" or "/" by style.
  if (path.empty()) return std::string(1, PathSeparator(s));
  return std::string(path);
}

}  // namespace vel::core
