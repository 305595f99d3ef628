// The environment of the programs the tool starts: the tool's own, as the
// context shows it, with the changes made during this run (PATH rebuilt in
// front, JAVA_HOME, ANDROID_HOME, nvm's variables, ...). Code that prepares a
// workstation writes here instead of into the process, so a test sees every
// change and children receive them through the runner's extra environment.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/filepath.h"

namespace vel::core {
struct Context;
class FileView;
}  // namespace vel::core

namespace vel::executil {

class Environment {
 public:
  using Lookup = std::function<std::optional<std::string>(std::string_view)>;

  // foldCase: names compare without regard to ASCII case (Windows).
  Environment(Lookup base, bool foldCase);
  // Over the context's environment, with the host's rule for names.
  static Environment Of(const core::Context& ctx);

  std::optional<std::string> LookupEnv(std::string_view name) const;
  std::string Getenv(std::string_view name) const { return LookupEnv(name).value_or(""); }
  void Setenv(std::string_view name, std::string value);

  // NAME=value for every variable set here, in the order first set: the
  // extra environment to pass to a run.
  std::vector<std::string> Changes() const;

 private:
  struct Entry {
    std::string name;
    std::string value;
  };
  const Entry* Find(std::string_view name) const;

  Lookup base_;
  bool foldCase_;
  std::vector<Entry> changes_;
};

// The search of env's PATH by the rules of style: on Windows with its PATHEXT
// and files telling what is a file, elsewhere for a file the user may run.
Result<std::string> LookPathIn(const Environment& env, std::string_view name, core::PathStyle style,
                               const core::FileView& files);

}  // namespace vel::executil
