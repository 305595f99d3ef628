// Children started on a tool path. Standard input carries the protocol's
// requests and standard output its answers, so a child must read neither nor
// write to the console: whatever a caller asks for, its input is the null
// device and its output is collected.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "core/error.h"
#include "executil/executil.h"

namespace vel::mcp {

// The command as a tool path may run it.
executil::Command quietCommand(executil::Command cmd);

class ToolChildRunner final : public executil::Runner {
 public:
  explicit ToolChildRunner(executil::Runner& inner) : inner_(inner) {}

  Result<executil::Finished> Run(const executil::Command& cmd) override { return inner_.Run(quietCommand(cmd)); }
  Result<std::unique_ptr<executil::Process>> Start(const executil::Command& cmd) override {
    return inner_.Start(quietCommand(cmd));
  }
  Result<std::string> LookPath(std::string_view name) override { return inner_.LookPath(name); }

 private:
  executil::Runner& inner_;
};

}  // namespace vel::mcp
