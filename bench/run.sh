#!/usr/bin/env bash
# Builds the release program and runs the benchmarks: one command, prints a
# table per view (wall time, iterations, iterations per second for the whole
# render and for the step draws alone, and the share of time in the step).
# Optional arguments: WIDTH HEIGHT (default 1280 720).
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
"$top/scripts/install-deps.sh"
cmake -S "$top" -B "$top/build" -DVASTELORBIUM_WERROR=ON > /dev/null
cmake --build "$top/build" -j "$(nproc)" --target bench_render bench_range bench_parse bench_step bench_atom
"$top/scripts/with-display.sh" "$top/build/bench/bench_render" "$@"
# The cost of the extended-range step representations against plain doubles.
"$top/scripts/with-display.sh" "$top/build/bench/bench_range"
# Parameter-file parsing on large hostile inputs: the 4 MB / 1 MB time
# ratio is about 4 when the parsers stay linear.
"$top/build/bench/bench_parse"
# The step draws alone: the perturbed step's rate per iteration against the
# double-precision step's.
"$top/scripts/with-display.sh" "$top/build/bench/bench_step"
# The period and nucleus search that places a deep render's first
# reference, alone: its time, its inner iterations and a digest of the
# nucleus it finds.
"$top/build/bench/bench_atom" "$@"
