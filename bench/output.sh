#!/usr/bin/env bash
# What the kept images cost, as ratios measured in one run with farm-bench
# (each pair run in turn, so the machine's drift cancels):
#   - a PNG against a PPM of the same one-shot render (time and file size);
#   - --supersample 2 against the same number of samples rendered plainly at
#     twice the size (the cost of colouring the samples and averaging them);
#   - --supersample 2 against no supersampling at the same output size.
# Optional arguments: WIDTH HEIGHT (default 1280 720). Needs farm-bench.
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
width="${1:-1280}"
height="${2:-720}"
"$top/scripts/install-deps.sh"
cmake -S "$top" -B "$top/build" -DVASTELORBIUM_WERROR=ON > /dev/null
cmake --build "$top/build" -j "$(nproc)" --target vastelorbium
command -v farm-bench > /dev/null || { echo "bench/output.sh: farm-bench is not on PATH" >&2; exit 1; }
program="$top/build/vastelorbium"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
view=(--view -0.7436447860 0.1318252536 0.00029)
run() { echo "$top/scripts/with-display.sh $program --one-shot --verbose warn ${view[*]} $*"; }
cd "$work"

echo "== PNG against PPM, ${width}x${height}"
# shellcheck disable=SC2046
farm-bench -n 5 --timeout 600 --vs "$(run --size "${width}x${height}" --format ppm)" -- \
  $(run --size "${width}x${height}" --format png)
rm -f ./*.png ./*.ppm
$(run --size "${width}x${height}" --format png) > /dev/null
$(run --size "${width}x${height}" --format ppm) > /dev/null
png=$(stat -c %s ./*.png)
ppm=$(stat -c %s ./*.ppm)
echo "file size: PNG $png bytes, PPM $ppm bytes, PNG/PPM = $(awk -v a="$png" -v b="$ppm" 'BEGIN { printf "%.3f", a / b }')"
rm -f ./*.png ./*.ppm

half="$((width / 2))x$((height / 2))"
echo "== --supersample 2 at $half against the plain render at ${width}x${height}"
# shellcheck disable=SC2046
farm-bench -n 5 --timeout 600 --vs "$(run --size "${width}x${height}" --weight 1)" -- \
  $(run --size "$half" --supersample 2)
rm -f ./*.ppm

echo "== --supersample 2 against none, both at $half"
# shellcheck disable=SC2046
farm-bench -n 5 --timeout 600 --vs "$(run --size "$half")" -- $(run --size "$half" --supersample 2)
