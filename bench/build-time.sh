#!/usr/bin/env bash
# CPU time (user+sys) of a clean sanitizer build of the whole tree, in the
# configuration of scripts/test (Debug, VEL_SANITIZE=ON, every target), its
# slowest files, and the same figures for a git revision built in the same run
# from a temporary worktree, with the ratio of the two.
#
#   bench/build-time.sh [--alone] [revision] [files]
#
# revision: any git revision, built the same way beside this tree so that both
# figures come from the same machine load (default 4b8369d, a fixed baseline so
# that runs on different days stay comparable); "none" builds this tree alone.
# files: how many of the slowest files to list
# (default 15). This tree is the working tree the script sits in, uncommitted
# changes included. The two builds run at the same time, each with
# CMAKE_BUILD_PARALLEL_LEVEL jobs (default: half the cores each, so neither
# waits for a core). CPU time barely depends on the job count, but it does on
# what else runs on the machine (a busy machine inflates both): compare ratios,
# and repeat when the figures look noisy. The trees differ in size, so the
# figures are also given per thousand lines of C++ (src/ and tests/).
#
# --alone: afterwards, on its own, every source file of this tree is compiled
# by itself (not in its batch; the same flags, no links) and the files above
# the limit are listed: the batches hide what one file costs. A file above the
# limit is compiled twice more and its lowest figure kept, since a neighbour on
# a shared machine can inflate one figure by half.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
alone=0
if [ "${1:-}" = --alone ]; then
  alone=1
  shift
fi
revision=${1:-4b8369d}
files=${2:-15}
limit=10   # seconds of CPU no single file may take

if ! [[ "$files" =~ ^[0-9]+$ ]]; then
  echo "build-time: files must be a number, got '$files'" >&2
  exit 2
fi
if [ ! -x /usr/bin/time ]; then
  echo "build-time: /usr/bin/time is missing (Debian package time)" >&2
  exit 2
