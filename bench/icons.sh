#!/usr/bin/env bash
# Icon seeding beside ImageMagick: median wall time of seeding one 1024 x 1024
# PNG into every icon (store 1024, per-locale 512, five launcher sizes, the iOS
# copies) and of one `convert` run doing the same seven Catmull-Rom resizes and
# writes, measured in the same run. Target: ours at most half of ImageMagick's.
#
#   bench/icons.sh [build-folder] [runs]
#
# Builds the small driver program (target icons_seed) in the given build
# folder (default: build, which should be an optimised build).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/bench/lib.sh"
build=${1:-$root/build}
runs=${2:-15}
target=0.5

if ! [[ "$runs" =~ ^[1-9][0-9]*$ ]]; then
  echo "icons: runs must be a positive number, got '$runs'" >&2
  exit 2
fi
if ! command -v convert >/dev/null 2>&1; then
  echo "icons: ImageMagick's convert is needed (scripts/setup installs it)" >&2
  exit 2
fi
if [ ! -f "$build/CMakeCache.txt" ]; then
  echo "icons: no build folder at $build (configure one first, e.g. cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release)" >&2
  exit 2
fi
cmake --build "$build" --target icons_seed >/dev/null
seed=$build/bench/icons_seed

work=$(mktemp -d "${TMPDIR:-/tmp}/vel-bench-icons-XXXXXX")
trap 'rm -rf "$work"' EXIT
icon=$work/icon.png
# An app icon: a gradient with rounded transparent corners, 8-bit RGBA.
convert -size 1024x1024 radial-gradient:'#ff8800'-'#2244cc' \
  \( -size 1024x1024 xc:none -fill white -draw 'roundrectangle 40,40 984,984 180,180' \) \
  -compose DstIn -composite -depth 8 "PNG32:$icon"

run_ours() {
  rm -rf "$work/repo"
  mkdir -p "$work/repo/ios/Runner/Assets.xcassets/AppIcon.appiconset"
  "$seed" "$work/repo" "$icon" >/dev/null
}

run_magick() {
  local out=$work/magick
  rm -rf "$out"
  mkdir -p "$out"
  local args=("$icon" -background none -gravity center -extent 1024x1024 -write mpr:p +delete)
  for size in 1024 512 48 72 96 144; do
    args+=(\( mpr:p -filter Catrom -resize "${size}x${size}!" -write "$out/$size.png" +delete \))
  done
  args+=(mpr:p -filter Catrom -resize '192x192!' "$out/192.png")
  convert "${args[@]}"
}

run_ours
run_magick
ours=()
magick=()
# Alternate the two so that load on a shared machine hits both alike.
for ((n = 0; n < runs; n++)); do
  t0=$(now_us)
  run_ours
  t1=$(now_us)
  run_magick
  t2=$(now_us)
  ours+=($((t1 - t0)))
  magick+=($((t2 - t1)))
done
ours_ms=$(printf '%s\n' "${ours[@]}" | median_ms)
magick_ms=$(printf '%s\n' "${magick[@]}" | median_ms)

echo "median wall time over $runs runs, 1024 x 1024 source:"
printf '  %-28s %8s ms\n' "vel icon seeding" "$ours_ms" "ImageMagick, same resizes" "$magick_ms"
awk -v o="$ours_ms" -v m="$magick_ms" -v t="$target" 'BEGIN {
  r = o / m
  printf "ratio vel / ImageMagick: %.2f (target <= %s: %s)\n", r, t, (r <= t) ? "met" : "missed"
}'
