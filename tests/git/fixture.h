// Real repositories in temporary folders, shared by the git package's tests.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "core/context.h"
#include "core/fileview.h"
#include "core/fsutil.h"
#include "core/strings.h"
#include "executil/executil.h"
#include "support/support.h"

namespace vel::git::testing {

// git in dir through the real runner; a failure fails the test.
inline std::string Git(const std::string& dir, const std::vector<std::string>& args) {
  auto out = executil::SystemRunner().Capture(dir, "git", args);
  EXPECT_TRUE(out.has_value()) << "git " << core::Join(args, " ") << ": " << (out ? "" : out.error().Message());
  return out ? *out : std::string();
}

// A repository with an identity of its own, so commits work on any machine.
inline void InitRepo(const std::string& dir, const std::string& branch = "main") {
  std::filesystem::create_directories(dir);
  Git(dir, {"init", "-q", "-b", branch});
  Git(dir, {"config", "user.email", "dev@example.test"});
  Git(dir, {"config", "user.name", "Dev"});
  Git(dir, {"config", "commit.gpgsign", "false"});
}

// Keeps git away from the machine's own settings and from repositories above the test folders.
inline std::vector<std::string> IsolatedEnv(const std::string& home, const std::string& ceiling) {
  std::vector<std::string> env = executil::Environ();
  for (const char* name : {"HOME", "XDG_CONFIG_HOME", "GIT_CONFIG_GLOBAL", "GIT_CONFIG_NOSYSTEM",
                           "GIT_CEILING_DIRECTORIES", "GIT_DIR", "GIT_WORK_TREE", "GIT_INDEX_FILE"}) {
    std::erase_if(env, [&](const std::string& kv) { return kv.starts_with(std::string(name) + "="); });
  }
  env.push_back("HOME=" + home);
  env.push_back("XDG_CONFIG_HOME=" + home + "/.config");
  env.push_back("GIT_CONFIG_NOSYSTEM=1");
  env.push_back("GIT_CEILING_DIRECTORIES=" + ceiling);
  return env;
}

}  // namespace vel::git::testing

namespace vel::git::testing {

// A context with captured standard error and a clock that stands still.
class FixedClock {
 public:
  explicit FixedClock(core::Clock::time_point now, std::string home) : home_(std::move(home)) {
    ctx_.out = &out_;
    ctx_.err = &err_;
    ctx_.in = &in_;
    ctx_.lookupEnv = [this](std::string_view name) -> std::optional<std::string> {
      if (name == "HOME") return home_;
      const char* v = std::getenv(std::string(name).c_str());
      return v != nullptr ? std::optional<std::string>(v) : std::nullopt;
    };
    ctx_.now = [now] { return now; };
    ctx_.workDir = [] { return core::Getwd(); };
    ctx_.steady = core::ProcessContext().steady;
    ctx_.wait = core::ProcessContext().wait;
    ctx_.files = &core::RealFiles();
  }
  std::string Err() const { return err_.str(); }
  const core::Context& Context() const { return ctx_; }

 private:
  std::string home_;
  std::ostringstream out_, err_;
  std::istringstream in_;
  core::Context ctx_;
};

}  // namespace vel::git::testing
