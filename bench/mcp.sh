#!/usr/bin/env bash
# The tool server's costs next to a reference server on the official SDK
# (bench/mcp-reference-server.mjs on node, listing the same tools): median and
# 95th-percentile round trip of `ping` and of `tools/list` over the stdio
# pipe, and the resident memory of the idle server after the handshake.
# Targets: vel's median latencies at most a fifth of the reference's, idle
# memory under 10 MiB.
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

# The driver: spawns the server, does the handshake, waits a second, reads the
# resident memory, then times sequential requests. Prints
# "<ping median> <ping p95> <list median> <list p95> <idle KiB> <tools>" (µs).
cat >"$work/driver.cpp" <<'CPP'
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {
int toServer = -1, fromServer = -1;
std::string pending;

std::string roundTrip(const std::string& line) {
  for (std::size_t done = 0; done < line.size();) {
    ssize_t n = ::write(toServer, line.data() + done, line.size() - done);
    if (n <= 0) { std::perror("driver: write"); std::exit(1); }
    done += static_cast<std::size_t>(n);
  }
  char buf[1 << 16];
  for (;;) {
    std::size_t nl = pending.find('\n');
    if (nl != std::string::npos) {
      std::string answer = pending.substr(0, nl);
      pending.erase(0, nl + 1);
      return answer;
    }
    ssize_t n = ::read(fromServer, buf, sizeof buf);
    if (n <= 0) { std::fprintf(stderr, "driver: the server closed its output\n"); std::exit(1); }
    pending.append(buf, static_cast<std::size_t>(n));
  }
}

std::string request(int id, const char* method) {
  return std::string(R"({"jsonrpc":"2.0","id":)") + std::to_string(id) + R"(,"method":")" + method + "\"}\n";
}

struct Figures { double median, p95; };

Figures timed(const char* method, int warmup, int count, int& id) {
  std::vector<double> us;
  us.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < warmup + count; ++i) {
    std::string line = request(++id, method);
    auto t0 = std::chrono::steady_clock::now();
    std::string answer = roundTrip(line);
    auto t1 = std::chrono::steady_clock::now();
    if (answer.find("\"result\"") == std::string::npos) {
      std::fprintf(stderr, "driver: %s failed: %s\n", method, answer.c_str());
      std::exit(1);
    }
    if (i >= warmup) us.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
  }
  std::sort(us.begin(), us.end());
  return {us[us.size() / 2], us[us.size() * 95 / 100]};
}

long rssKiB(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmRSS:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  }
  return -1;
}
}  // namespace

// driver <requests> <tools.json to write or "-"> <server argv...>
int main(int argc, char** argv) {
  if (argc < 4) return 2;
  int count = std::atoi(argv[1]);
  int warmup = std::min(500, count);
  int in[2], out[2];
  if (::pipe(in) != 0 || ::pipe(out) != 0) return 1;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, in[0], 0);
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  posix_spawn_file_actions_addclose(&fa, in[1]);
  posix_spawn_file_actions_addclose(&fa, out[0]);
  pid_t pid = -1;
  if (posix_spawn(&pid, argv[3], &fa, nullptr, argv + 3, environ) != 0) { std::perror("driver: spawn"); return 1; }
  ::close(in[0]);
  ::close(out[1]);
  toServer = in[1];
  fromServer = out[0];

  int id = 0;
  std::string init = roundTrip(
      R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2025-06-18","capabilities":{},"clientInfo":{"name":"bench","version":"1"}}})"
      "\n");
  if (init.find("\"result\"") == std::string::npos) { std::fprintf(stderr, "driver: initialize: %s\n", init.c_str()); return 1; }
  const std::string initialized = R"({"jsonrpc":"2.0","method":"notifications/initialized"})" "\n";
  if (::write(toServer, initialized.data(), initialized.size()) < 0) return 1;
  std::this_thread::sleep_for(std::chrono::seconds(1));
  long idle = rssKiB(pid);

  Figures ping = timed("ping", warmup, count, id);
  Figures list = timed("tools/list", warmup, count, id);
  std::string tools = roundTrip(request(++id, "tools/list"));
  std::size_t n = 0;
  for (std::size_t at = tools.find("\"inputSchema\""); at != std::string::npos; at = tools.find("\"inputSchema\"", at + 1)) ++n;
  if (std::string(argv[2]) != "-") {
    std::size_t start = tools.find("\"result\":") + 9;
    std::ofstream(argv[2]) << tools.substr(start, tools.rfind('}') - start);  // the result object
  }
  ::close(toServer);
  int status = 0;
  ::waitpid(pid, &status, 0);
  std::printf("%.1f %.1f %.1f %.1f %ld %zu\n", ping.median, ping.p95, list.median, list.p95, idle, n);
  return 0;
}
CPP
"$cxx" -O2 -std=c++17 -o "$work/driver" "$work/driver.cpp"

read -r v_pm v_p95 v_lm v_l95 v_idle v_tools < <("$work/driver" "$requests" "$work/tools.json" "$vel" mcp serve)
read -r r_pm r_p95 r_lm r_l95 r_idle r_tools < <("$work/driver" "$requests" - "$(command -v node)" \
  "$root/bench/mcp-reference-server.mjs" "$work/tools.json")

echo "$requests sequential requests each, after a warm-up; both servers list the same $v_tools tools ($r_tools in the reference):"
awk -v v="$v_pm $v_p95 $v_lm $v_l95 $v_idle" -v r="$r_pm $r_p95 $r_lm $r_l95 $r_idle" 'BEGIN {
  split(v, a, " "); split(r, b, " ")
  split("ping median|ping p95|tools/list median|tools/list p95", label, "|")
  printf "  %-22s %12s %12s %8s\n", "", "vel", "reference", "ratio"
  for (i = 1; i <= 4; i++) printf "  %-22s %9.1f µs %9.1f µs %8.3f\n", label[i], a[i], b[i], a[i] / b[i]
  printf "  %-22s %8.2f MiB %8.2f MiB %8.3f\n", "idle resident memory", a[5] / 1024, b[5] / 1024, a[5] / b[5]
  met = (a[1] * 5 <= b[1] && a[3] * 5 <= b[3]) ? "met" : "missed"
  printf "median latency at most 1/5 of the reference: %s\n", met
  printf "idle memory under 10 MiB: %s\n", (a[5] < 10 * 1024) ? "met" : "missed"
}'
