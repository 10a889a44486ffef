#!/usr/bin/env bash
# Compares whole renders of this checkout against an earlier commit in one
# run: builds both release programs, then times one-shot renders of the
# benchmark views with farm-bench, the two programs in turn, and prints the
# medians and their ratio (this checkout over the earlier one). The set
# "large" times instead one-process renders of 2560x1440 (or 2560x1440
# samples), whose start, end and exit are dominated by costs that grow with
# the image: storage the driver zero-fills and frees, the read-back, the
# file written and synced.
# Usage: bench/compare.sh COMMIT [RUNS [SET]]   e.g. bench/compare.sh HEAD~5 3 large
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
base_commit="${1:?usage: bench/compare.sh COMMIT [RUNS [SET]]}"
runs="${2:-3}"
set_name="${3:-views}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
"$top/scripts/install-deps.sh"
cmake -S "$top" -B "$top/build" > /dev/null
cmake --build "$top/build" -j "$(nproc)" --target vastelorbium > /dev/null
git -C "$top" archive "$base_commit" | tar -x -C "$work" --one-top-level=base
cmake -S "$work/base" -B "$work/base/build" > /dev/null
cmake --build "$work/base/build" -j "$(nproc)" --target vastelorbium > /dev/null
p998=(-0.743643887037158870778064543493642575047609962321255 0.131825904205312292821097354874767265262988599679043)
p8007=(-0.74364388703715870475219150611477977821525620794818128981688390241
       0.13182590420531197049313205638514067897295227932891896620912767634)
p64056=(-0.7436438870371587047521915061147725244173267558828949406462975050176667
        0.1318259042053119704931320563851324385132268647603192110657005051434896)
views=(
  "default|1280x720|-0.75 0 2"
  "seahorse|1280x720|-0.7436447860 0.1318252536 0.00029"
  "p998|320x180|${p998[*]} 2.5e-15"
  "p8007|320x180|${p8007[*]} 4e-32"
  "p998-inside|64x36|${p998[*]} 1e-17"
  "p64056|160x90|${p64056[*]} 2e-50"
)
seahorse="-0.7436447860 0.1318252536 0.00029"
large=(
  "seahorse|2560x1440|$seahorse|"
  "seahorse-no-de|2560x1440|$seahorse|--no-de"
  "seahorse-ss2|1280x720|$seahorse|--supersample 2"
  "default|2560x1440|-0.75 0 2|"
)
case "$set_name" in
  views) ;;
  large) views=("${large[@]}") ;;
  *) echo "compare.sh: SET is views or large" >&2; exit 2 ;;
esac
cd "$work"
for v in "${views[@]}"; do
  IFS='|' read -r name size view extra <<< "$v"
  # A render that does not end is cut off by the budget; its time then
  # says "at least".
  args="--one-shot --timeout 600 --size $size --view $view $extra"
  echo "== $name ($size)"
  "$top/scripts/with-display.sh" farm-bench -n "$runs" --timeout 3600 \
    --vs "$work/base/build/vastelorbium $args" -- "$top/build/vastelorbium" $args |
    grep -E "^(A|B) wall|^(A|B) peak|^A/B wall"
done
