// Helpers shared by the runner sources of this package.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/context.h"
#include "core/error.h"
#include "executil/executil.h"

namespace vel::executil {

using core::ErrnoText;

// The exit error texts: "exit status 3", "signal: killed" (a POSIX wait
// status; the exit code on Windows).
std::string ExitDescription(int waitStatus);
// The exit error for a wait status that is not success (kExitError, Status set).
Error ExitErrorFor(int waitStatus);

// The tool's own environment as NAME=value entries.
std::vector<std::string> ProcessEnviron();

// Whether the stream's output is read by the tool.
inline bool Collects(Stream s) { return s == Stream::Capture || s == Stream::Tee; }

// Flushes ctx's and the process's streams before a child shares the console.
void FlushConsole(const core::Context& ctx);

// The system's executable search on ctx's PATH (on Windows also its PATHEXT).
Result<std::string> SystemLookPath(std::string_view name, const core::Context& ctx);

// The stream combinations a runner accepts; background starts cannot tee.
Result<void> CheckStreams(const Command& cmd, bool background);

// The parts of a runner that do not depend on the system. Child (one per
// platform) starts a command for code running in a context (Start), drives it
// to its end on the calling thread (Pump) and can be asked from any thread to
// kill it (RequestKill).
template <class Child>
class BackgroundProcess : public Process {
 public:
  struct Shared {
    Child child;
    std::mutex mu;
    std::condition_variable cv;
    std::optional<Result<Finished>> end;
  };

  // The pump runs on its own thread and keeps running when the handle is dropped.
  explicit BackgroundProcess(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {
    std::thread([s = shared_] {
      auto end = s->child.Pump();
      std::lock_guard lock(s->mu);
      s->end = std::move(end);
      s->cv.notify_all();
    }).detach();
  }

  // A child still running when its handle goes keeps a pump thread alive
  // (an emulator left running): the process must then end without static destructors.
  ~BackgroundProcess() override {
    std::lock_guard lock(shared_->mu);
    if (!shared_->end) core::NoteDetachedThread();
  }

  std::optional<Result<Finished>> WaitFor(std::chrono::milliseconds timeout) override {
    std::unique_lock lock(shared_->mu);
    if (!shared_->cv.wait_for(lock, timeout, [this] { return shared_->end.has_value(); })) return std::nullopt;
    return *shared_->end;
  }
  Result<Finished> Wait() override {
    std::unique_lock lock(shared_->mu);
    shared_->cv.wait(lock, [this] { return shared_->end.has_value(); });
    return *shared_->end;
  }
  void Kill() override {
    std::lock_guard lock(shared_->mu);
    if (!shared_->end) shared_->child.RequestKill();
  }

 private:
  std::shared_ptr<Shared> shared_;
};

template <class Child>
class ChildRunner : public Runner {
 public:
  explicit ChildRunner(const core::Context& ctx) : ctx_(&ctx) {}

  Result<Finished> Run(const Command& cmd) override {
    Child child;
    Command moved;
    if (auto r = child.Start(inWorkDir(cmd, moved), false, *ctx_); !r) return std::unexpected(r.error());
    return child.Pump();
  }
  Result<std::unique_ptr<Process>> Start(const Command& cmd) override {
    auto shared = std::make_shared<typename BackgroundProcess<Child>::Shared>();
    Command moved;
    if (auto r = shared->child.Start(inWorkDir(cmd, moved), true, *ctx_); !r) return std::unexpected(r.error());
    return std::unique_ptr<Process>(std::make_unique<BackgroundProcess<Child>>(std::move(shared)));
  }
  Result<std::string> LookPath(std::string_view name) override { return SystemLookPath(name, *ctx_); }

 private:
  // A child without a folder of its own starts in the invocation's working
  // folder, which need not be the process's; the process's stays the fallback.
  // Only then is the command copied.
  const Command& inWorkDir(const Command& cmd, Command& moved) const {
    if (!cmd.dir.empty() || !ctx_->workDir) return cmd;
    auto wd = ctx_->Getwd();
    if (!wd) return cmd;
    moved = cmd;
    moved.dir = std::move(*wd);
    return moved;
  }

  const core::Context* ctx_;
};

}  // namespace vel::executil