fi
if [ "$revision" != none ] && ! git -C "$root" rev-parse -q --verify "$revision^{commit}" >/dev/null; then
  echo "build-time: unknown revision '$revision'" >&2
  exit 2
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/vel-build-time-XXXXXX")
worktree=
cleanup() {
  if [ -n "$worktree" ]; then git -C "$root" worktree remove --force "$worktree" >/dev/null 2>&1 || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

# Every compile and link runs under /usr/bin/time, one line per output file:
# user and system seconds, peak memory in KB, the output.
cat >"$work/launch" <<'EOF'
#!/bin/sh
log=$1
shift
out=
prev=
for a in "$@"; do
  [ "$prev" = "-o" ] && out=$a
  prev=$a
done
exec /usr/bin/time -a -o "$log" -f "%U %S %M $out" "$@"
EOF
chmod +x "$work/launch"

# build NAME SOURCE [cmake options]: clean configure and build in $work/NAME;
# leaves $work/NAME.total (user sys wall) and $work/NAME.files (cpu rss output).
# With VEL_UNITY=OFF among the options only the object files are built.
build() {
  local name=$1 src=$2 dir=$work/$1 log=$work/$1.log
  shift 2
  : >"$log"
  cmake -S "$src" -B "$dir" -G Ninja -DVEL_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug "$@" \
    "-DCMAKE_CXX_COMPILER_LAUNCHER=$work/launch;$log" \
    "-DCMAKE_CXX_LINKER_LAUNCHER=$work/launch;$log" >"$work/$name.configure" 2>&1 || {
    cat "$work/$name.configure" >&2
    echo "build-time: configuring $name failed" >&2
    exit 1
  }
  local targets=()
  if [[ " $* " == *" -DVEL_UNITY=OFF "* ]]; then
    mapfile -t targets < <(ninja -C "$dir" -t targets all | sed -n 's/^\(.*\.o\): CXX_COMPILER_.*/\1/p')
  fi
  echo "build-time: building $name ..." >&2
  if ! /usr/bin/time -o "$work/$name.total" -f "%U %S %e" \
    ninja -C "$dir" ${CMAKE_BUILD_PARALLEL_LEVEL:+-j "$CMAKE_BUILD_PARALLEL_LEVEL"} "${targets[@]}" >"$work/$name.out" 2>&1; then
    tail -n 40 "$work/$name.out" >&2
    echo "build-time: building $name failed" >&2
    exit 1
  fi
  awk -v dir="$dir/" '
    NF == 4 && $1 ~ /^[0-9.]+$/ {
      out = $4
      if (index(out, dir) == 1) out = substr(out, length(dir) + 1)
      full = out
      sub(/CMakeFiles\/[^\/]+\.dir\//, "", out)
      printf "%.2f %d %s %s\n", $1 + $2, $3 / 1024, out, full
    }' "$log" | sort -rn >"$work/$name.files"
}

# report NAME LABEL
report() {
  local name=$1 label=$2
  read -r user sys wall <"$work/$name.total"
  local count over
  count=$(wc -l <"$work/$name.files")
  over=$(awk -v l="$limit" '$1 > l' "$work/$name.files" | wc -l)
  printf '%s: %.1f CPU s (user %.1f, sys %.1f), %.0f s wall, %d compiles and links, %d above %d s\n' \
    "$label" "$(awk -v u="$user" -v s="$sys" 'BEGIN { print u + s }')" "$user" "$sys" "$wall" "$count" "$over" "$limit"
  awk '{ if ($3 !~ /\.o$/) k = "links"; else if ($3 ~ /^tests\//) k = "test compiles"; else k = "source compiles"
         t[k] += $1; n[k]++ }
       END { printf "  by kind:"; for (k in t) printf "  %s %.1f s (%d)", k, t[k], n[k]; printf "\n" }' "$work/$name.files"
  if [ "$files" -gt 0 ]; then
    echo "  slowest (CPU s, peak MB, output):"
    local cpu rss out full unity
    head -n "$files" "$work/$name.files" | while read -r cpu rss out full; do
      printf '  %7.2f %6d  %s\n' "$cpu" "$rss" "$out"
      # A batch of files compiled together: name its files.
      unity=$work/$name/${full%.o}
      if [[ "$out" == */Unity/unity_*.o && -f "$unity" ]]; then
        sed -n 's|^#include "\(.*\)"$|\1|p' "$unity" | xargs -r -n1 basename | tr '\n' ' ' |
          fold -s -w 86 | sed 's/^/                   /'
        echo
      fi
    done
  fi
}

cpu() { awk '{ printf "%.2f", $1 + $2 }' "$work/$1.total"; }

# report_alone: the files of this tree above the limit when compiled alone.
report_alone() {
  local count over cpu rss out full
  count=$(wc -l <"$work/alone.files")
  over=$(awk -v l="$limit" '$1 > l' "$work/alone.files" | wc -l)
  printf 'this tree, each file compiled alone: %.1f CPU s, %d compiles, %d above %d s\n' \
    "$(awk '{ t += $1 } END { print t }' "$work/alone.files")" "$count" "$over" "$limit"
  awk -v l="$limit" '$1 > l' "$work/alone.files" | while read -r cpu rss out full; do
    out=${out%.o}
    printf '  %7.2f %6d  %s\n' "$cpu" "$rss" "$out"
  done
}

# recheck_alone: the files above the limit compiled twice more, each figure
# kept at its lowest.
recheck_alone() {
  local cpu rss out full cmd i t
  awk -v l="$limit" '$1 > l' "$work/alone.files" >"$work/alone.over"
  [ -s "$work/alone.over" ] || return 0
  echo "build-time: compiling the $(wc -l <"$work/alone.over") files above $limit s twice more ..." >&2
  while read -r cpu rss out full; do
    # The recorded command without the timing launcher in front of it.
    cmd=$(ninja -C "$work/alone" -t commands "$full" | tail -n 1 | sed "s|^$work/launch $work/alone.log ||")
    for i in 1 2; do
      t=$(cd "$work/alone" && /usr/bin/time -f "%U %S" sh -c "$cmd" 2>&1 >/dev/null | tail -n 1 | awk '{ printf "%.2f", $1 + $2 }')
      cpu=$(awk -v a="$cpu" -v b="$t" 'BEGIN { print (b < a) ? b : a }')
    done
    echo "$cpu $rss $out $full"
  done <"$work/alone.over" >"$work/alone.rechecked"
  awk -v l="$limit" '$1 <= l' "$work/alone.files" | cat - "$work/alone.rechecked" | sort -rn >"$work/alone.new"
  mv "$work/alone.new" "$work/alone.files"
}

# lines TREE: lines of C++ in the tree's src/ and tests/.
lines() {
  find "$1/src" "$1/tests" -type f \( -name '*.cpp' -o -name '*.h' \) -exec cat {} + | wc -l
}

label=$(git -C "$root" describe --always --dirty 2>/dev/null || echo "this tree")
if [ -z "${CMAKE_BUILD_PARALLEL_LEVEL:-}" ]; then
  jobs=$(nproc)
  if [ "$revision" != none ] && [ "$jobs" -gt 1 ]; then jobs=$((jobs / 2)); fi
  export CMAKE_BUILD_PARALLEL_LEVEL=$jobs
fi
if [ "$revision" != none ]; then
  worktree=$work/src-base
  git -C "$root" worktree add --detach "$worktree" "$revision" >/dev/null 2>&1
  # Both builds at the same time, so whatever else loads the machine weighs
  # on both alike.
  build base "$worktree" &
  base_pid=$!
  build_status=0
  build this "$root" || build_status=$?
  wait "$base_pid" || build_status=$?
  [ "$build_status" -eq 0 ] || exit "$build_status"
else
  build this "$root"
fi
if [ "$alone" = 1 ]; then
  # Alone, so the two builds above do not weigh on its figures; every core.
  CMAKE_BUILD_PARALLEL_LEVEL=$(nproc) build alone "$root" -DVEL_UNITY=OFF
  recheck_alone
fi

echo "clean build, Debug with AddressSanitizer and UBSan, $CMAKE_BUILD_PARALLEL_LEVEL jobs, $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg)"
this_lines=$(lines "$root")
report this "this tree ($label, $this_lines lines)"
if [ "$revision" != none ]; then
  base_label=$(git -C "$root" rev-parse --short "$revision")
  base_lines=$(lines "$worktree")
  report base "revision $base_label ($base_lines lines)"
  awk -v a="$(cpu this)" -v b="$(cpu base)" -v la="$this_lines" -v lb="$base_lines" -v l="$base_label" \
    'BEGIN { printf "ratio this tree / %s: %.2f; per thousand lines %.1f / %.1f CPU s, ratio %.2f\n",
                    l, a / b, a / la * 1000, b / lb * 1000, (a / la) / (b / lb) }'
fi
if [ "$alone" = 1 ]; then report_alone; fi
