// A temporary folder and a test context whose environment the test sets.
#pragma once

#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>

#include "core/context.h"
#include "core/fileview.h"
#include "core/fsutil.h"
#include "executil/executil.h"
#include "support/files.h"
#include "support/temp.h"

namespace vel::testing {

// The shared temporary folder with string paths, as these tests build them.
class TempDir : public support::TempDir {
 public:
  std::string path() const { return Str(); }
  std::string operator/(const std::string& rel) const { return Str() + "/" + rel; }

  // Writes a file (creating folders); mode applied exactly.
  std::string Write(const std::string& rel, const std::string& data, unsigned mode = 0644) const {
    std::string full = *this / rel;
    support::WriteFile(full, data, mode);
    return full;
  }
  std::string Script(const std::string& rel, const std::string& body) const {
    return Write(rel, "#!/bin/sh\n" + body + "\n", 0755);
  }
};

// A context with captured streams and the given environment (falling back to
// the process's for names not listed), and the system runner over it.
class TestContext {
 public:
  explicit TestContext(std::map<std::string, std::string> env = {}, bool inheritRest = true)
      : env_(std::move(env)), inherit_(inheritRest) {
    ctx_.out = &out_;
    ctx_.err = &err_;
    ctx_.in = &in_;
    ctx_.lookupEnv = [this](std::string_view name) -> std::optional<std::string> {
      auto it = env_.find(std::string(name));
      if (it != env_.end()) return it->second;
      if (!inherit_) return std::nullopt;
      const char* v = std::getenv(std::string(name).c_str());
      return v != nullptr ? std::optional<std::string>(v) : std::nullopt;
    };
    ctx_.now = [] { return core::Clock::now(); };
    ctx_.workDir = [] { return core::Getwd(); };
    ctx_.steady = core::ProcessContext().steady;
    ctx_.wait = core::ProcessContext().wait;
    ctx_.files = &core::RealFiles();
  }
  std::string Out() const { return out_.str(); }
  std::string Err() const { return err_.str(); }
  const core::Context& Context() const { return ctx_; }
  // Finds programs on this context's PATH and tees to its streams.
  executil::Runner& Runner() {
    if (!runner_) runner_ = executil::NewSystemRunner(ctx_);
    return *runner_;
  }

 private:
  std::map<std::string, std::string> env_;
  bool inherit_;
  std::ostringstream out_, err_;
  std::istringstream in_;
  core::Context ctx_;
  std::unique_ptr<executil::Runner> runner_;
};

}  // namespace vel::testing
