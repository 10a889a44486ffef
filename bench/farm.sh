#!/usr/bin/env bash
# Parallel rendering benchmark. The same one-shot image is rendered by one
# process and by one process per core (--one-shot --jobs N, pieces joined
# into one file), on the seahorse valley at 2560x1440 and beside the
# period-998 minibrot at 2.5e-15 at 1280x720; and the seahorse valley is
# rendered by Debian's fractalnow, a CPU renderer, on all cores, at the same
# view and size. The runs of a view (fractalnow's with the seahorse valley's)
# take turns, round after round, and the medians are printed, so that the ratios compare like with like on a shared
# machine whose load drifts. It prints wall times, CPU times, speed-ups, the
# cores each render kept busy (CPU time over wall time) and how busy the
# machine was before the first round.
#
# A render that keeps C cores busy in one process can be at most N / C times
# faster in N jobs on N cores, whatever the jobs cost: the line "bound"
# gives that figure for every view.
#
# With --against PROGRAM, every render is also made by PROGRAM (an older
# build, say) in the same rounds, and the ratios of the two are printed.
#
# Then scripts/farm.sh renders the seahorse valley as 16x16 tiles of
# 160x90 (the same 2560x1440), one image per job against its default of a
# few images per job.
#
#   bench/farm.sh [--runs R] [--against PROGRAM] [JOBS [VIEWS]]
#       JOBS: default one per core
#       VIEWS: seahorse,p998,fractalnow,farm (default all)
#       R: rounds of each view (default 3; p998 runs once, its one-process
#          render takes minutes)
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
runs=3
against=""
while [ $# -gt 0 ]; do
  case "$1" in
    --runs) [[ "${2:-}" =~ ^[1-9][0-9]*$ ]] || { echo "farm.sh: --runs: a positive number expected" >&2; exit 2; }
            runs="$2"; shift 2 ;;
    --against) [ -x "${2:-}" ] || { echo "farm.sh: --against: an executable program expected" >&2; exit 2; }
               against="$(cd "$(dirname "$2")" && pwd)/$(basename "$2")"; shift 2 ;;
    *) break ;;
  esac
done
"$top/scripts/install-deps.sh"
# One display for the whole run, started here when there is none: a virtual
# X server started for every render would be timed with it.
if [ -z "${DISPLAY:-}" ]; then
  exec "$top/scripts/with-display.sh" "$0" ${against:+--against "$against"} --runs "$runs" "$@"
fi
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
  local a1 a2 a3 a4 a5 a6 a7 b1 b2 b3 b4 b5 b6 b7
  read -r _ a1 a2 a3 a4 a5 a6 a7 _ < /proc/stat
  sleep 1
  read -r _ b1 b2 b3 b4 b5 b6 b7 _ < /proc/stat
  local total=$(( (b1+b2+b3+b4+b5+b6+b7) - (a1+a2+a3+a4+a5+a6+a7) ))
  local idle=$(( (b4+b5) - (a4+a5) ))
  awk -v t="$total" -v i="$idle" -v c="$cores" 'BEGIN { printf "%.1f", (t > 0 ? c * (t - i) / t : 0) }'
}

# Runs a command in a fresh directory; appends its wall and CPU seconds
# (its own and its children's) to the lists named $1 and $2, and keeps what
# it printed on standard output in $output.
timed() {
  local walls="$1" cpus="$2"; shift 2
  local dir="$work/run$RANDOM"
  mkdir -p "$dir"
  local t0 t1 c0 c1 hz
  hz="$(getconf CLK_TCK)"
  c0="$(awk '{ print $14 + $15 + $16 + $17 }' /proc/$$/stat)"
  t0="$(date +%s.%N)"
  (cd "$dir" && "$@" > "$dir/out" 2> "$dir/err") || { echo "failed: $*" >&2; cat "$dir/err" >&2; exit 1; }
  t1="$(date +%s.%N)"
  c1="$(awk '{ print $14 + $15 + $16 + $17 }' /proc/$$/stat)"
  printf -v "$walls" '%s %s' "${!walls:-}" "$(awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.3f", b - a }')"
  printf -v "$cpus" '%s %s' "${!cpus:-}" "$(awk -v c="$((c1 - c0))" -v hz="$hz" 'BEGIN { printf "%.2f", c / hz }')"
  output="$(cat "$dir/out")"
  rm -rf "$dir"
}

# The median of a list of numbers.
median() {
  printf '%s\n' $1 | sort -g |
    awk '{ v[NR] = $1 } END { printf "%.2f", (NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2) }'
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }'; }

printf '%s\n' "machine: $cores cores, $(busy_cores) busy before the runs; jobs: $jobs; rounds: $runs (medians)"
printf '%-10s %-10s %-9s %8s %8s %9s %9s %9s %11s %7s\n' view size program "1 job s" "$jobs jobs s" speed-up \
  "cpu 1 s" "cpu $jobs s" "cores 1/N" bound

