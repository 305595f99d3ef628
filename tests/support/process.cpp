// The parts of the child driver that are the same on every system.
#include <gtest/gtest.h>

#include <cstdlib>

#include "support/process.h"

namespace vel::support {

namespace {

// Wine now and then fails to start a program at all: it ends in the system's
// failed DLL initialisation (0xC0000142) before any of its code ran, having
// written nothing. No program of ours ends so, and no status on POSIX is this.
bool NeverRan(const RunResult& r) {
  return r.status == static_cast<int>(0xC0000142u) && r.out.empty() && r.err.empty();
}

}  // namespace

RunResult RunBinary(const std::string& path, const std::vector<std::string>& args, const EnvMap& env,
                    const std::string& input, std::chrono::milliseconds timeout, const std::string& cwd) {
  for (int attempt = 1;; ++attempt) {
    Child child(path, args, env, ChildOptions{.cwd = cwd});
    RunResult r = child.Finish(input, timeout);
    if (!NeverRan(r) || attempt >= 3) return r;
  }
}

RunResult RunOnTerminal(const std::string& path, const std::vector<std::string>& args, const EnvMap& env,
                        const std::string& typed, std::chrono::milliseconds timeout, const std::string& cwd) {
  Child child(path, args, env, ChildOptions{.cwd = cwd, .terminal = true});
  return child.Finish(typed, timeout);
}

std::string VelBinary() {
  const char* v = std::getenv("VEL_BINARY");
  return v != nullptr ? v : "";
}

RunResult RunVel(const std::vector<std::string>& args, const TempHome& home, const EnvMap& extraEnv,
                 const std::string& input, std::chrono::milliseconds timeout, const std::string& cwd) {
  std::string bin = VelBinary();
  if (bin.empty()) {
    ADD_FAILURE() << "VEL_BINARY is not set; run the test through ctest";
    return RunResult{-1, "", "VEL_BINARY is not set", false};
  }
  EnvMap env = home.Env();
  for (const auto& [k, v] : extraEnv) env[k] = v;
  return RunBinary(bin, args, env, input, timeout, cwd);
}

}  // namespace vel::support
