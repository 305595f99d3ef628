// The threads that run tool calls: started when a call finds none idle, up to
// a bound, parked between calls and ended after a while without work. Calls
// beyond the bound wait in order for the first thread that comes free.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>

#include "core/error.h"

namespace vel::mcpserver {

// Arrays and objects of a message nest to json::kMaxNestingDepth; walking
// such a tree takes about 1 MiB of stack under the sanitizers, so a call
// thread gets four times that whatever the system's default.
inline constexpr std::size_t kCallThreadStack = 4u << 20;

class CallPool {
 public:
  // maxThreads 0: sized to the machine.
  explicit CallPool(std::size_t maxThreads = 0, std::chrono::milliseconds idleLimit = std::chrono::seconds(30));
  // The threads finish the jobs they hold, then end; the pool's state lives until they do.
  ~CallPool();
  CallPool(const CallPool&) = delete;
  CallPool& operator=(const CallPool&) = delete;

  // Hands the job to an idle thread, to a new one, or to the queue. An error
  // only when a needed thread cannot be started and none runs to take the job.
  Result<void> Submit(std::function<void()> job);
  // As Submit, but only when a thread takes the job at once (an idle one or a
  // new one): false, with the job not taken, when it would have to wait.
  bool TryHandOff(std::function<void()>& job);
  // Whether TryHandOff would find a thread now (an idle one, or room for a new one).
  bool CanTakeAtOnce() const;

  std::size_t MaxThreads() const;
  std::size_t Threads() const;  // running now, busy or idle

 private:
  struct State;
  std::shared_ptr<State> state_;
};

// Starts a detached thread with the given stack size (thread_posix.cpp, thread_windows.cpp).
Result<void> StartThread(std::function<void()> body, std::size_t stackBytes);

}  // namespace vel::mcpserver
