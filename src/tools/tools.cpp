/*
 * Works out the per-user folder for installed tools from the host's OS and environment, finds sops
 * on PATH or in that folder, and installs it either after a yes on the terminal or without asking.
 * EnsureSops and InstallSopsIfMissing both return at once when ResolveSopsPath succeeds. Otherwise
 * each describes the plan and goes through finishSopsInstall, which runs InstallSops and then
 * resolves again.
 */
#include "tools/tools.h"
#include "tools/internal.h"

#include <istream>
#include <ostream>

#include "core/fileview.h"
#include "core/format.h"
#include "core/fsutil.h"
#include "core/strings.h"
#include "executil/host.h"
#include "output/output.h"

namespace vel::tools {
namespace {

// Only a leading slash counts as absolute, and an empty value does not, so an unset XDG_DATA_HOME
// falls through to HOME.
bool IsAbsUnix(std::string_view p) { return !p.empty() && p[0] == '/'; }

// Resolving again after the install catches an install that reported success yet left no sops to
// find. The resolve error is wrapped with %w, so its cause stays in the chain.
Result<void> finishSopsInstall(executil::Host& h) {
  if (auto r = InstallSops(h); !r) return r;
  auto path = ResolveSopsPath(h);
  if (!path) return Fail(Errorf("sops still not available after install: %w", path.error()));
  output::OK(h.Console(), "sops is ready.");
  return {};
}

}  // namespace

// Each platform tries its variables in order and fails only when the last fallback is empty. For
// example, on Windows with LOCALAPPDATA empty and USERPROFILE set to C:\Users\a, the result is
// C:\Users\a\AppData\Local\vel\tools.
Result<std::string> ManagedDir(const executil::Host& h) {
  const executil::Environment& env = h.Env();
  if (h.IsWindows()) {
    std::string local = env.Getenv("LOCALAPPDATA");
    if (!local.empty()) return h.Join({local, "vel", "tools"});
    std::string home = env.Getenv("USERPROFILE");
    if (home.empty()) return Fail("%userprofile% is not defined");
    return h.Join({home, "AppData", "Local", "vel", "tools"});
  }
  // HOME is read once for both macOS and Linux. On Linux it is needed only when XDG_DATA_HOME is
  // not absolute.
  std::string home = env.Getenv("HOME");
  if (h.IsMacOS()) {
    if (home.empty()) return Fail("$HOME is not defined");
    return h.Join({home, "Library", "Application Support", "vel", "tools"});
  }
  // A relative XDG_DATA_HOME would depend on the folder the tool runs in: ignored, as XDG says.
  std::string data = env.Getenv("XDG_DATA_HOME");
  // For example, XDG_DATA_HOME=data is skipped, and the folder becomes
  // <HOME>/.local/share/vel/tools.
  if (IsAbsUnix(data)) return h.Join({data, "vel", "tools"});
  if (home.empty()) return Fail("neither $XDG_DATA_HOME nor $HOME are defined");
  return h.Join({home, ".local", "share", "vel", "tools"});
}

Result<std::string> EnsureManagedDir(const executil::Host& h) {
  auto dir = ManagedDir(h);
  if (!dir) return dir;
  if (auto r = core::MkdirAll(*dir, 0755); !r) return Fail(Errorf("create tools dir %s: %w", *dir, r.error()));
  return dir;
}

Result<std::string> ManagedSopsPath(const executil::Host& h) {
  auto dir = ManagedDir(h);
  if (!dir) return dir;
  // Only the path is built; whether the file exists is checked by ResolveSopsPath.
  return h.Join({*dir, h.IsWindows() ? "sops.exe" : "sops"});
}

bool IsInteractiveTerminal(const executil::Host& h) { return h.StdinInteractive(); }

Result<bool> PromptYesNo(std::ostream& w, std::istream& r, std::string_view question) {
  w << question << " [y/N]: " << std::flush;
  std::string line;
  std::getline(r, line);
  // The end of input is an answer (what was typed so far); only a broken stream is an error.
  if (r.bad()) return Fail("read: input/output error");
  std::string answer = core::ToLowerASCII(core::TrimSpace(line));
  // An empty line, "n" or any other text gives false rather than an error, so callers tell a
  // refusal from a failed read only through the error.
  return answer == "y" || answer == "yes" || answer == "j" || answer == "ja";
}

// PATH wins over the managed copy, so a sops elsewhere on the system is used even after one was
// installed into the managed folder. A ManagedDir failure is returned as is, not as "sops not
// found".
Result<std::string> ResolveSopsPath(const executil::Host& h) {
  if (auto found = h.Find("sops")) return *found;
  auto managed = ManagedSopsPath(h);
  if (!managed) return managed;
  if (h.Files().IsFile(*managed)) return *managed;
  return Fail("sops not found");
}

Result<void> EnsureSops(executil::Host& h) {
  // The resolve error is dropped here; only whether sops was found matters.
  if (ResolveSopsPath(h)) return {};
  const std::string plan = installPlanDescription(h);
  // Without a terminal nothing is written to the console and nothing is read, so scripted runs
  // fail at once with the plan in the message.
  if (!IsInteractiveTerminal(h)) {
    return Fail(Sprintf("tool 'sops' is required but not installed (%s); run in a terminal: vel tools ensure-sops",
                        plan));
  }
  output::Warn(h.Console(), "Tool 'sops' is required for GitOps secrets but was not found.");
  output::Info(h.Console(), "Install method: %s", plan);
  auto yes = PromptYesNo(h.Console(), h.Input(), "Install sops now?");
  if (!yes) return Fail(Errorf("read confirmation: %w", yes.error()));
  // Declining is an error, so callers that need sops stop here.
  if (!*yes) return Fail("sops is required; installation declined");
  return finishSopsInstall(h);
}

Result<void> InstallSopsIfMissing(executil::Host& h) {
  if (ResolveSopsPath(h)) return {};
  output::Info(h.Console(), "Installing missing tool: sops (%s)", installPlanDescription(h));
  return finishSopsInstall(h);
}

// On Windows the text names the folder by its variable, not the resolved path. Elsewhere a
// ManagedDir failure falls back to the literal ~/.local/share/vel/tools, even on macOS, so the
// description itself never fails.
std::string installPlanDescription(const executil::Host& h) {
  if (h.IsWindows()) return Sprintf("download sops %s for Windows into %%LOCALAPPDATA%%\\vel\\tools", kSopsVersion);
  auto dir = ManagedDir(h);
  return Sprintf("download sops %s for %s into %s", kSopsVersion, h.IsMacOS() ? "macOS" : "Linux",
                 dir ? *dir : std::string("~/.local/share/vel/tools"));
}

}  // namespace vel::tools
