/*
 * Makes sure the Docker daemon answers, and runs Compose down and up, recovering from host-port
 * conflicts. EnsureDockerRunning rebuilds PATH, probes with dockerReady, starts the daemon in the
 * way each platform needs, then waitForDocker polls on the context's clock. DockerComposeUp runs
 * Compose with stderr kept, reads the conflicting port from it, and finds the containers holding
 * it, first through docker's publish filter and then by parsing every Ports column. After the user
 * agrees it removes them and retries, for up to kComposeAttempts runs.
 */
#include <re2/re2.h>

#include <charconv>

#include "bootstrap/bootstrap.h"
#include "bootstrap/internal.h"
#include "core/context.h"
#include "core/fileview.h"
#include "core/format.h"
#include "core/strings.h"
#include "executil/host.h"
#include "output/output.h"
#include "tools/tools.h"

namespace vel::bootstrap {
namespace {

constexpr int kComposeAttempts = 5;

const RE2& PortConflict() {
  // The pattern is built once and kept for the life of the process. The greedy ".+:" takes the
  // digits after the last colon, so "Bind for [::]:5432 failed: port is already allocated" gives
  // "5432".
  static const RE2* re = new RE2(R"(Bind for .+:(\d+) failed: port is already allocated)", RE2::Quiet);
  return *re;
}

std::optional<int> ParsePort(std::string_view s) {
  int v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // Only a string that is all digits and fits an int is accepted: "5432" gives 5432, while "54a",
  // "" and an overflowing value give nullopt.
  if (ec != std::errc() || end != s.data() + s.size() || s.empty()) return std::nullopt;
  return v;
}

executil::Command Docker(std::vector<std::string> args, std::string_view dir = {}) {
  executil::Command cmd;
  cmd.name = "docker";
  cmd.args = std::move(args);
  cmd.dir = std::string(dir);
  return cmd;
}

Result<std::string> CaptureDocker(executil::Host& h, std::vector<std::string> args) {
  return h.Capture("", "docker", args);
}

// A child that ran and failed: the tool ends with its status, as after an
// interactive run. A child that could not be started is an error of its own.
Error ChildFailure(const executil::Finished& end) {
  // A stopped child's exit error is passed on as it is, without the kChildFailed code or a status.
  if (end.stopped) return end.ExitError();
  // The kChildFailed code and the child's status let the command layer end with Compose's own
  // status; the exit error is kept as the cause.
  return Error(end.exitText, executil::kChildFailed).WithStatus(end.status).WithCause(end.ExitError());
}

// Windows: Docker Desktop, through cmd's start or PowerShell's Start-Process.
Result<void> startWindowsDockerDaemon(executil::Host& h) {
  std::string exe = resolveDockerDesktopExe(h);
  // An empty exe means no Docker Desktop.exe was found, so PowerShell starts the app by name. The
  // empty argument after start is cmd's window title, so the quoted exe path is not taken as the
  // title.
  Result<void> r = exe.empty()
                       ? h.Interactive({}, "powershell.exe", {"-NoProfile", "-Command", "Start-Process 'Docker Desktop'"}, "", {})
                       : h.Interactive({}, "cmd", {"/c", "start", "", exe}, "", {});
  // Only a start command that ran and failed ends the tool; the wait decides the rest.
  if (!r && executil::FailedChildStatus(r.error())) return r;
  return {};
}

void startDockerDaemon(executil::Host& h) {
  if (h.IsMacOS()) {
    (void)h.Capture("", "open", {"-a", "Docker"});
    return;
  }
  // Docker Desktop for Linux runs as a user service; the system's engine needs
  // the administrator, which is the user's call.
  if (h.Find("systemctl") && h.Capture("", "systemctl", {"--user", "start", "docker-desktop"})) return;
  output::Info(h.Console(), "Start the Docker daemon (for example: sudo systemctl start docker); waiting for it...");
}

Result<void> removeDockerContainers(executil::Host& h, const std::vector<std::string>& names) {
  for (const auto& name : names) {
    output::Info(h.Console(), "Removing container %s...", name);
    // The first failure stops the loop; containers already removed stay removed.
    if (auto r = CaptureDocker(h, {"rm", "-f", name}); !r) {
      return Fail(Errorf("remove container %s: %w", name, r.error()));
    }
  }
  return {};
}

// errText holds Compose's stderr even on success; result is empty on success.
struct ComposeRun {
  std::string errText;
  Result<void> result;
};

ComposeRun runDockerComposeUp(executil::Host& h, std::string_view dir) {
  executil::Command cmd = Docker({"compose", "up", "-d", "--wait"}, dir);
  // Null stdin keeps Compose from waiting for input, and killOnInterrupt ends it with the tool.
  cmd.in = executil::Stream::Null;
  cmd.out = executil::Stream::Inherit;
  cmd.err = executil::Stream::Tee;  // on the console and kept for the conflict line
  cmd.killOnInterrupt = true;
  auto end = h.Run(cmd);
  // A start failure has no stderr, so no conflict is parsed from it and DockerComposeUp returns
  // this error.
  if (!end) return {"", Fail(Errorf("start docker: %w", end.error()))};
  if (end->Ok()) return {end->err, {}};
  return {end->err, Fail(ChildFailure(*end))};
}

}  // namespace

bool dockerReady(executil::Host& h) {
  executil::Command cmd = Docker({"info"});
  auto end = h.Run(cmd);
  return end && end->Ok();
}

Result<void> waitForDocker(executil::Host& h, const DockerWait& wait) {
  // The time and the pauses are the invocation's clock.
  const core::Context& clock = h.Ctx();
  // With limit 120 s and interval 1 s there are about 120 probes. A zero limit runs no probe and
  // fails at once.
  const auto deadline = clock.Steady() + wait.limit;
  for (int probe = 1; clock.Steady() < deadline; ++probe) {
    if (dockerReady(h)) {
      output::Info(h.Console(), "Docker is ready");
      return {};
    }
    // The wait message appears on probes 1, 10, 20 and so on, which is about every 10 s at the
    // default interval.
    if (probe == 1 || probe % 10 == 0) output::Info(h.Console(), "Waiting for Docker socket...");
    clock.Sleep(wait.interval);
  }
  return Fail("docker daemon did not become ready");
}

Result<void> EnsureDockerRunning(Workstation& ws, const DockerWait& wait) {
  ws.refreshWindowsPath();
  executil::Host& h = ws.Host();
  // Find runs after the PATH rebuild, so the install folders that the rebuild adds are searched.
  if (!h.Find("docker")) return Fail(FatalError("Required tool 'docker' was not found."));
  if (dockerReady(h)) {
    output::Info(h.Console(), "Docker socket reachable");
    return {};
  }
  output::Info(h.Console(), "Starting Docker...");
  if (h.IsWindows()) {
    // Only a Windows start command that ran and failed ends here; every other outcome goes on to
    // the wait.
    if (auto r = startWindowsDockerDaemon(h); !r) return r;
  } else {
    startDockerDaemon(h);
  }
  return waitForDocker(h, wait);
}

std::vector<std::string> dockerDesktopExeCandidates(const executil::Host& h) {
  std::string programFiles = h.Env().Getenv("ProgramFiles");
  if (programFiles.empty()) programFiles = "C:\\Program Files";
  // The fixed default path is always tried second, so it is still found when ProgramFiles points
  // elsewhere.
  return {core::JoinPaths(core::PathStyle::Windows, {programFiles, "Docker", "Docker", "Docker Desktop.exe"}),
          "C:\\Program Files\\Docker\\Docker\\Docker Desktop.exe"};
}

std::string resolveDockerDesktopExe(const executil::Host& h) {
  for (const auto& c : dockerDesktopExeCandidates(h)) {
    if (h.Files().IsFile(c)) return c;
  }
  return "";
}

std::optional<int> parseDockerPortConflict(std::string_view text) {
  std::string port;
  // The first conflict line anywhere in the text counts; no such line, or digits that do not fit
  // an int, gives nullopt.
  if (!RE2::PartialMatch(text, PortConflict(), &port)) return std::nullopt;
  return ParsePort(port);
}

std::vector<std::string> splitLines(std::string_view text) {
  std::vector<std::string> out;
  // The whole text and then each line is trimmed, and empty lines are dropped.
  for (const auto& line : core::Split(core::TrimSpace(text), "\n")) {
    std::string t = core::TrimSpace(line);
    if (!t.empty()) out.push_back(std::move(t));
  }
  return out;
}

std::vector<std::string> containersPublishingPort(std::string_view psOutput, int port) {
  std::vector<std::string> out;
  for (const auto& line : splitLines(psOutput)) {
    auto tab = line.find('\t');
    // A line with no tab left after trimming has no Ports text and is skipped.
    if (tab == std::string::npos) continue;
    bool publishes = false;
    // Each entry is [address:]host->container/proto; the host side may be a range "8000-8010".
    for (const auto& entry : core::Split(line.substr(tab + 1), ",")) {
      std::string e = core::TrimSpace(entry);
      auto arrow = e.find("->");
      if (arrow == std::string::npos) continue;
      std::string host = e.substr(0, arrow);
      // rfind keeps IPv6 hosts working: "[::]:5432" gives "5432".
      auto colon = host.rfind(':');
      if (colon == std::string::npos) continue;
      std::string ports = host.substr(colon + 1);
      auto dash = ports.find('-');
      // With no dash, substr(0, npos) is the whole text, and last is the same as first.
      auto first = ParsePort(ports.substr(0, dash));
      auto last = dash == std::string::npos ? first : ParsePort(ports.substr(dash + 1));
      if (first && last && *first <= port && port <= *last) publishes = true;
    }
    if (publishes) out.push_back(line.substr(0, tab));
  }
  return out;
}

Result<std::vector<std::string>> containersUsingPort(executil::Host& h, int port) {
  // When the filter lists no container, every container's Ports column is parsed here, host-port
  // ranges included.
  auto filtered = CaptureDocker(h, {"ps", "--filter", Sprintf("publish=%d", port), "--format", "{{.Names}}"});
  if (!filtered) return Fail(filtered.error());
  auto names = splitLines(*filtered);
  if (!names.empty()) return names;
  auto all = CaptureDocker(h, {"ps", "--format", "{{.Names}}\t{{.Ports}}"});
  if (!all) return Fail(all.error());
  return containersPublishingPort(*all, port);
}

Result<void> DockerComposeDown(Workstation& ws, std::string_view dir) {
  executil::Host& h = ws.Host();
  const core::FileView& fs = h.Files();
  bool present = false;
  for (const char* name : {"docker-compose.yml", "compose.yml"}) {
    std::string p = h.Join({dir, name});
    // A file, a folder or a symlink under either name counts as present.
    if (fs.IsFile(p) || fs.IsDir(p) || fs.ReadLink(p)) present = true;
  }
  if (!present) return {};
  ws.refreshWindowsPath();
  return h.Interactive({}, "docker", {"compose", "down", "--remove-orphans"}, dir, {});
}

Result<void> DockerComposeUp(Workstation& ws, std::string_view dir) {
  executil::Host& h = ws.Host();
  for (int attempt = 1;; ++attempt) {
    // PATH is rebuilt before each attempt, as before every tool run.
    ws.refreshWindowsPath();
    auto run = runDockerComposeUp(h, dir);
    if (run.result) return {};
    auto port = parseDockerPortConflict(run.errText);
    // A failure without a port conflict is Compose's own error, returned as it is.
    if (!port) return run.result;
    auto names = containersUsingPort(h, *port);
    if (!names) return Fail(names.error());
    if (names->empty()) {
      output::Warn(h.Console(), "Port %d is already allocated, but no running Docker container was found.", *port);
      return run.result;
    }
    output::Warn(h.Console(), "Port %d is already in use by Docker container(s): %s", *port, core::Join(*names, ", "));
    // No attempt is left to retry with, so nothing is removed.
    if (attempt == kComposeAttempts) {
      return Fail(Sprintf("docker compose up failed after %d port-conflict retries", kComposeAttempts));
    }
    // A refusal without a console to ask on is a kFatal error, like the user's own "no".
    if (!tools::IsInteractiveTerminal(h)) {
      return Fail(FatalError(Sprintf("Port %d is in use and stdin is not interactive. Aborting.", *port)));
    }
    auto yes = tools::PromptYesNo(h.Console(), h.Input(), "Remove container(s) and retry");
    if (!yes) return Fail(yes.error());
    if (!*yes) return Fail(FatalError(Sprintf("Aborted because port %d is still in use.", *port)));
    if (auto r = removeDockerContainers(h, *names); !r) return r;
    output::Info(h.Console(), "Retrying Docker Compose...");
  }
}

}  // namespace vel::bootstrap
