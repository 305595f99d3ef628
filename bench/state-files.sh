#!/usr/bin/env bash
# The state files under load, with the counts of a long run: sign-ins killed
# with SIGKILL in a loop (no torn file, no temporary copy left after the next
# command), processes refreshing one expired token against a rotating identity
# provider (one refresh, all succeed), sign-ins while another process refreshes
# (no profile lost). The test command runs the same cases with small counts.
#
#   bench/state-files.sh [build folder] [scale]
#
# The build folder must hold the tool and the end-to-end tests (default: build-asan).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build-asan}
scale=${2:-50}

if [ ! -x "$build/vel" ] || [ ! -x "$build/tests/e2e/test_e2e" ]; then
  echo "state-files: no vel or tests/e2e/test_e2e in $build (build them first)" >&2
  exit 2
fi
if ! [[ "$scale" =~ ^[1-9][0-9]*$ ]]; then
  echo "state-files: scale must be a positive number, got '$scale'" >&2
  exit 2
fi
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1:halt_on_error=1}
VEL_BINARY="$build/vel" VEL_STRESS_SCALE="$scale" "$build/tests/e2e/test_e2e" --gtest_filter='StateFiles.*'
