// Lexical path rules of one operating system, chosen by the caller, so that
// Windows paths are computed (and tested) on every platform. Cleaning
// resolves "." and "..", collapses separators
// and drops a trailing one; on Windows "/" counts as a separator and results
// use "\".
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

namespace vel::core {

enum class PathStyle { Unix, Windows };

// The style of the system the tool runs on.
PathStyle HostPathStyle();

constexpr char PathSeparator(PathStyle s) { return s == PathStyle::Windows ? '\\' : '/'; }
// The separator of PATH-like lists.
constexpr char PathListSeparator(PathStyle s) { return s == PathStyle::Windows ? ';' : ':'; }
constexpr bool IsPathSeparator(PathStyle s, char c) { return c == '/' || (s == PathStyle::Windows && c == '\\'); }

// Length of the leading volume name ("C:", "\\host\share"); 0 on Unix.
std::size_t VolumeNameLen(PathStyle s, std::string_view path);

// The shortest equivalent path; "." for an empty one.
std::string CleanPath(PathStyle s, std::string_view path);
// The non-empty elements joined with the separator and cleaned; "" when all are empty.
std::string JoinPaths(PathStyle s, std::initializer_list<std::string_view> elems);
// All but the last element, cleaned ("." when there is none).
std::string ParentPath(PathStyle s, std::string_view path);
// The last element, without trailing separators ("." for empty).
std::string PathBase(PathStyle s, std::string_view path);

}  // namespace vel::core
