#!/usr/bin/env bash
# `vel devices list` with 4 and 16 connected Android devices against the two
# listings it cannot do without (`adb devices` and `emulator -list-avds`),
# interleaved round by round. adb and the emulator are the test stand-ins;
# every `adb shell` answer waits as a device's shell does (DEVICES_SHELL_MS,
# default 40 ms). The ratio vel / listings is printed per round as
# min / median / max; with the devices asked side by side it stays the same
# whatever their number (target: independent of the device count). A third
# run makes vel's own adb calls from the shell, side by side as vel makes
# them (per device its three queries in turn); vel / those calls is the
# time vel adds to the adb calls' own, which must not grow with the count.
#
#   bench/devices.sh [path/to/vel] [rounds]
#   DEVICES_COUNTS="4 16" DEVICES_SHELL_MS=40 bench/devices.sh ...
#
# Builds nothing: point it at an optimised build (default: build/vel).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/bench/lib.sh"
vel=$(realpath "${1:-$root/build/vel}")
rounds=${2:-15}
counts=${DEVICES_COUNTS:-4 16}
shell_ms=${DEVICES_SHELL_MS:-40}

if [ ! -x "$vel" ]; then
  echo "devices: no executable at $vel (build it first, e.g. cmake --build build)" >&2
  exit 2
fi
if ! [[ "$rounds" =~ ^[1-9][0-9]*$ ]]; then
  echo "devices: rounds must be a positive number, got '$rounds'" >&2
  exit 2
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/vel-bench-devices-XXXXXX")
trap 'rm -rf "$work"' EXIT
export HOME=$work/home XDG_CONFIG_HOME=$work/home/.config XDG_CACHE_HOME=$work/home/.cache
export VEL_CLI_DISABLE_AUTO_UPDATE=1
unset ANDROID_HOME ANDROID_SDK_ROOT
mkdir -p "$HOME" "$work/bin"
# adb: the stand-in behind a shell that takes a device's time to answer.
cat >"$work/bin/adb" <<EOF
#!/usr/bin/env bash
case " \$* " in *" shell "*) sleep $(awk -v m="$shell_ms" 'BEGIN { printf "%.3f", m / 1000 }') ;; esac
exec "$root/tests/standins/adb" "\$@"
EOF
chmod +x "$work/bin/adb"
ln -s "$root/tests/standins/emulator" "$work/bin/emulator"
export PATH=$work/bin:$PATH

ratio_stats() {
  sort -n | awk '{ v[NR] = $1 } END {
    m = (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
    printf "%.2f / %.2f / %.2f", v[1], m, v[NR] }'
}

echo "adb shell answers after $shell_ms ms; $rounds interleaved rounds; wall time medians and the ratio per round (min / median / max):"
for count in $counts; do
  export VEL_STANDIN_SCENARIO=$work/scenario-$count
  mkdir -p "$VEL_STANDIN_SCENARIO/adb/devices" "$VEL_STANDIN_SCENARIO/emulator"
  for ((d = 0; d < count; d++)); do
    serial=R5CT$(printf '%04d' "$d")
    echo device >"$VEL_STANDIN_SCENARIO/adb/devices/$serial"
    mkdir -p "$VEL_STANDIN_SCENARIO/adb/props/$serial"
    printf 'Pixel %d' "$d" >"$VEL_STANDIN_SCENARIO/adb/props/$serial/ro.product.model"
    printf '14' >"$VEL_STANDIN_SCENARIO/adb/props/$serial/ro.build.version.release"
    printf '34' >"$VEL_STANDIN_SCENARIO/adb/props/$serial/ro.build.version.sdk"
  done
  printf 'Pixel_8\nPixel_Tablet\n' >"$VEL_STANDIN_SCENARIO/emulator/avds"
  listed=$("$vel" devices list --platform android | grep -c 'Pixel [0-9]' || true)
  if [ "$listed" != "$count" ]; then
    echo "devices: vel listed $listed of $count devices" >&2
    exit 1
  fi
  serials=("$VEL_STANDIN_SCENARIO"/adb/devices/*)
  serials=("${serials[@]##*/}")
  vel_samples=() base_samples=() calls_samples=() ratios=() own_ratios=()
  for ((r = 0; r < rounds + 2; r++)); do
    t0=$(now_us)
    "$vel" devices list >/dev/null 2>&1
    t1=$(now_us)
    adb devices >/dev/null 2>&1
    emulator -list-avds >/dev/null 2>&1
    t2=$(now_us)
    emulator -list-avds >/dev/null 2>&1 &
    adb devices >/dev/null 2>&1
    for serial in "${serials[@]}"; do
      (for prop in ro.product.model ro.build.version.release ro.build.version.sdk; do
        adb -s "$serial" shell getprop "$prop" >/dev/null 2>&1
      done) &
    done
    wait
    t3=$(now_us)
    ((r < 2)) && continue  # warm-up
    vel_samples+=($((t1 - t0)))
    base_samples+=($((t2 - t1)))
    calls_samples+=($((t3 - t2)))
    ratios+=("$(awk -v a=$((t1 - t0)) -v b=$((t2 - t1)) 'BEGIN { printf "%.4f", a / b }')")
    own_ratios+=("$(awk -v a=$((t1 - t0)) -v b=$((t3 - t2)) 'BEGIN { printf "%.4f", a / b }')")
  done
  printf '  %2d devices: vel devices list %8s ms, adb devices + emulator -list-avds %8s ms, ratio %s\n' \
    "$count" "$(printf '%s\n' "${vel_samples[@]}" | median_ms)" "$(printf '%s\n' "${base_samples[@]}" | median_ms)" \
    "$(printf '%s\n' "${ratios[@]}" | ratio_stats)"
  printf '  %2d devices: vel against its own adb calls run side by side from the shell (%s ms), ratio %s\n' \
    "$count" "$(printf '%s\n' "${calls_samples[@]}" | median_ms)" "$(printf '%s\n' "${own_ratios[@]}" | ratio_stats)"
  : >"$VEL_STANDIN_SCENARIO/calls.log"
done
