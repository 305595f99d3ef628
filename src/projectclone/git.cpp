// How the clone runs git: output collected, never shown as it comes, and
// scrubbed of the access token.
#include <filesystem>

#include "core/strings.h"
#include "core/fspath.h"
#include "executil/executil.h"
#include "projectclone/internal.h"
#include "repo/repo.h"

namespace vel::projectclone::internal {

// Each non-empty secret becomes "***" wherever it occurs ("a TOKEN b" gives "a *** b"). An empty
// secret is skipped because find("") matches at every position. The search resumes just past the
// three-character marker.
std::string GitRun::Scrub(std::string text) const {
  for (const std::string& secret : secrets) {
    if (secret.empty()) continue;
    for (std::size_t at = text.find(secret); at != std::string::npos; at = text.find(secret, at + 3)) {
      text.replace(at, secret.size(), "***");
    }
  }
  return text;
}

::vel::Result<std::string> GitRun::operator()(const std::string& dir, const std::vector<std::string>& args,
                                              const std::vector<std::string>& extraEnv) const {
  executil::Command cmd;
  cmd.name = "git";
  cmd.args = args;
  cmd.dir = dir;
  // No prompt may wait for an answer nobody can give: no terminal, no askpass.
  cmd.extraEnv = {"GIT_TERMINAL_PROMPT=0", "GIT_ASKPASS="};
  cmd.extraEnv.insert(cmd.extraEnv.end(), extraEnv.begin(), extraEnv.end());
  // Standard input is null, and standard error goes into the captured output, so git cannot wait
  // on input and one text holds everything it printed.
  cmd.in = executil::Stream::Null;
  cmd.out = executil::Stream::Capture;
  cmd.err = executil::Stream::SameAsOut;
  auto r = runner.Run(cmd);
  // git never ran to an exit status; that error's message is scrubbed too before it leaves.
  if (!r) return Fail(Error(Scrub(r.error().Message()), r.error().Code()));
  std::string text = Scrub(core::TrimSpace(r->out));
  if (r->Ok()) return text;
  // git ran but did not succeed: the exit text, then ": " and the scrubbed output when there is
  // any, with the status kept on the error.
  std::string message = r->exitText;
  if (!text.empty()) message += ": " + text;
  return Fail(Error(message, executil::kExitError).WithStatus(r->status));
}

bool IsRepositoryRoot(executil::Runner& runner, const std::string& folder) {
  std::error_code ec;
  if (!std::filesystem::is_directory(core::FsPath(folder), ec)) return false;
  auto top = runner.Capture(folder, "git", {"rev-parse", "--show-toplevel"});
  if (!top) return false;
  const std::string root = repo::trimLine(*top);
  if (root.empty()) return false;
  // The folders are compared by file identity, not by text, so another spelling of the same folder
  // still matches. A subfolder gets the enclosing root and is rejected.
  return std::filesystem::equivalent(core::FsPath(root), core::FsPath(folder), ec) && !ec;
}

}  // namespace vel::projectclone::internal
