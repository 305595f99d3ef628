// The workstation as the code that prepares it sees it: the environment with
// this run's changes, a view of the file system, and which system's rules
// apply. It is also the runner for the programs started on the workstation:
// bare names are found on its PATH and every child gets its changes, so a
// JAVA_HOME or PATH set here reaches adb, Gradle and npm alike. The command
// layer makes one per run over the system runner and passes it on; tests make
// one over an in-memory tree and a runner stub to drive the Windows rules on
// any system.
#pragma once

#include <chrono>
#include <functional>
#include <iosfwd>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/filepath.h"
#include "core/fsutil.h"
#include "executil/environment.h"
#include "executil/executil.h"

namespace vel::core {
class FileView;
struct Context;
}
namespace vel::httpclient {
class Transport;
}

namespace vel::executil {

class Host final : public Runner {
 public:
  // os: "win32", "darwin" or "linux" (platform::Name() for the real one);
  // ctx: the invocation's context, whose standard error (status lines,
  // questions), standard input (answers), working folder and clock the host uses.
  Host(Runner& runner, Environment env, const core::FileView& files, std::string_view os, const core::Context& ctx);

  Environment& Env() { return env_; }
  const Environment& Env() const { return env_; }
  const core::FileView& Files() const { return *files_; }
  std::ostream& Console() const { return *console_; }
  std::istream& Input() const { return *input_; }
  const core::Context& Ctx() const { return *ctx_; }
  core::PathStyle Style() const { return windows_ ? core::PathStyle::Windows : core::PathStyle::Unix; }
  bool IsWindows() const { return windows_; }
  bool IsMacOS() const { return macOS_; }

  // PATH of Env(), searched by the system's rules.
  Result<std::string> LookPath(std::string_view name) override { return Find(name); }
  Result<std::string> Find(std::string_view name) const;
  // The command with its name resolved here and Env()'s changes in front of its extraEnv.
  Result<void> Prepare(Command& cmd) const;
  Result<Finished> Run(const Command& cmd) override;
  Result<std::unique_ptr<Process>> Start(const Command& cmd) override;
  std::string Join(std::initializer_list<std::string_view> elems) const { return core::JoinPaths(Style(), elems); }
  // The user's folders by Env(), as the system the tool runs on names them:
  // they are this machine's folders whatever rules the host follows.
  core::DirEnv Dirs() const;

  // Whether standard input is an interactive console (replaceable for tests).
  bool StdinInteractive() const { return stdinInteractive_(); }
  void SetStdinInteractive(std::function<bool()> f) { stdinInteractive_ = std::move(f); }
  // How the downloads made for this host reach the network and the user: the
  // invocation's transport (null: one over Env()), whether Console() is the
  // user's terminal, where they show how far they are, and the clock that
  // paces that. The host's maker sets them; by default a host has none.
  struct Fetching {
    std::shared_ptr<const httpclient::Transport> transport;
    bool terminal = false;
    std::function<std::chrono::system_clock::time_point()> now;
  };
  const Fetching& Downloads() const { return downloads_; }
  void SetDownloads(Fetching f) { downloads_ = std::move(f); }

 private:
  Runner* runner_;
  Environment env_;
  const core::FileView* files_;
  std::ostream* console_;
  std::istream* input_;
  const core::Context* ctx_;
  bool windows_;
  bool macOS_;
  std::function<bool()> stdinInteractive_;
  Fetching downloads_;
};

// The real console tests of standard input and standard error.
bool StdinIsTerminal();
bool StderrIsTerminal();

}  // namespace vel::executil
