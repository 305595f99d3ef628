// The env stage of a run and the env files that belong to it.
#include <re2/re2.h>

#include <string>
#include <vector>

#include "core/format.h"
#include "core/strings.h"
#include "runlocal/runlocal.h"

namespace vel::runlocal {
namespace {

// A slug of lowercase letters, digits and inner hyphens: "dev-2" matches, "-dev", "dev-" and "Dev"
// do not. The static is compiled once and reused.
const RE2& stagePattern() {
  static const RE2 re("^[a-z0-9]([a-z0-9-]*[a-z0-9])?$", RE2::Quiet);
  return re;
}

// Only backslashes change; everything else is kept as is.
std::string forwardSlashes(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c == '\\') c = '/';
  }
  return out;
}

}  // namespace

Result<void> ValidateEnvName(std::string_view env) {
  // Surrounding whitespace is trimmed before every check.
  const std::string e = core::TrimSpace(env);
  if (e.empty()) return Fail("env must not be empty");
  // "shared" is refused because files named shared.* are never renamed.
  if (e == "shared") return Fail("env \"shared\" is not a run stage; use local, dev, prod, or another stage slug");
  if (!RE2::FullMatch(e, stagePattern())) {
    return Fail(Sprintf("invalid env %q (expected lowercase slug like local, dev, prod)", e));
  }
  return {};
}

// Replaces everything before the first dot of the base name with env: "cfg\\dev.env.json" with env
// prod gives "cfg/prod.env.json". Base names starting with "shared." or without a dot come back
// unchanged, apart from forward slashes.
std::string rewriteEnvFilePath(std::string_view path, std::string_view env) {
  const std::string whole = forwardSlashes(path);
  const auto slash = whole.rfind('/');
  // A slash at position 0, as in "/dev.env", keeps the root "/" as the folder.
  const std::string dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : whole.substr(0, slash));
  const std::string base = slash == std::string::npos ? whole : whole.substr(slash + 1);
  if (base.starts_with("shared.")) return whole;
  const auto dot = base.find('.');
  if (dot == std::string::npos) return whole;
  const std::string renamed = std::string(env) + base.substr(dot);
  if (dir == ".") return renamed;
  if (dir == "/") return "/" + renamed;
  return dir + "/" + renamed;
}

Result<std::vector<std::string>> ResolveEnvFiles(std::string_view env, const std::vector<std::string>& files) {
  // The env is validated once before any file is rewritten; an empty list gives an empty result.
  if (auto ok = ValidateEnvName(env); !ok) return Fail(ok.error());
  std::vector<std::string> out;
  out.reserve(files.size());
  for (const auto& f : files) out.push_back(rewriteEnvFilePath(f, env));
  return out;
}

}  // namespace vel::runlocal
