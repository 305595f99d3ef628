/*
 * Layers this run's variable changes over a base lookup. Reads consult changes_ first and then
 * base_. Changes turns the entries into NAME=value strings for a child's extra environment, and
 * LookPathIn searches the resulting PATH.
 */
#include "executil/environment.h"

#include "core/context.h"
#include "core/fileview.h"
#include "core/strings.h"
#include "executil/executil.h"
#include "platform/platform.h"

namespace vel::executil {

Environment::Environment(Lookup base, bool foldCase) : base_(std::move(base)), foldCase_(foldCase) {}

Environment Environment::Of(const core::Context& ctx) { return Environment(ctx.lookupEnv, platform::IsWindows()); }

const Environment::Entry* Environment::Find(std::string_view name) const {
  for (const auto& e : changes_) {
    // This is a linear scan; with foldCase, "Path" finds an entry that was set as "PATH".
    if (foldCase_ ? core::EqualFoldASCII(e.name, name) : e.name == name) return &e;
  }
  return nullptr;
}

std::optional<std::string> Environment::LookupEnv(std::string_view name) const {
  if (const Entry* e = Find(name)) return e->value;
  // With no base function, only the names set here exist.
  if (!base_) return std::nullopt;
  return base_(name);
}

void Environment::Setenv(std::string_view name, std::string value) {
  // The const_cast is needed because Find is const; the entry belongs to this non-const object.
  if (auto* e = const_cast<Entry*>(Find(name))) {
    // Updating in place keeps the name's first spelling and position, so Changes stays in
    // first-set order.
    e->value = std::move(value);
    return;
  }
  changes_.push_back({std::string(name), std::move(value)});
}

std::vector<std::string> Environment::Changes() const {
  std::vector<std::string> out;
  out.reserve(changes_.size());
  for (const auto& e : changes_) out.push_back(e.name + "=" + e.value);
  return out;
}

Result<std::string> LookPathIn(const Environment& env, std::string_view name, core::PathStyle style,
                               const core::FileView& files) {
  if (style == core::PathStyle::Windows) {
    // PATH and PATHEXT are read through the changes, so a PATH set during this run is the one
    // searched; an unset variable reads as empty.
    return LookPathWindows(name, env.Getenv("PATH"), env.Getenv("PATHEXT"),
                           [&](const std::string& p) { return files.IsFile(p); });
  }
  return LookPathUnix(name, env.Getenv("PATH"), CheckRunnable);
}

}  // namespace vel::executil
