#!/usr/bin/env bash
# Parallel rendering benchmark. The same one-shot image is rendered by one
# process and by one process per core (--one-shot --jobs N, pieces joined
# into one file), on the seahorse valley at 2560x1440 and beside the
# period-998 minibrot at 2.5e-15 at 1280x720; then the seahorse valley is
# rendered by Debian's fractalnow, a CPU renderer, on all cores, at the same
# view and size. Everything runs in one go, so the ratios compare like with
# like on a shared machine. It prints wall times, speed-ups, the cores each
# render kept busy (CPU time over wall time) and how busy the machine was
# before each run.
#
# Then scripts/farm.sh renders the seahorse valley as 16x16 tiles of
# 160x90 (the same 2560x1440), one image per job against its default of a
# few images per job.
#
#   bench/farm.sh [JOBS [VIEWS]]   JOBS: default one per core
#                                  VIEWS: seahorse,p998,fractalnow,farm
#                                  (default all)
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
"$top/scripts/install-deps.sh"
cmake -S "$top" -B "$top/build" -DVASTELORBIUM_WERROR=ON > /dev/null
cmake --build "$top/build" -j "$(nproc)" --target vastelorbium > /dev/null
program="$top/build/vastelorbium"
cores="$(nproc)"
jobs="${1:-$cores}"
views="${2:-seahorse,p998,fractalnow,farm}"

# fractalnow is wanted only here, for the comparison.
if [[ "$views" == *fractalnow* ]] && ! command -v fractalnow > /dev/null; then
  sudo=""
  if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
  $sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends fractalnow > /dev/null
fi

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# Cores kept busy by everything on the machine over one second.
busy_cores() {
  local a b
  read -r _ a1 a2 a3 a4 a5 a6 a7 _ < /proc/stat
  sleep 1
  read -r _ b1 b2 b3 b4 b5 b6 b7 _ < /proc/stat
  local total=$(( (b1+b2+b3+b4+b5+b6+b7) - (a1+a2+a3+a4+a5+a6+a7) ))
  local idle=$(( (b4+b5) - (a4+a5) ))
  awk -v t="$total" -v i="$idle" -v c="$cores" 'BEGIN { printf "%.1f", (t > 0 ? c * (t - i) / t : 0) }'
}

# Runs a command in a fresh directory; sets $wall (seconds), $used (the
# cores it kept busy: its and its children's CPU time over the wall time)
# and $output (what it printed on standard output).
timed() {
  local dir="$work/run$RANDOM"
  mkdir -p "$dir"
  local before after
  before="$(busy_cores)"
  local t0 t1 c0 c1
  c0="$(awk '{ print $14 + $15 + $16 + $17 }' /proc/$$/stat)"
  t0="$(date +%s.%N)"
  (cd "$dir" && "$@" > "$dir/out" 2> "$dir/err") || { echo "failed: $*" >&2; cat "$dir/err" >&2; exit 1; }
  t1="$(date +%s.%N)"
  c1="$(awk '{ print $14 + $15 + $16 + $17 }' /proc/$$/stat)"
  local hz; hz="$(getconf CLK_TCK)"
  wall="$(awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.2f", b - a }')"
  used="$(awk -v c="$((c1 - c0))" -v hz="$hz" -v w="$wall" 'BEGIN { printf "%.1f", (w > 0 ? c / hz / w : 0) }')"
  busy_before="$before"
  output="$(cat "$dir/out")"
  rm -rf "$dir"
}

display=("$top/scripts/with-display.sh")

printf '%s\n' "machine: $cores cores; jobs: $jobs"
printf '%-10s %-10s %10s %10s %9s %12s %12s\n' view size "1 job s" "$jobs jobs s" speed-up "cores 1/N" "busy before"

run_view() {
  local name="$1" size="$2"; shift 2
  timed "${display[@]}" "$program" --one-shot --size "$size" "$@"
  local w1="$wall" u1="$used" b1="$busy_before"
  one_job_result="$output"
  timed "${display[@]}" "$program" --one-shot --size "$size" --jobs "$jobs" "$@"
  local wn="$wall" un="$used" bn="$busy_before"
  printf '%-10s %-10s %10s %10s %8.2fx %12s %12s\n' "$name" "$size" "$w1" "$wn" \
    "$(awk -v a="$w1" -v b="$wn" 'BEGIN { print a / b }')" "$u1/$un" "$b1/$bn"
  farmed="$wn"
}

seahorse=(--view -0.7436447860 0.1318252536 0.00029)
if [[ "$views" == *seahorse* || "$views" == *fractalnow* ]]; then
  run_view seahorse 2560x1440 "${seahorse[@]}"
  seahorse_farmed="$farmed"
  seahorse_result="$one_job_result"
fi
if [[ "$views" == *p998* ]]; then
  run_view p998 1280x720 --view -0.743643887037158870778064543493642575047609962321255 \
    0.131825904205312292821097354874767265262988599679043 2.5e-15
fi

if [[ "$views" == *fractalnow* ]]; then
  # The same view: centre, spans of the 16:9 image, and as many iterations
  # as the deepest escape of our own render of it at the same size (the
  # result line's largest iteration count), so both go as deep.
  maxiter="$(printf '%s\n' "$seahorse_result" | awk -F, 'NR == 1 { printf "%d", $4 * 1.1 + 100 }')"
  cat > "$work/seahorse.config" <<CONFIG
c075
mandelbrot
-0.7436447860 0.1318252536 $(awk 'BEGIN { printf "%.10g %.10g", 2 * 0.00029 * 2560 / 1440, 2 * 0.00029 }')
1000 $maxiter
1
0x0
iterationcount
smooth
log
1 0
0 0xff 0.25 0xffffff 0.5 0xffff00 0.75 0xff0000 1 0xff
CONFIG
  timed fractalnow -c "$work/seahorse.config" -x 2560 -y 1440 -j "$cores" -o out.ppm
  printf '%s\n' "fractalnow -j $cores, seahorse 2560x1440, $maxiter iterations: $wall s (cores $used, busy before $busy_before)"
  printf '%s\n' "speed-up of the farmed render ($jobs jobs) over fractalnow: $(awk -v a="$wall" -v b="$seahorse_farmed" 'BEGIN { printf "%.2f", a / b }')x (above 1: faster)"
fi

if [[ "$views" == *farm* ]]; then
  # Without a display, as on a render machine: the farm starts its own
  # virtual X server.
  tiles=(--tile 16 --size 160x90 "${seahorse[@]}" --output tiles --no-join)
  timed env -u DISPLAY "$top/scripts/farm.sh" --program "$program" --jobs "$jobs" --per-job 1 "${tiles[@]}"
  w1="$wall" u1="$used"
  timed env -u DISPLAY "$top/scripts/farm.sh" --program "$program" --jobs "$jobs" "${tiles[@]}"
  printf '%s\n' "farm of 256 tiles, $jobs jobs: one image per job $w1 s (cores $u1), a few per job $wall s (cores $used): $(awk -v a="$w1" -v b="$wall" 'BEGIN { printf "%.2f", a / b }')x"
fi
