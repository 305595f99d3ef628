#!/usr/bin/env bash
# Large answers: `vel platform projects list` (text and --json) against a
# local server answering N project records of realistic shape (about 1.3 KB
# each, bench/projects.py), beside `curl > /dev/null` (the transfer alone) and
# `curl | jq .` (a reader that parses and prints the whole answer), in one run
# with the programs interleaved: median wall time and peak resident memory.
# Several vel executables (say main's build and this one) are shown side by side.
#
#   bench/bulk.sh [vel ...]          (default: build/vel)
#   BULK_COUNTS="1000 10000 100000" BULK_ROUNDS=3 bench/bulk.sh ...
#
# Then, per count, the text list's time over that of `curl > /dev/null` of the
# same answer, taken pair by pair (each round runs them one after the other):
# minimum, median and maximum of the ratio.
#
# Targets: --json at most 0.25x the time of `curl | jq .` at 10k and 100k,
# peak memory at most 3x the answer's size, the text list at most 3x
# `curl > /dev/null` at 10k and 100k.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/bench/lib.sh"
if [ $# -eq 0 ]; then set -- "$root/build/vel"; fi
counts=${BULK_COUNTS:-1000 10000 100000}
rounds=${BULK_ROUNDS:-3}
cxx=${CXX:-c++}
for v in "$@"; do
  if [ ! -x "$v" ]; then
    echo "bulk: no executable at $v (build it first, e.g. cmake --build build)" >&2
    exit 2
  fi
done
for tool in curl jq python3 /usr/bin/time "$cxx"; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "bulk: $tool is not on PATH" >&2
    exit 2
  fi
done

work=$(mktemp -d "${TMPDIR:-/tmp}/vel-bulk-XXXXXX")
server_pid=
cleanup() {
  if [ -n "$server_pid" ]; then kill "$server_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
export HOME=$work XDG_CONFIG_HOME=$work/.config XDG_CACHE_HOME=$work/.cache
export VEL_CLI_DISABLE_AUTO_UPDATE=1 VEL_API_KEY=bench-key VEL_ORG_ID=org-bench
unset http_proxy HTTP_PROXY https_proxy HTTPS_PROXY all_proxy ALL_PROXY

"$cxx" -O2 -std=c++17 -pthread -o "$work/canned_server" "$root/bench/canned_server.cpp"

# "<seconds> <peak KiB> <wall microseconds>" of one run; its output goes to /dev/null.
measure() {
  local t0 t1
  t0=$(now_us)
  /usr/bin/time -f "%e %M" -o "$work/time" "$@" >/dev/null 2>"$work/stderr" || {
    echo "bulk: failed: $*" >&2
    cat "$work/stderr" >&2
    exit 1
  }
  t1=$(now_us)
  echo "$(cat "$work/time") $((t1 - t0))"
}

labels=()
commands=()
i=0
for v in "$@"; do
  i=$((i + 1))
  name="vel"
  [ $# -gt 1 ] && name="vel#$i"
  labels+=("$name list --json" "$name list")
  commands+=("$v platform projects list --json" "$v platform projects list")
done
labels+=("curl | jq ." "curl > /dev/null")

n=0
[ $# -gt 1 ] && for v in "$@"; do n=$((n + 1)); echo "vel#$n = $v"; done
printf "%-8s %-22s %10s %12s\n" "count" "" "time (s)" "peak (MiB)"
for count in $counts; do
  body=$work/projects-$count.json
  python3 "$root/bench/projects.py" "$count" "$body"
  size=$(stat -c %s "$body")
  coproc SERVER { exec "$work/canned_server" "/my/projects=$body"; }
  server_pid=$SERVER_PID
  read -r port <&"${SERVER[0]}"
  url="http://127.0.0.1:$port/my/projects"
  export VEL_BACKEND_URL="http://127.0.0.1:$port"
  all=("${commands[@]}" "curl -s $url | jq ." "curl -s $url")

  declare -A times=() mems=() walls=()
  for ((r = 0; r < rounds; r++)); do
    for k in "${!all[@]}"; do
      read -r t m w < <(measure sh -c "${all[$k]}")
      times[$k]+="$t "
      mems[$k]+="$m "
      walls[$k]+="$w "
    done
  done
  for k in "${!all[@]}"; do
    t=$(echo "${times[$k]}" | tr ' ' '\n' | grep . | sort -n | awk '{v[NR]=$1} END {print v[int((NR+1)/2)]}')
    m=$(echo "${mems[$k]}" | tr ' ' '\n' | grep . | sort -n | awk '{v[NR]=$1} END {print v[int((NR+1)/2)]}')
    printf "%-8s %-22s %10.2f %12.1f\n" "$count" "${labels[$k]}" "$t" "$(echo "$m" | awk '{print $1/1024}')"
  done
  printf "%-8s %-22s %10s %12.1f\n" "$count" "(answer size)" "" "$(echo "$size" | awk '{print $1/1048576}')"
  # The text lists are every second command; curl > /dev/null is the last.
  floor=$((${#all[@]} - 1))
  for ((k = 1; k < ${#commands[@]}; k += 2)); do
    paste -d' ' <(echo "${walls[$k]}" | tr ' ' '\n' | grep .) <(echo "${walls[$floor]}" | tr ' ' '\n' | grep .) |
      awk '{print $1 / $2}' | sort -n |
      awk -v c="$count" -v l="${labels[$k]}" '{v[NR] = $1}
        END {printf "%-8s %-22s ratio to curl > /dev/null: %.2f / %.2f / %.2f (min / median / max)\n", c, l, v[1], v[int((NR + 1) / 2)], v[NR]}'
  done
  unset times mems walls
  kill "$server_pid" 2>/dev/null || true
  wait "$server_pid" 2>/dev/null || true
  server_pid=
  rm -f "$body"
done
