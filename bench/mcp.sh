#!/usr/bin/env bash
# The tool server's costs next to a reference server on the official SDK
# (bench/mcp-reference-server.mjs on node, listing the same tools): median and
# 95th-percentile round trip over the stdio pipe of `ping`, of `tools/list`,
# of a `platform_status` call that asks the backend nothing and of one that
# asks it once (a fast local server, bench/canned_server.cpp), with requests
# alternating between the two servers; and the resident memory of the idle
# server after the handshake. Targets: `ping` and `tools/list` at most 0.2x
# the reference, a call without backend request 0.5x, with one 0.7x; idle
# memory under 10 MiB. Beside them, for `ping` only, the pipe floor: a
# server that does nothing but echo the id, so what is left of a round trip
# is the pipe and the waking of the two processes.
#
#   bench/mcp.sh [path/to/vel] [requests]
#
# Builds nothing of the project: point it at an optimised build (default:
# build/vel). The client is a small native driver compiled here, so that its
# own cost stays out of the figures; it drives both servers in the same run,
# one request at a time. Needs a C++ compiler, node and the npm packages of
# tests/ (cd tests && npm ci).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
vel=${1:-$root/build/vel}
requests=${2:-5000}
cxx=${CXX:-c++}

if [ ! -x "$vel" ]; then
  echo "mcp: no executable at $vel (build it first, e.g. cmake --build build)" >&2
  exit 2
fi
if ! [[ "$requests" =~ ^[1-9][0-9]*$ ]]; then
  echo "mcp: requests must be a positive number, got '$requests'" >&2
  exit 2
fi
for tool in node "$cxx"; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "mcp: $tool is not on PATH" >&2
    exit 2
  fi
done
if [ ! -f "$root/tests/node_modules/@modelcontextprotocol/sdk/package.json" ]; then
  echo "mcp: tests/node_modules lacks @modelcontextprotocol/sdk (run: cd tests && npm ci)" >&2
  exit 2
fi

# A throw-away user, so no state files or update check of the real one take part.
work=$(mktemp -d "${TMPDIR:-/tmp}/vel-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT
export HOME=$work XDG_CONFIG_HOME=$work/.config XDG_CACHE_HOME=$work/.cache
export VEL_CLI_DISABLE_AUTO_UPDATE=1

# The driver: spawns both servers, does the handshakes, waits a second, reads
# their resident memory, then times the requests of each kind alternating
# between them (vel, reference, vel, ...), so that the load of the machine
# weighs on both alike. Prints one line per kind,
# "<kind> <vel median> <vel p95> <ref median> <ref p95>" (µs; for ping also
# "<floor median> <floor p95>"), then "idle <vel KiB> <ref KiB>" and
# "tools <vel count> <ref count>".
cat >"$work/driver.cpp" <<'CPP'
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {
struct Peer {
  const char* name = "";
  pid_t pid = -1;
  int to = -1, from = -1;
  std::string pending;
};

// A server that stays silent this long is stuck: say so rather than wait forever.
constexpr int kAnswerLimitMs = 30000;

std::string roundTrip(Peer& p, const std::string& line) {
  for (std::size_t done = 0; done < line.size();) {
    ssize_t n = ::write(p.to, line.data() + done, line.size() - done);
    if (n <= 0) { std::perror("driver: write"); std::exit(1); }
    done += static_cast<std::size_t>(n);
  }
  char buf[1 << 16];
  for (;;) {
    std::size_t nl = p.pending.find('\n');
    if (nl != std::string::npos) {
      std::string answer = p.pending.substr(0, nl);
      p.pending.erase(0, nl + 1);
      return answer;
    }
    pollfd in{p.from, POLLIN, 0};
    if (::poll(&in, 1, kAnswerLimitMs) == 0) {
      std::fprintf(stderr, "driver: no answer from %s within %d s to %s", p.name, kAnswerLimitMs / 1000, line.c_str());
      std::exit(1);
    }
    ssize_t n = ::read(p.from, buf, sizeof buf);
    if (n <= 0) { std::fprintf(stderr, "driver: %s closed its output\n", p.name); std::exit(1); }
    p.pending.append(buf, static_cast<std::size_t>(n));
  }
}

Peer spawn(const char* name, char** argv) {
  // Close-on-exec, so that the second server does not inherit the first's
  // input: it would keep that input open, and the first would never see its end.
  int in[2], out[2];
  if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) std::exit(1);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, in[0], 0);
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  posix_spawn_file_actions_addclose(&fa, in[1]);
  posix_spawn_file_actions_addclose(&fa, out[0]);
  Peer p;
  p.name = name;
  if (posix_spawn(&p.pid, argv[0], &fa, nullptr, argv, environ) != 0) { std::perror("driver: spawn"); std::exit(1); }
  ::close(in[0]);
  ::close(out[1]);
  p.to = in[1];
  p.from = out[0];
  std::string init = roundTrip(p,
      R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2025-06-18","capabilities":{},"clientInfo":{"name":"bench","version":"1"}}})"
      "\n");
  if (init.find("\"result\"") == std::string::npos) { std::fprintf(stderr, "driver: initialize: %s\n", init.c_str()); std::exit(1); }
  const std::string initialized = R"({"jsonrpc":"2.0","method":"notifications/initialized"})" "\n";
  if (::write(p.to, initialized.data(), initialized.size()) < 0) std::exit(1);
  return p;
}

