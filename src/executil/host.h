// The workstation as the code that prepares it sees it: the environment with
// this run's changes, a view of the file system, and which system's rules
// apply. The command layer makes one per run and passes it on; tests make one
// over an in-memory tree to drive the Windows rules on any system.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/filepath.h"
#include "executil/environment.h"

namespace vel::core {
class FileView;
}

namespace vel::executil {

class Host {
 public:
  // os: "win32", "darwin" or "linux" (platform::Name() for the real one).
  Host(Environment env, const core::FileView& files, std::string_view os);
  // The real machine: the current context's environment and the real file system.
  static Host System();

  Environment& Env() { return env_; }
  const Environment& Env() const { return env_; }
  const core::FileView& Files() const { return *files_; }
  core::PathStyle Style() const { return windows_ ? core::PathStyle::Windows : core::PathStyle::Unix; }
  bool IsWindows() const { return windows_; }
  bool IsMacOS() const { return macOS_; }

  // PATH of Env(), searched by the system's rules.
  Result<std::string> LookPath(std::string_view name) const;
  std::string Join(std::initializer_list<std::string_view> elems) const { return core::JoinPaths(Style(), elems); }

  // Runs the program (a bare name resolved on Env()'s PATH) with standard
  // input from the null device and returns its standard output; a failing
  // child gives "<exit description>: <stderr>".
  Result<std::string> Capture(std::string_view dir, std::string_view name, const std::vector<std::string>& args);

  // Whether standard input is an interactive console (replaceable for tests).
  bool StdinInteractive() const { return stdinInteractive_(); }
  void SetStdinInteractive(std::function<bool()> f) { stdinInteractive_ = std::move(f); }

 private:
  Environment env_;
  const core::FileView* files_;
  bool windows_;
  bool macOS_;
  std::function<bool()> stdinInteractive_;
};

// The real console test of standard input.
bool StdinIsTerminal();

}  // namespace vel::executil
