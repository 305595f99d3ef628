#!/usr/bin/env bash
# Start-up time of the tool next to git's: median wall time of a few cheap
# invocations and the ratio `vel --version` / `git --version` (target <= 1.2).
#
#   bench/startup.sh [path/to/vel] [runs]
#
# Builds nothing: point it at an optimised build (default: build/vel).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/bench/lib.sh"
vel=${1:-$root/build/vel}
runs=${2:-50}
target=1.2

if [ ! -x "$vel" ]; then
  echo "startup: no executable at $vel (build it first, e.g. cmake --build build)" >&2
  exit 2
fi
if ! [[ "$runs" =~ ^[1-9][0-9]*$ ]]; then
  echo "startup: runs must be a positive number, got '$runs'" >&2
  exit 2
fi

# A throw-away user, so no state files or update check of the real one take part.
home=$(mktemp -d "${TMPDIR:-/tmp}/vel-bench-XXXXXX")
trap 'rm -rf "$home"' EXIT
export HOME=$home XDG_CONFIG_HOME=$home/.config XDG_CACHE_HOME=$home/.cache
export VEL_CLI_DISABLE_AUTO_UPDATE=1

labels=("vel --version" "vel --help" "vel completion bash" "git --version")
commands=("$vel --version" "$vel --help" "$vel completion bash" "git --version")
declare -A median_ms

if command -v hyperfine >/dev/null 2>&1; then
  csv="$home/result.csv"
  for i in "${!labels[@]}"; do
    hyperfine --shell=none --warmup 3 --runs "$runs" --export-csv "$csv" --style none "${commands[$i]}" >/dev/null
    # columns: command,mean,stddev,median,user,system,min,max (seconds)
    median_ms[${labels[$i]}]=$(awk -F, 'NR == 2 { printf "%.3f", $4 * 1000 }' "$csv")
  done
else
  for i in "${!labels[@]}"; do
    read -r -a argv <<<"${commands[$i]}"
    for _ in 1 2 3; do "${argv[@]}" >/dev/null 2>&1 || true; done
    samples=()
    for ((n = 0; n < runs; n++)); do
      t0=$(now_us)
      "${argv[@]}" >/dev/null 2>&1 || true
      t1=$(now_us)
      samples+=($((t1 - t0)))
    done
    median_ms[${labels[$i]}]=$(printf '%s\n' "${samples[@]}" | median_ms)
  done
fi

echo "median wall time over $runs runs ($(command -v hyperfine >/dev/null 2>&1 && echo hyperfine || echo shell loop)):"
for label in "${labels[@]}"; do
  printf '  %-22s %8s ms\n' "$label" "${median_ms[$label]}"
done
awk -v v="${median_ms[vel --version]}" -v g="${median_ms[git --version]}" -v t="$target" 'BEGIN {
  if (g <= 0) { print "ratio vel --version / git --version: n/a (git time is zero)"; exit }
  r = v / g
  printf "ratio vel --version / git --version: %.2f (target <= %s: %s)\n", r, t, (r <= t) ? "met" : "missed"
}'