struct Kind {
  const char* name;
  std::string method;
  std::string params;  // empty: none
};

std::string request(int id, const Kind& k) {
  std::string line = std::string(R"({"jsonrpc":"2.0","id":)") + std::to_string(id) + R"(,"method":")" + k.method + "\"";
  if (!k.params.empty()) line += R"(,"params":)" + k.params;
  return line + "}\n";
}

struct Figures { double median, p95; };

Figures figures(std::vector<double>& us) {
  std::sort(us.begin(), us.end());
  return {us[us.size() / 2], us[us.size() * 95 / 100]};
}

void timed(Peer* peers, int servers, const Kind& k, int warmup, int count, int& id) {
  std::vector<double> us[3];
  for (int i = 0; i < warmup + count; ++i) {
    for (int s = 0; s < servers; ++s) {
      std::string line = request(++id, k);
      auto t0 = std::chrono::steady_clock::now();
      std::string answer = roundTrip(peers[s], line);
      auto t1 = std::chrono::steady_clock::now();
      if (answer.find("\"result\"") == std::string::npos || answer.find("\"isError\":true") != std::string::npos) {
        std::fprintf(stderr, "driver: %s failed (%s): %s\n", k.name, peers[s].name, answer.c_str());
        std::exit(1);
      }
      if (i >= warmup) us[s].push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
    }
  }
  Figures v = figures(us[0]), r = figures(us[1]);
  std::printf("%s %.1f %.1f %.1f %.1f", k.name, v.median, v.p95, r.median, r.p95);
  if (servers > 2) {
    Figures f = figures(us[2]);
    std::printf(" %.1f %.1f", f.median, f.p95);
  }
  std::printf("\n");
  std::fflush(stdout);
}

long rssKiB(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmRSS:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  }
  return -1;
}

std::size_t countTools(const std::string& tools) {
  std::size_t n = 0;
  for (std::size_t at = tools.find("\"inputSchema\""); at != std::string::npos; at = tools.find("\"inputSchema\"", at + 1)) ++n;
  return n;
}
}  // namespace

// driver <requests> <tools.json> <vel argv...> -- <reference argv...> -- <floor>
// The reference is started once vel's tools are written to tools.json.
int main(int argc, char** argv) {
  if (argc < 8) return 2;
  int count = std::atoi(argv[1]);
  int warmup = std::min(500, count);
  int sep = 3;
  while (sep < argc && std::strcmp(argv[sep], "--") != 0) ++sep;
  int sep2 = sep + 1;
  while (sep2 < argc && std::strcmp(argv[sep2], "--") != 0) ++sep2;
  if (sep2 >= argc - 1) return 2;
  argv[sep] = nullptr;
  argv[sep2] = nullptr;

  Peer peers[3];
  peers[0] = spawn("vel", argv + 3);
  int id = 0;
  Kind list{"tools/list", "tools/list", ""};
  std::string tools = roundTrip(peers[0], request(++id, list));
  {
    std::size_t start = tools.find("\"result\":") + 9;
    std::ofstream(argv[2]) << tools.substr(start, tools.rfind('}') - start);  // the result object
  }
  peers[1] = spawn("the reference", argv + sep + 1);
  std::this_thread::sleep_for(std::chrono::seconds(1));
  long idle[2] = {rssKiB(peers[0].pid), rssKiB(peers[1].pid)};
  std::size_t n[2] = {countTools(tools), countTools(roundTrip(peers[1], request(++id, list)))};
  peers[2] = spawn("the floor", argv + sep2 + 1);

  const Kind kinds[] = {
      {"ping", "ping", ""},
      list,
      {"status(no-request)", "tools/call", R"({"name":"platform_status","arguments":{"subject":"none","entityId":"e1"}})"},
      {"status(1-request)", "tools/call", R"({"name":"platform_status","arguments":{"subject":"organization","entityId":"org-bench"}})"},
  };
  for (const Kind& k : kinds) {
    int each = k.method == "tools/call" ? std::max(1, count / 5) : count;
    timed(peers, k.method == "ping" ? 3 : 2, k, std::min(warmup, each), each, id);
  }
  // Both end at the end of their input; one that does not within the limit is reported and killed.
  for (Peer& p : peers) ::close(p.to);  // the floor ends at the end of its input too
  for (Peer& p : peers) {
    int status = 0;
    for (int waited = 0; ::waitpid(p.pid, &status, WNOHANG) == 0; waited += 10) {
      if (waited >= kAnswerLimitMs) {
        std::fprintf(stderr, "driver: %s did not end within %d s of the end of its input\n", p.name, kAnswerLimitMs / 1000);
        ::kill(p.pid, SIGKILL);
        ::waitpid(p.pid, &status, 0);
        std::exit(1);
      }
      ::usleep(10000);
    }
  }
  std::printf("idle %ld %ld\ntools %zu %zu\n", idle[0], idle[1], n[0], n[1]);
  return 0;
}
CPP
# The pipe floor: reads request lines and echoes each id in an empty result, nothing else.
cat >"$work/floor.cpp" <<'CPP'
#include <unistd.h>

