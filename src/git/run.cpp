/*
 * Runs git through the given runner with standard error folded into the captured output, so one
 * trimmed text is both the result and the failure detail; HasLocalChanges builds on it.
 */
#include "core/format.h"
#include "core/strings.h"
#include "executil/executil.h"
#include "git/git.h"

namespace vel::git {

Result<std::string> Run(executil::Runner& runner, std::string_view dir, const std::vector<std::string>& args,
                        const std::vector<std::string>& extraEnv) {
  executil::Command cmd;
  cmd.name = "git";
  cmd.args = args;
  cmd.dir = std::string(dir);
  cmd.extraEnv = extraEnv;
  cmd.out = executil::Stream::Capture;
  cmd.err = executil::Stream::SameAsOut;
  auto end = runner.Run(cmd);
  if (!end) return std::unexpected(end.error());
  std::string text = core::TrimSpace(end->out);
  if (end->Ok()) return text;
  Error exit = end->ExitError();
  // No output leaves the exit error alone; otherwise the text follows it, as in "<exit message>:
  // fatal: not a git repository".
  Error e = text.empty() ? exit : Error(exit.Message() + ": " + text, executil::kExitError);
  e.WithStatus(exit.Status()).WithDetail(text);
  return Fail(std::move(e));
}

Result<bool> HasLocalChanges(executil::Runner& runner, std::string_view dir) {
  auto out = Run(runner, dir, {"status", "--porcelain", "--untracked-files=no"});
  if (!out) return std::unexpected(out.error());
  return !out->empty();
}

}  // namespace vel::git
