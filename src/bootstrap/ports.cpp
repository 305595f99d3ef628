/*
 * Finds the processes listening on a local TCP port and ends them with the user's consent.
 * portListeningPIDs checks the range and then asks Windows (PowerShell, then netstat), macOS
 * (lsof) or Linux (/proc). Ids come back de-duplicated, and /proc adds kUnknownOwner when a
 * listening socket has no owner this user can see. EnsurePortAvailable lists and describes the
 * owners, asks, ends each known one, pauses 500 ms on the context's clock and checks a single time
 * more.
 */
#include <re2/re2.h>

#include <algorithm>
#include <chrono>
#include <istream>
#include <ostream>
#include <unordered_set>

#include "bootstrap/bootstrap.h"
#include "bootstrap/internal.h"
#include "bootstrap/signal.h"
#include "core/context.h"
#include "core/fileview.h"
#include "core/format.h"
#include "core/strings.h"
#include "executil/host.h"
#include "output/output.h"

namespace vel::bootstrap {
namespace {

const RE2& NetstatLine() {
  // FullMatch over a netstat -ano row: TCP, local address and port, remote address, LISTENING,
  // pid. UDP rows and other states do not match. The greedy \S+ makes "[::]:8080" give 8080.
  static const RE2* re = new RE2(R"(^\s*TCP\s+\S+:(\d+)\s+\S+\s+LISTENING\s+(\d+)\s*$)", RE2::Quiet);
  return *re;
}

// netstat rows may end in "\r", which would otherwise stop the $-anchored pattern from matching.
std::string WithoutCR(std::string_view line) { return core::TrimRight(line, "\r"); }

bool IsDigits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Windows: PowerShell's Get-NetTCPConnection, then netstat.
std::vector<std::string> WindowsListeners(executil::Host& h, int port) {
  if (auto ps = h.LookPath("powershell.exe")) {
    if (auto out = h.Capture("", *ps, {"-NoProfile", "-Command", powershellPortScript(port)})) {
      auto ids = uniquePIDs(splitPIDs(*out));
      // An empty PowerShell answer falls through to netstat instead of reporting the port free.
      if (!ids.empty()) return ids;
    }
  }
  if (auto netstat = h.LookPath("netstat")) {
    if (auto out = h.Capture("", *netstat, {"-ano"})) return uniquePIDs(parseNetstatListeningPIDs(*out, port));
  }
  return {};
}

// Linux: the LISTEN sockets of /proc/net, their inodes matched against the
// socket links of every process this user may inspect.
std::vector<std::string> ProcListeners(executil::Host& h, int port) {
  const core::FileView& fs = h.Files();
  std::vector<std::string> inodes;
  for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    if (auto text = fs.ReadFile(table)) {
      for (auto& inode : parseProcNetListenInodes(*text, port)) inodes.push_back(std::move(inode));
    }
  }
  // No listening inode means the port is free, and the /proc scan is skipped.
  if (inodes.empty()) return {};
  std::unordered_set<std::string> wanted;
  // A socket's fd link reads "socket:[<inode>]", so the inodes are wrapped the same way for the
  // lookup.
  for (const auto& inode : inodes) wanted.insert("socket:[" + inode + "]");
  std::unordered_set<std::string> owned;
  std::vector<std::pair<long, std::string>> pids;
  if (auto procs = fs.ReadDir("/proc")) {
    for (const auto& p : *procs) {
      if (!IsDigits(p.name)) continue;
      std::string fdDir = "/proc/" + p.name + "/fd";
      auto fds = fs.ReadDir(fdDir);
      if (!fds) continue;  // another user's process
      bool holds = false;
      for (const auto& fd : *fds) {
        auto target = fs.ReadLink(fdDir + "/" + fd.name);
        if (!target || wanted.count(*target) == 0) continue;
        owned.insert(*target);  // a process may hold the IPv4 and the IPv6 socket
        holds = true;
      }
      // stol cannot fail here because the name is all digits. Sorting by number puts 99 before
      // 100.
      if (holds) pids.emplace_back(std::stol(p.name), p.name);
    }
  }
  std::sort(pids.begin(), pids.end());
  std::vector<std::string> out;
  for (auto& [n, pid] : pids) out.push_back(std::move(pid));
  // If IPv4 and IPv6 both have listening inodes but only one is found among the visible fds,
  // "unknown" is added, so the port is still reported busy.
  if (owned.size() < wanted.size()) out.push_back(kUnknownOwner);
  return out;
}

// macOS: lsof names the listening processes.
std::vector<std::string> LsofListeners(executil::Host& h, int port) {
  auto lsof = h.LookPath("lsof");
  if (!lsof) return {};
  // -t prints only pids, one per line; -nP skips name and port lookups.
  auto out = h.Capture("", *lsof, {"-nP", Sprintf("-iTCP:%d", port), "-sTCP:LISTEN", "-t"});
  if (!out) return {};
  return uniquePIDs(splitPIDs(*out));
}

void EndProcess(executil::Host& h, const std::string& pid) {
  if (h.IsWindows()) {
    // The taskkill result is ignored; the later check decides.
    if (auto taskkill = h.LookPath("taskkill")) (void)h.Capture("", *taskkill, {"/PID", pid, "/F"});
    return;
  }
  // Non-numeric ids are skipped, and so is the result of KillProcess.
  if (IsDigits(pid)) (void)KillProcess(std::stol(pid));
}

}  // namespace

