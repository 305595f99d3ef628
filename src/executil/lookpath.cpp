// The search-path rules of both platforms as pure computation; the system
// lookups that feed them file tests live in the run_* files.
#include <optional>
#include <string>

#include "core/filepath.h"
#include "core/format.h"
#include "core/strings.h"
#include "executil/executil.h"
#include "executil/internal.h"

namespace vel::executil {
namespace {

// Prefixes the reason with "exec: " and the quoted name; only a failed search sets kNotFound, so
// callers can tell "not on the path" from a named file that failed its check.
Error LookupError(std::string_view name, std::string_view why, bool notFound) {
  Error e(Sprintf("exec: %s: %s", Quote(name), std::string(why)));
  if (notFound) e.WithCode(kNotFound);
  return e;
}

// Keeps empty fields: "a::b:" gives "a", "", "b", "" (callers skip the empty ones); only an empty
// list gives no entries.
std::vector<std::string> Split(std::string_view list, char sep) {
  std::vector<std::string> out;
  if (list.empty()) return out;
  std::size_t start = 0;
  for (;;) {
    std::size_t pos = list.find(sep, start);
    out.emplace_back(list.substr(start, pos == std::string_view::npos ? std::string_view::npos : pos - start));
    if (pos == std::string_view::npos) break;
    start = pos + 1;
  }
  return out;
}

// Windows lists may quote entries that contain the separator.
std::vector<std::string> SplitWindows(std::string_view list) {
  std::vector<std::string> out;
  if (list.empty()) return out;
  std::string cur;
  // Quotes toggle and are dropped, so `"C:\a;b";D:\` splits into `C:\a;b` and `D:\`.
  bool quoted = false;
  for (char c : list) {
    if (c == '"') {
      quoted = !quoted;
    } else if (c == ';' && !quoted) {
      out.push_back(cur);
      cur.clear();
    } else {
      cur.push_back(c);
    }
  }
  out.push_back(cur);
  return out;
}

bool IsAbsWindows(std::string_view p) {
  // Accepts a drive with a separator ("C:\x") or a doubled leading separator ("\\host"); a
  // drive-relative "C:x" is rejected.
  if (p.size() >= 3 && p[1] == ':' && (p[2] == '\\' || p[2] == '/')) return true;
  return p.size() >= 2 && (p[0] == '\\' || p[0] == '/') && (p[1] == '\\' || p[1] == '/');
}

bool HasExtWindows(std::string_view file) {
  auto dot = file.rfind('.');
  auto sep = file.find_last_of(":\\/");
  // The dot must follow the last separator: for "dir.d\tool" the dot is at 3 and the separator at
  // 5, so there is no extension.
  return dot != std::string_view::npos && (sep == std::string_view::npos || dot > sep);
}


}  // namespace

Result<std::string> LookPathUnix(std::string_view name, std::string_view pathEnv,
                                 const std::function<Result<void>(const std::string&)>& checkExec) {
  // A name with a slash is never searched, and its check failure keeps the checker's message
  // without kNotFound.
  if (name.find('/') != std::string_view::npos) {
    auto ok = checkExec(std::string(name));
    if (!ok) return Fail(LookupError(name, ok.error().Message(), false));
    return std::string(name);
  }
  for (const std::string& dir : Split(pathEnv, ':')) {
    // An empty or relative entry would resolve against the working folder,
    // which may be a repository that planted its own program.
    if (dir.empty() || dir[0] != '/') continue;
    std::string candidate = core::CleanPath(core::PathStyle::Unix, dir + "/" + std::string(name));
    // Candidates that fail the check are skipped silently; the first passing PATH entry wins.
    if (checkExec(candidate)) return candidate;
  }
  return Fail(LookupError(name, "executable file not found in $PATH", true));
}

Result<std::string> LookPathWindows(std::string_view name, std::string_view pathEnv, std::string_view pathExt,
                                    const std::function<bool(const std::string&)>& isFile) {
  std::vector<std::string> exts;
  if (!pathExt.empty()) {
    // Lower-cases and adds missing dots: ".EXE;com" gives ".exe", ".com". If every entry is empty,
    // exts stays empty and find tests only the bare name.
    for (std::string e : Split(core::ToLowerASCII(pathExt), ';')) {
      if (e.empty()) continue;
      if (e[0] != '.') e.insert(e.begin(), '.');
      exts.push_back(e);
    }
  } else {
    exts = {".com", ".exe", ".bat", ".cmd"};
  }
  auto find = [&](const std::string& file) -> std::optional<std::string> {
    if (exts.empty()) return isFile(file) ? std::optional(file) : std::nullopt;
    // A name that already has an extension is tried as-is first, then with each extension appended
    // ("a.b", then "a.b.com", and so on).
    if (HasExtWindows(file) && isFile(file)) return file;
    for (const auto& e : exts) {
      if (isFile(file + e)) return file + e;
    }
    return std::nullopt;
  };
  if (name.find_first_of(":\\/") != std::string_view::npos) {
    if (auto f = find(std::string(name))) return *f;
    return Fail(LookupError(name, "file does not exist", false));
  }
  for (const std::string& dir : SplitWindows(pathEnv)) {
    if (dir.empty() || !IsAbsWindows(dir)) continue;
    std::string joined = dir;
    // Adds a backslash only when the entry does not already end in a separator.
    if (joined.back() != '\\' && joined.back() != '/') joined.push_back('\\');
    joined.append(name);
    if (auto f = find(joined)) return *f;
  }
  return Fail(LookupError(name, "executable file not found in %PATH%", true));
}

}  // namespace vel::executil
