#include "executil/host.h"

#include "core/context.h"
#include "core/fileview.h"
#include "executil/executil.h"
#include "platform/platform.h"

namespace vel::executil {

Host::Host(Environment env, const core::FileView& files, std::string_view os)
    : env_(std::move(env)), files_(&files), windows_(os == "win32"), macOS_(os == "darwin"),
      stdinInteractive_(StdinIsTerminal) {}

Host Host::System() { return Host(Environment::Of(core::Current()), core::RealFiles(), platform::Name()); }

Result<std::string> Host::Capture(std::string_view dir, std::string_view name, const std::vector<std::string>& args) {
  std::string program(name);
  if (program.find_first_of(windows_ ? ":\\/" : "/") == std::string::npos) {
    auto found = LookPath(name);
    if (!found) return Fail(found.error());
    program = *found;
  }
  return RunCapture(dir, program, args);
}

Result<std::string> Host::LookPath(std::string_view name) const { return LookPathIn(env_, name, Style(), *files_); }

}  // namespace vel::executil
