/*
 * Merges environment lists so that each name's last entry wins. It also lets a ScopedEnviron put a
 * replacement environment in place of the process's own, reached through an atomic pointer that
 * Environ reads; nested scopes restore the pointer they replaced.
 */
#include <atomic>
#include <cstring>
#include <string>
#include <unordered_set>

#include "core/strings.h"
#include "executil/executil.h"
#include "executil/internal.h"

namespace vel::executil {
namespace {

std::atomic<const std::vector<std::string>*> overrideEnv{nullptr};

std::string_view EnvKey(std::string_view kv) {
  // Windows keeps per-drive entries such as "=C:=C:\\"; their name starts with '='.
  std::size_t eq = kv.find('=', kv.empty() ? 0 : 1);
  // An entry with no '=' gets an empty key.
  return eq == std::string_view::npos ? std::string_view{} : kv.substr(0, eq);
}

}  // namespace

std::vector<std::string> MergeEnv(const std::vector<std::string>& base, const std::vector<std::string>& extra,
                                  bool caseInsensitive) {
  std::vector<const std::string*> all;
  all.reserve(base.size() + extra.size());
  for (const auto& kv : base) all.push_back(&kv);
  for (const auto& kv : extra) all.push_back(&kv);
  // Walk from the end so the last entry of each name wins and keeps its place.
  std::unordered_set<std::string> seen;
  std::vector<std::string> out;
  for (auto it = all.rbegin(); it != all.rend(); ++it) {
    const std::string& kv = **it;
    std::string_view key = EnvKey(kv);
    // Entries with no name are kept as given and never deduplicated; empty strings are dropped.
    if (key.empty()) {
      if (!kv.empty()) out.push_back(kv);
      continue;
    }
    std::string k = caseInsensitive ? core::ToLowerASCII(key) : std::string(key);
    // Example, case-insensitive: base {"A=1","B=2"} and extra {"a=3"} are walked as a=3, B=2, A=1;
    // A=1 is skipped, and the result is {"B=2","a=3"}.
    if (!seen.insert(k).second) continue;
    out.push_back(kv);
  }
  return {out.rbegin(), out.rend()};
}

std::vector<std::string> Environ() {
  if (const auto* env = overrideEnv.load(std::memory_order_acquire)) return *env;
  return ProcessEnviron();
}

ScopedEnviron::ScopedEnviron(std::vector<std::string> env)
    : env_(std::move(env)), previous_(overrideEnv.exchange(&env_)) {}

// Scopes must end in the reverse order of their creation, or a stale pointer is restored.
ScopedEnviron::~ScopedEnviron() { overrideEnv.store(previous_); }

}  // namespace vel::executil
