#!/usr/bin/env bash
# The bilinear approximation on and off, one after the other in one run,
# on the long-period view at 2e-50 and the views at 1e-500 and 1e-1000:
# wall time, iterations skipped by the series and by merged steps, stepped
# one by one, references used and the host's share of the time.
# Usage: bench/bla.sh [WIDTH HEIGHT] (default 640 360; the view at 2e-50
# takes about half an hour there without BLA on a software renderer, so
# 160 90 is the quick look).
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
width="${1:-640}"
height="${2:-360}"
"$top/scripts/install-deps.sh"
cmake -S "$top" -B "$top/build" -DVASTELORBIUM_WERROR=ON > /dev/null
cmake --build "$top/build" -j "$(nproc)" --target bench_render > /dev/null
"$top/scripts/with-display.sh" "$top/build/bench/bench_render" "$width" "$height" \
  p64056 i-1e-500 i-1e-1000