#include <string>

int main() {
  std::string pending;
  char buf[1 << 16];
  for (;;) {
    ssize_t n = ::read(0, buf, sizeof buf);
    if (n <= 0) return 0;
    pending.append(buf, static_cast<std::size_t>(n));
    for (std::size_t nl; (nl = pending.find('\n')) != std::string::npos; pending.erase(0, nl + 1)) {
      std::size_t at = pending.find("\"id\":");
      if (at == std::string::npos || at > nl) continue;  // a notification
      std::size_t end = pending.find_first_of(",}", at);
      std::string out = "{\"jsonrpc\":\"2.0\",\"id\":" + pending.substr(at + 5, end - at - 5) + ",\"result\":{}}\n";
      if (::write(1, out.data(), out.size()) < 0) return 1;
    }
  }
}
CPP
"$cxx" -O2 -std=c++17 -o "$work/driver" "$work/driver.cpp"
"$cxx" -O2 -std=c++17 -o "$work/floor" "$work/floor.cpp"
"$cxx" -O2 -std=c++17 -pthread -o "$work/canned_server" "$root/bench/canned_server.cpp"

# The backend of the calls with one request: a fast local server; both
# servers ask it the same question (the pending setups, none).
echo '[]' >"$work/pending.json"
coproc BACKEND { exec "$work/canned_server" "/my/iac/pending-provisions=$work/pending.json"; }
backend_pid=$BACKEND_PID
trap 'kill "$backend_pid" 2>/dev/null || true; rm -rf "$work"' EXIT
read -r port <&"${BACKEND[0]}"
export VEL_BACKEND_URL="http://127.0.0.1:$port" VEL_API_KEY=bench-key VEL_ORG_ID=org-bench
unset http_proxy HTTP_PROXY https_proxy HTTPS_PROXY all_proxy ALL_PROXY

"$work/driver" "$requests" "$work/tools.json" "$vel" mcp serve -- "$(command -v node)" \
  "$root/bench/mcp-reference-server.mjs" "$work/tools.json" -- "$work/floor" >"$work/figures"

read -r _ v_tools r_tools < <(grep '^tools ' "$work/figures")
echo "$requests sequential requests of each kind ($(( requests / 5 )) calls), after a warm-up, alternating between the servers;"
echo "both list the same $v_tools tools ($r_tools in the reference):"
awk '
  $1 == "idle" { vi = $2; ri = $3; next }
  $1 == "tools" { next }
  { kind[++n] = $1; vm[n] = $2; vp[n] = $3; rm[n] = $4; rp[n] = $5; fm[n] = $6; fp[n] = $7 }
  END {
    printf "  %-28s %12s %12s %8s\n", "", "vel", "reference", "ratio"
    for (i = 1; i <= n; i++) {
      printf "  %-28s %9.1f µs %9.1f µs %8.3f\n", kind[i] " median", vm[i], rm[i], vm[i] / rm[i]
      printf "  %-28s %9.1f µs %9.1f µs %8.3f\n", kind[i] " p95", vp[i], rp[i], vp[i] / rp[i]
      if (fm[i] != "") printf "  %-28s %9.1f µs %12s %8.3f  (an echo of the id alone: the pipe and the wake-ups)\n", "pipe floor median", fm[i], "", fm[i] / rm[i]
    }
    printf "  %-28s %8.2f MiB %8.2f MiB %8.3f\n", "idle resident memory", vi / 1024, ri / 1024, vi / ri
    target["ping"] = 0.2; target["tools/list"] = 0.2; target["status(no-request)"] = 0.5; target["status(1-request)"] = 0.7
    for (i = 1; i <= n; i++) printf "%s median at most %.1fx the reference: %s\n", kind[i], target[kind[i]], (vm[i] <= target[kind[i]] * rm[i]) ? "met" : "missed"
    printf "idle memory under 10 MiB: %s\n", (vi < 10 * 1024) ? "met" : "missed"
  }' "$work/figures"
