// The small context through which handlers reach their streams, environment,
// clock and process exit, so that tests can drive commands in-process.
#pragma once

#include <chrono>
#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>

namespace vel::core {

using Clock = std::chrono::system_clock;

struct Context {
  std::ostream* out = nullptr;
  std::ostream* err = nullptr;
  std::istream* in = nullptr;
  // Environment lookup; nullopt when the variable is not set.
  std::function<std::optional<std::string>(std::string_view)> lookupEnv;
  std::function<Clock::time_point()> now;
  // Ends the process (or, in tests, unwinds to the driver). Never returns.
  std::function<void(int)> exit;

  std::optional<std::string> LookupEnv(std::string_view name) const { return lookupEnv(name); }
  std::string Getenv(std::string_view name) const { return lookupEnv(name).value_or(""); }
  Clock::time_point Now() const { return now(); }
  std::ostream& Out() const { return *out; }
  std::ostream& Err() const { return *err; }
  std::istream& In() const { return *in; }
};

// Thrown by a test context's exit so that the in-process driver can report the status.
struct ExitRequest {
  int status;
};

// The process context: real streams, environment, clock; exit flushes and
// ends the process without running static destructors.
const Context& ProcessContext();

// The context in force: the process context unless a ScopedContext installed another.
const Context& Current();

class ScopedContext {
 public:
  explicit ScopedContext(const Context& ctx);
  ~ScopedContext();
  ScopedContext(const ScopedContext&) = delete;
  ScopedContext& operator=(const ScopedContext&) = delete;

 private:
  const Context* previous_;
};

// Flushes the context's streams and ends through its exit function.
[[noreturn]] void Exit(int status);

}  // namespace vel::core
