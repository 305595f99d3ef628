#!/usr/bin/env bash
# Wall and CPU time of every test program of one build, and of the whole run.
#
#   bench/test-time.sh [-j N] [build folder] [ctest options]
#
# The build folder defaults to build-asan (build it first, as scripts/test
# does); ctest options (-R, -E, -L ...) choose the tests. Each test runs
# through its own ctest, N at a time (default CTEST_PARALLEL_LEVEL, else the
# number of cores): the wall time is ctest's own figure for the test, the CPU
# time (user + system) that of the ctest and all its children, read by
# /usr/bin/time, so a program's helpers (vel itself, git, node peers) count
# too. A program whose wall time is more than three times its CPU time is
# marked: it waits on something other than its own work. The figures depend on
# what else the machine runs: the load average is printed at the start and the
# end. For the Windows build, run it the way scripts/test-windows does (its
# Wine prefix and server); the Wine server's own CPU is not counted.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
jobs=${CTEST_PARALLEL_LEVEL:-$(nproc)}
case "${1:-}" in
  -j) jobs=${2:-}; shift; [ $# -gt 0 ] && shift ;;
  -j*) jobs=${1#-j}; shift ;;
esac
if ! [[ "$jobs" =~ ^[1-9][0-9]*$ ]]; then
  echo "test-time: -j takes a positive number, got '$jobs'" >&2
  exit 2
fi
build=${1:-$root/build-asan}
[ $# -gt 0 ] && shift
if [ ! -f "$build/CTestTestfile.cmake" ]; then
  echo "test-time: no CTest build at $build (configure and build it first)" >&2
  exit 2
fi
if [ ! -x /usr/bin/time ]; then
  echo "test-time: /usr/bin/time is missing (Debian package time)" >&2
  exit 2
fi
build=$(cd "$build" && pwd)
# As scripts/test runs them.
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1:halt_on_error=1:handle_sigill=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

work=$(mktemp -d "${TMPDIR:-/tmp}/vel-test-time-XXXXXX")
trap 'rm -rf "$work"' EXIT

ctest --test-dir "$build" -N "$@" | sed -n 's/^ *Test *#[0-9]*: *//p' >"$work/names"
count=$(wc -l <"$work/names")
if [ "$count" -eq 0 ]; then
  echo "test-time: ctest lists no test for these options" >&2
  exit 2
fi

# One test: its ctest under /usr/bin/time; leaves NAME.time (wall user sys of
# the ctest), NAME.log (its output) and NAME.rc.
cat >"$work/one" <<'EOF'
#!/usr/bin/env bash
work=$1 build=$2 name=$3
pattern=$(printf '%s' "$name" | sed 's/[][\.*^$+?(){}|]/\\&/g')
/usr/bin/time -o "$work/$name.time" -f "%e %U %S" \
  ctest --test-dir "$build" -R "^$pattern\$" --output-on-failure >"$work/$name.log" 2>&1
echo $? >"$work/$name.rc"
EOF
chmod +x "$work/one"

load() { cut -d' ' -f1-3 /proc/loadavg; }
echo "test-time: $build, $count tests, $jobs at a time, $(nproc) cores; load average at the start: $(load)"
started=$(date +%s.%N)
tr '\n' '\0' <"$work/names" | xargs -0 -P "$jobs" -I{} "$work/one" "$work" "$build" {}
ended=$(date +%s.%N)

failed=0
while IFS= read -r name; do
  rc=$(cat "$work/$name.rc" 2>/dev/null || echo 1)
  read -r whole user sys <"$work/$name.time" || { whole=0 user=0 sys=0; }
  # ctest's own figure for the test: "Test #1: name ....   Passed    0.52 sec".
  wall=$(sed -n 's/.* \([0-9][0-9.]*\) sec$/\1/p' "$work/$name.log" | head -1)
  [ -n "$wall" ] || wall=$whole
  status=passed
  if [ "$rc" != 0 ]; then
    status=FAILED
    failed=$((failed + 1))
  fi
  echo "$name $wall $user $sys $status"
done <"$work/names" | sort -k2,2 -g -r >"$work/table"

awk -v started="$started" -v ended="$ended" '
  BEGIN { printf "%-28s %9s %9s %9s\n", "test", "wall s", "CPU s", "wall/CPU" }
  {
    cpu = $3 + $4
    ratio = cpu > 0 ? $2 / cpu : 0
    mark = (cpu > 0 && $2 > 3 * cpu) ? "  > 3" : ""
    if ($5 != "passed") mark = mark "  " $5
    printf "%-28s %9.2f %9.2f %9.1f%s\n", $1, $2, cpu, ratio, mark
    walls += $2; cpus += cpu
  }
  END {
    whole = ended - started
    printf "whole run: %.1f s wall, %.1f s CPU (user+system); the tests'"'"' wall times add up to %.1f s\n", whole, cpus, walls
  }' "$work/table"
echo "test-time: load average at the end: $(load)"
if [ "$failed" -gt 0 ]; then
  echo "test-time: $failed tests failed; their output:" >&2
  while read -r name _ _ _ status; do
    [ "$status" = passed ] || cat "$work/$name.log" >&2
  done <"$work/table"
  exit 1
fi
