// Running the developer tools of a workstation: the PATH that tools and every
// later child see, rebuilt before each tool lookup and run; the tool lookup
// through the known install folders; tool and npm runs attached to the
// console; and the guard that frees a local port before a server starts.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace vel::executil {
class Host;
}

namespace vel::bootstrap {

// Code of the errors that end the tool: the command layer prints the message
// as an error line ("❌ ...") and ends with Status() (1). Callers pass them on
// unchanged. Used for "Required tool %q was not found." and the port guard's
// refusals.
inline constexpr const char* kFatal = "bootstrap.fatal";
Error FatalError(std::string message, int status = 1);

// The tool runs of one invocation. It owns the PATH state of the process: the
// PATH captured at the first rebuild (kept to the end) and the folders put in
// front of it. The command layer makes one per run, over the run's host, and
// hands it to the code that runs tools; everything changes the host's
// environment, which the children started through the host inherit.
class Workstation {
 public:
  explicit Workstation(executil::Host& host);

  executil::Host& Host() { return *host_; }

  // Rebuilds PATH: the front entries, the existing install folders and the
  // captured base, without duplicates; sets the nvm and SDK variables. On
  // Windows through the install-folder table, elsewhere with the SDK tool folders.
  void refreshWindowsPath();
  // Puts dir first among the front entries (again first when already there);
  // the caller rebuilds afterwards.
  void rememberWindowsPathFront(std::string_view dir);
  const std::vector<std::string>& FrontEntries() const { return front_; }

  // The full path of a tool: its known install locations, then PATH (then
  // name.cmd, .bat and .exe on Windows); "not found: %s" otherwise.
  Result<std::string> ResolveExecutable(std::string_view name);
  bool CommandExists(std::string_view name);

  // Runs the tool in dir with the console attached; its exit error or start
  // failure is returned. A tool that cannot be found gives the kFatal error
  // "Required tool %q was not found.".
  Result<void> ExecTool(std::string_view dir, std::string_view name, const std::vector<std::string>& args);
  // Resolves (error unchanged) and runs in the current folder, output attached, no console input.
  Result<void> runWindowsTool(std::string_view name, const std::vector<std::string>& args);

  // node_modules missing, or older than package.json or package-lock.json.
  bool NPMInstallNeeded(std::string_view dir) const;
  Result<void> NPMInstall(std::string_view dir);
  Result<void> ExecNPM(std::string_view dir, const std::vector<std::string>& args);
  // npm run <script> -- <args...> ("--" even without args).
  Result<void> ExecNPMRun(std::string_view dir, std::string_view script, const std::vector<std::string>& args = {});
  // npm exec -- <bin> <args...>
  Result<void> ExecNPMExec(std::string_view dir, std::string_view bin, const std::vector<std::string>& args = {});

 private:
  Result<std::string> resolveWindowsExecutable(std::string_view name);

  executil::Host* host_;
  std::optional<std::string> base_;
  std::vector<std::string> front_;
};

std::vector<std::string> npmExecArgs(std::string_view bin, const std::vector<std::string>& args);

// The local port guard. An owner this user cannot see (another user's
// process) is listed as kUnknownOwner: the port is never reported free.
inline constexpr const char* kUnknownOwner = "unknown";

// The distinct ids of the processes listening on the TCP port, in the order
// found; empty when the port is free. "invalid port: %d" outside 1..65535.
Result<std::vector<std::string>> portListeningPIDs(executil::Host& h, int port);
Result<bool> PortListening(executil::Host& h, int port);
// Nothing when the port is free or has been freed. When it is busy, names the
// owners, asks on the console whether to end them, ends them and checks once
// more; the refusals are kFatal errors.
Result<void> EnsurePortAvailable(executil::Host& h, int port);

// Docker. The daemon is probed with `docker info` once per interval until
// the limit has passed since the start request returned, on the clock of the
// host's context (a test's moves on at once).
struct DockerWait {
  std::chrono::milliseconds limit{std::chrono::seconds(120)};
  std::chrono::milliseconds interval{std::chrono::seconds(1)};
};

// Each looks docker up on the rebuilt PATH, like every tool run.
// Nothing when the daemon answers, at once or after being started;
// "docker daemon did not become ready" after the limit. No docker on PATH:
// the kFatal error "Required tool 'docker' was not found.".
Result<void> EnsureDockerRunning(Workstation& ws, const DockerWait& wait = {});
// docker compose down --remove-orphans in dir when it holds docker-compose.yml
// or compose.yml; nothing otherwise. A failing status is the kChildFailed error.
Result<void> DockerComposeDown(Workstation& ws, std::string_view dir);
// docker compose up -d --wait in dir. When another container holds a port
// the services need, offers to remove it and tries again (5 attempts in all).
// A failing Compose without such a conflict is the kChildFailed error with
// Compose's status; refusals are kFatal errors.
Result<void> DockerComposeUp(Workstation& ws, std::string_view dir);

// Tool versions. One line of a repository's .tool-versions.
struct ToolVersion {
  std::string Plugin;
  std::string Version;
  bool operator==(const ToolVersion&) const = default;
};

// Installs and activates the versions of <root>/.tool-versions: on Windows
// Node through nvm, Flutter through fvm and Hugo through hvm; elsewhere every
// entry through asdf when it is there. No file: a warning and nothing else.
Result<void> EnsureToolVersions(Workstation& ws, std::string_view root);
// Chrome in its install folders or on PATH.
bool ChromeInstalled(const executil::Host& h);
// Nothing when Chrome is installed; otherwise the two lines that say so and
// "google chrome is not installed".
Result<void> EnsureChrome(const executil::Host& h);
// Sets the variables of each env file (relative names are in root, missing
// files skipped) in the host's environment, prefixed with EXPO_PUBLIC_.
Result<void> ApplyExpoEnvFiles(executil::Host& h, std::string_view root, const std::vector<std::string>& files);

}  // namespace vel::bootstrap
