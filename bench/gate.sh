#!/usr/bin/env bash
# The pre-commit gate over a large repository next to the git listings it
# runs: 10,000 tracked files, 1,000 of them staged (no secret files). Each
# round times `vel git pre-commit check`, then the two listings alone
# (staged changes, tracked names); the ratio is the gate's median over the sum
# of the listings' medians (target <= 1.3).
#
#   bench/gate.sh [path/to/vel] [runs]
#
# Builds nothing: point it at an optimised build (default: build/vel).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/bench/lib.sh"
vel=$(realpath "${1:-$root/build/vel}")
runs=${2:-30}
target=1.3
tracked=10000
staged=1000

if [ ! -x "$vel" ]; then
  echo "gate: no executable at $vel (build it first, e.g. cmake --build build)" >&2
  exit 2
fi
if ! [[ "$runs" =~ ^[1-9][0-9]*$ ]]; then
  echo "gate: runs must be a positive number, got '$runs'" >&2
  exit 2
fi

# A throw-away user and repository; git kept from the machine's settings.
work=$(mktemp -d "${TMPDIR:-/tmp}/vel-bench-gate-XXXXXX")
trap 'rm -rf "$work"' EXIT
export HOME=$work/home XDG_CONFIG_HOME=$work/home/.config XDG_CACHE_HOME=$work/home/.cache
export VEL_CLI_DISABLE_AUTO_UPDATE=1 GIT_CONFIG_NOSYSTEM=1 GIT_CEILING_DIRECTORIES=$work
mkdir -p "$HOME"
repo=$work/repo
mkdir -p "$repo/.velmora"
cd "$repo"
git init -q -b main .
git config user.email bench@example.test
git config user.name Bench
echo '{"version": 1, "repoId": "web", "category": "apps", "techStack": "nextjs"}' >.velmora/run-local.json
# 100 folders of 100 files; every tenth folder an npm package with its lock
# file, the first one short of one more file for run-local.json.
for ((d = 0; d < 100; d++)); do
  mkdir -p "src/d$d"
  n=100
  if ((d % 10 == 0)); then echo '{}' >"src/d$d/package.json"; echo '{}' >"src/d$d/package-lock.json"; n=98; fi
  if ((d == 0)); then n=97; fi
  for ((f = 0; f < n; f++)); do echo "$d $f" >"src/d$d/f$f.ts"; done
done
git add -A
git commit -q -m base
count=$(git ls-files | wc -l)
# Staged: the first ten files of every folder changed.
for ((d = 0; d < 100; d++)); do
  for ((f = 0; f < staged / 100; f++)); do echo changed >>"src/d$d/f$f.ts"; done
done
git add -A
nstaged=$(git diff --cached --name-only | wc -l)

out=$("$vel" git pre-commit check 2>&1) || { echo "gate: the gate refused the commit: $out" >&2; exit 1; }

labels=("vel git pre-commit check" "git diff --cached (staged changes)" "git ls-files")
commands=("$vel git pre-commit check" "git diff --cached --raw -z -M" "git ls-files -z")
declare -A samples
for i in "${!labels[@]}"; do
  read -r -a argv <<<"${commands[$i]}"
  for _ in 1 2 3; do "${argv[@]}" >/dev/null 2>&1; done
done
for ((n = 0; n < runs; n++)); do
  for i in "${!labels[@]}"; do
    read -r -a argv <<<"${commands[$i]}"
    t0=$(now_us)
    "${argv[@]}" >/dev/null 2>&1
    t1=$(now_us)
    samples[$i]+="$((t1 - t0)) "
  done
done

declare -A median
for i in "${!labels[@]}"; do
  median[$i]=$(printf '%s\n' ${samples[$i]} | median_ms)
done
echo "repository: $count tracked files (tracked target $tracked), $nstaged staged; median wall time over $runs rounds:"
for i in "${!labels[@]}"; do
  printf '  %-34s %8s ms\n' "${labels[$i]}" "${median[$i]}"
done
awk -v g="${median[0]}" -v a="${median[1]}" -v b="${median[2]}" -v t="$target" 'BEGIN {
  s = a + b
  printf "  %-34s %8.3f ms\n", "the two listings together", s
  if (s <= 0) { print "ratio: n/a (listing time is zero)"; exit }
  r = g / s
  printf "ratio gate / listings: %.2f (target <= %s: %s)\n", r, t, (r <= t) ? "met" : "missed"
}'
