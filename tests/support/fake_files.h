// An in-memory file tree behind core::FileView, for searches written for
// another system's paths (C:\Users\dev\AppData\...). Paths are taken as
// written; with the Windows style they compare without regard to case and
// either separator, as on that system.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "core/context.h"
#include "core/filepath.h"
#include "core/fileview.h"
#include "executil/host.h"
#include "support/temp.h"

namespace vel::support {

class FakeFiles final : public core::FileView {
 public:
  explicit FakeFiles(core::PathStyle style = core::PathStyle::Windows) : style_(style) {}

  // Each adds the missing parent folders too.
  FakeFiles& Dir(const std::string& path);
  FakeFiles& File(const std::string& path, std::string content = {}, std::int64_t mtime = 0);
  // A symbolic link; IsDir/IsFile and EvalSymlinks follow it.
  FakeFiles& Link(const std::string& path, const std::string& target);
  // The folder can be inspected but not listed.
  FakeFiles& Unlistable(const std::string& path);
  FakeFiles& Touch(const std::string& path, std::int64_t mtime);

  bool IsDir(const std::string& path) const override;
  bool IsFile(const std::string& path) const override;
  std::optional<std::vector<core::DirEntry>> ReadDir(const std::string& path) const override;
  Result<std::string> ReadFile(const std::string& path) const override;
  std::optional<std::string> EvalSymlinks(const std::string& path) const override;
  std::optional<std::string> ReadLink(const std::string& path) const override;
  std::optional<std::int64_t> ModTime(const std::string& path) const override;

 private:
  enum class Kind { Dir, File, Link };
  struct Node {
    Kind kind = Kind::Dir;
    std::string name;  // last element as written
    std::string content;
    std::string target;
    std::int64_t mtime = 0;
    bool unlistable = false;
  };
  std::string Key(const std::string& path) const;
  void AddParents(const std::string& path);
  const Node* Resolve(const std::string& path, std::string* resolved = nullptr) const;

  core::PathStyle style_;
  std::map<std::string, Node> nodes_;  // by Key
};

// A host over exactly these variables and files, with the rules of os
// ("win32", "linux", "darwin"), starting programs through runner (a
// RunnerStub, or the system runner for stand-in programs); standard input
// counts as not interactive. Its console and input are ctx's standard error
// and input (an InProcess's Context(), whose streams its runs capture), which
// must outlive the host.
executil::Host HostOver(const core::Context& ctx, EnvMap env, const core::FileView& files, std::string_view os,
                        executil::Runner& runner);

}  // namespace vel::support