std::string powershellPortScript(int port) {
  // The script prints the owning ids joined by spaces, and nothing when there are none.
  return Sprintf(
      "$p = Get-NetTCPConnection -LocalPort %d -State Listen -ErrorAction SilentlyContinue | Select-Object "
      "-ExpandProperty OwningProcess -Unique; if ($p) { $p -join ' ' }",
      port);
}

std::vector<std::string> splitPIDs(std::string_view text) {
  std::vector<std::string> out;
  for (const auto& line : core::Split(text, "\n")) {
    // Space-joined and line-separated output both give one entry per id.
    for (auto& field : core::Fields(line)) {
      std::string t = core::TrimSpace(field);
      if (!t.empty()) out.push_back(std::move(t));
    }
  }
  return out;
}

std::vector<std::string> parseNetstatListeningPIDs(std::string_view text, int port) {
  const std::string want = std::to_string(port);
  std::vector<std::string> out;
  for (const auto& raw : core::Split(text, "\n")) {
    std::string line = WithoutCR(raw);
    std::string localPort, pid;
    if (!RE2::FullMatch(line, NetstatLine(), &localPort, &pid)) continue;
    // The port is compared as text, so "08080" does not match 8080.
    if (localPort != want || line.find(":" + want) == std::string::npos) continue;
    out.push_back(pid);
  }
  return out;
}

std::vector<std::string> uniquePIDs(const std::vector<std::string>& ids) {
  std::vector<std::string> out;
  std::unordered_set<std::string> seen;
  for (const auto& id : ids) {
    std::string t = core::TrimSpace(id);
    // Ids are trimmed, blanks are dropped, and the first occurrence keeps its place.
    if (!t.empty() && seen.insert(t).second) out.push_back(t);
  }
  return out;
}

std::vector<std::string> parseProcNetListenInodes(std::string_view text, int port) {
  constexpr std::string_view kListen = "0A";
  std::vector<std::string> out;
  for (const auto& line : core::Split(text, "\n")) {
    auto f = core::Fields(line);
    // sl, local address, remote address, state, queues, timer, retransmits, uid, timeout, inode
    if (f.size() < 10 || f[3] != kListen) continue;
    auto colon = f[1].rfind(':');
    if (colon == std::string::npos) continue;
    unsigned long local = 0;
    try {
      // The port after the last colon is hex: "00000000:1F90" gives 8080. A field that does not
      // parse skips the row.
      local = std::stoul(f[1].substr(colon + 1), nullptr, 16);
    } catch (...) {
      continue;
    }
    // Inode 0 and non-numeric inodes are skipped.
    if (static_cast<int>(local) != port || !IsDigits(f[9]) || f[9] == "0") continue;
    out.push_back(f[9]);
  }
  return out;
}

Result<std::vector<std::string>> portListeningPIDs(executil::Host& h, int port) {
  // The range is checked before any platform lookup runs.
  if (port < 1 || port > 65535) return Fail(Sprintf("invalid port: %d", port));
  if (h.IsWindows()) return WindowsListeners(h, port);
  if (h.IsMacOS()) return LsofListeners(h, port);
  return ProcListeners(h, port);
}