# Renders a view with one job and with $jobs jobs, by this build and by the
# one --against names, round after round; prints a line for each program.
# The command in $round_extra, when set, takes its turn in every round too.
round_extra=""
run_view() {
  local name="$1" size="$2" rounds="$3"; shift 3
  local programs=("$program") labels=(this)
  if [ -n "$against" ]; then programs+=("$against"); labels+=(against); fi
  local r k
  for k in "${!programs[@]}"; do
    printf -v "w1_$k" '%s' ""; printf -v "wn_$k" '%s' ""; printf -v "c1_$k" '%s' ""; printf -v "cn_$k" '%s' ""
  done
  for ((r = 0; r < rounds; ++r)); do
    for k in "${!programs[@]}"; do
      timed "w1_$k" "c1_$k" "${programs[$k]}" --one-shot --size "$size" "$@"
      if [ "$k" -eq 0 ] && [ "$r" -eq 0 ]; then one_job_result="$output"; fi
      timed "wn_$k" "cn_$k" "${programs[$k]}" --one-shot --size "$size" --jobs "$jobs" "$@"
    done
    if [ -n "$round_extra" ]; then "$round_extra"; fi
  done
  for k in "${!programs[@]}"; do
    local v w1 wn c1 cn
    v="w1_$k"; w1="$(median "${!v}")"; v="wn_$k"; wn="$(median "${!v}")"
    v="c1_$k"; c1="$(median "${!v}")"; v="cn_$k"; cn="$(median "${!v}")"
    local u1 un
    u1="$(ratio "$c1" "$w1")"; un="$(ratio "$cn" "$wn")"
    printf '%-10s %-10s %-9s %8s %8s %8sx %9s %9s %11s %6sx\n' "$name" "$size" "${labels[$k]}" "$w1" "$wn" \
      "$(ratio "$w1" "$wn")" "$c1" "$cn" "$u1/$un" "$(ratio "$cores" "$u1")"
    if [ "$k" -eq 0 ]; then farmed="$wn"; else farmed_against="$wn"; one_against="$w1"; fi
    if [ "$k" -eq 0 ]; then one_this="$w1"; fi
  done
  if [ -n "$against" ]; then
    printf '%-10s %-10s %-9s %7sx %7sx   (this build against the other: its times over ours)\n' "$name" "$size" ratio \
      "$(ratio "$one_against" "$one_this")" "$(ratio "$farmed_against" "$farmed")"
  fi
}

# Debian's fractalnow at the seahorse view: centre, spans of the 16:9 image,
# and as many iterations as the deepest escape of our own render of it at
# the same size (the result line's largest iteration count), so both go as
# deep. It takes its turn in the seahorse rounds, after our renders.
fw="" fc=""
fractalnow_round() {
  if [ ! -f "$work/seahorse.config" ]; then
    maxiter="$(printf '%s\n' "$one_job_result" | awk -F, 'NR == 1 { printf "%d", $4 * 1.1 + 100 }')"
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
  fi
  timed fw fc fractalnow -c "$work/seahorse.config" -x 2560 -y 1440 -j "$cores" -o out.ppm
}

seahorse=(--view -0.7436447860 0.1318252536 0.00029)
if [[ "$views" == *seahorse* || "$views" == *fractalnow* ]]; then
  if [[ "$views" == *fractalnow* ]]; then round_extra=fractalnow_round; fi
  run_view seahorse 2560x1440 "$runs" "${seahorse[@]}"
  round_extra=""
  seahorse_farmed="$farmed"
fi
if [[ "$views" == *p998* ]]; then
  run_view p998 1280x720 1 --view -0.743643887037158870778064543493642575047609962321255 \
    0.131825904205312292821097354874767265262988599679043 2.5e-15
fi

if [[ "$views" == *fractalnow* ]]; then
  wall="$(median "$fw")"
  cpu="$(median "$fc")"
  printf '%s\n' "fractalnow -j $cores, seahorse 2560x1440, $maxiter iterations: $wall s (cpu $cpu s, cores $(ratio "$cpu" "$wall"))"
  printf '%s\n' "speed-up of the farmed render ($jobs jobs) over fractalnow: $(ratio "$wall" "$seahorse_farmed")x (above 1: faster)"
fi

if [[ "$views" == *farm* ]]; then
  # Without a display, as on a render machine: the farm starts its own
  # virtual X server.
  tiles=(--tile 16 --size 160x90 "${seahorse[@]}" --output tiles --no-join)
  one="" onec="" few="" fewc=""
  timed one onec env -u DISPLAY "$top/scripts/farm.sh" --program "$program" --jobs "$jobs" --per-job 1 "${tiles[@]}"
  timed few fewc env -u DISPLAY "$top/scripts/farm.sh" --program "$program" --jobs "$jobs" "${tiles[@]}"
  one="$(median "$one")" onec="$(median "$onec")" few="$(median "$few")" fewc="$(median "$fewc")"
  printf '%s\n' "farm of 256 tiles, $jobs jobs: one image per job $one s (cpu $onec s), a few per job $few s (cpu $fewc s): $(ratio "$one" "$few")x"
fi
