// A temporary folder and a test context whose environment the test sets.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <sys/stat.h>

#include "core/context.h"

namespace vel::testing {

class TempDir {
 public:
  TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "vel-test-XXXXXX").string();
    char* p = ::mkdtemp(tmpl.data());
    path_ = std::filesystem::canonical(p != nullptr ? p : "/nonexistent-tempdir").string();
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& rel) const { return path_ + "/" + rel; }

  // Writes a file (creating folders); mode applied exactly.
  std::string Write(const std::string& rel, const std::string& data, mode_t mode = 0644) const {
    std::string full = *this / rel;
    std::filesystem::create_directories(std::filesystem::path(full).parent_path());
    std::ofstream(full, std::ios::binary) << data;
    ::chmod(full.c_str(), mode);
    return full;
  }
  std::string Script(const std::string& rel, const std::string& body) const {
    return Write(rel, "#!/bin/sh\n" + body + "\n", 0755);
  }

 private:
  std::string path_;
};

// A context with captured streams and the given environment (falling back to
// the process's for names not listed).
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
    scope_.emplace(ctx_);
  }
  std::string Out() const { return out_.str(); }
  std::string Err() const { return err_.str(); }

 private:
  std::map<std::string, std::string> env_;
  bool inherit_;
  std::ostringstream out_, err_;
  std::istringstream in_;
  core::Context ctx_;
  std::optional<core::ScopedContext> scope_;
};

}  // namespace vel::testing