Result<bool> PortListening(executil::Host& h, int port) {
  auto ids = portListeningPIDs(h, port);
  if (!ids) return Fail(ids.error());
  return !ids->empty();
}

std::string describePID(executil::Host& h, const std::string& pid) {
  if (pid == kUnknownOwner) return "an unknown process (it belongs to another user)";
  if (h.IsWindows()) {
    auto tasklist = h.LookPath("tasklist");
    // A missing tasklist or a failed run yields empty text, which ends in "PID <id>".
    auto out = tasklist ? h.Capture("", *tasklist, {"/FI", Sprintf("PID eq %s", pid)}) : Result<std::string>("");
    for (const auto& raw : core::Split(out.value_or(""), "\n")) {
      std::string line = core::TrimSpace(WithoutCR(raw));
      // Header and separator rows are skipped; the first data row describes the process.
      if (line.empty() || line.starts_with("Image Name") || line.starts_with("===")) continue;
      return line;
    }
    return Sprintf("PID %s", pid);
  }
  if (h.IsMacOS()) {
    auto ps = h.LookPath("ps");
    // "command=" leaves out ps's header, so the text is only the command line.
    auto out = ps ? h.Capture("", *ps, {"-p", pid, "-o", "command="}) : Result<std::string>("");
    std::string command = core::TrimSpace(out.value_or(""));
    return command.empty() ? Sprintf("PID %s", pid) : Sprintf("PID %s: %s", pid, command);
  }
  std::string comm = core::TrimSpace(h.Files().ReadFile("/proc/" + pid + "/comm").value_or(""));
  std::string cmdline = h.Files().ReadFile("/proc/" + pid + "/cmdline").value_or("");
  // cmdline separates arguments with NUL bytes, which are turned into spaces.
  std::replace(cmdline.begin(), cmdline.end(), '\0', ' ');
  cmdline = core::TrimSpace(cmdline);
  // For comm "node", cmdline "node server.js" and pid 42, the result is "node (PID 42): node
  // server.js".
  if (comm.empty() && cmdline.empty()) return Sprintf("PID %s", pid);
  if (cmdline.empty()) return Sprintf("%s (PID %s)", comm, pid);
  if (comm.empty()) return Sprintf("PID %s: %s", pid, cmdline);
  return Sprintf("%s (PID %s): %s", comm, pid, cmdline);
}

Result<void> EnsurePortAvailable(executil::Host& h, int port) {
  auto ids = portListeningPIDs(h, port);
  if (!ids) return Fail(ids.error());
  if (ids->empty()) return {};
  output::Warn(h.Console(), "Port %d is already in use locally.", port);
  output::Info(h.Console(), "Process(es) using port %d:", port);
  std::ostream& err = h.Console();
  // A listener's description is the process table's text: shown escaped, on its one line.
  for (const auto& id : *ids) err << OneLineText(describePID(h, id)) << "\n" << std::flush;
  // Without an interactive stdin this refuses before asking.
  if (!h.StdinInteractive()) {
    return Fail(FatalError(Sprintf("Port %d is in use and stdin is not interactive. Aborting.", port)));
  }
  err << "Kill process(es) and continue? [y/N] " << std::flush;
  std::string answer;
  // At end of input the answer stays empty, which counts as no.
  std::getline(h.Input(), answer);
  // "Y" and " Yes " are both accepted.
  answer = core::TrimSpace(core::ToLowerASCII(answer));
  if (answer != "y" && answer != "yes") {
    return Fail(FatalError(Sprintf("Aborted because port %d is still in use.", port)));
  }
  for (const auto& id : *ids) {
    if (id == kUnknownOwner) continue;  // nothing this user may end
    output::Info(h.Console(), "Killing PID %s...", id);
    EndProcess(h, id);
  }
  // The pause uses the context's clock, so a test does not really wait.
  h.Ctx().Sleep(std::chrono::milliseconds(500));
  auto again = portListeningPIDs(h, port);
  // An unknown owner is never ended and so is found again, which leads to this refusal. A recheck
  // that itself fails falls through to the message that the port is available.
  if (again && !again->empty()) {
    return Fail(FatalError(Sprintf("Port %d is still in use after kill attempt.", port)));
  }
  output::Info(h.Console(), "Port %d is now available.", port);
  return {};
}

}  // namespace vel::bootstrap
