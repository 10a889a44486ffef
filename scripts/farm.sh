#!/usr/bin/env bash
# Renders the images of a tiled or zoom render as parallel jobs with GNU
# parallel, on this machine (one job per core by default) and on others
# listed in an --sshloginfile, then joins the tiles of each frame into one
# image. It takes the program's own options, which must include --output:
#
#   scripts/farm.sh --tile 8x8 --size 1280x720 --view X Y R --output poster
#
# makes poster_0000_RR_CC.ppm for every tile and then poster_0000.ppm.
# Every job is one run of the program for a few images (taken through its
# --queue), with its own GL context. Where there is no display, the farm
# starts one virtual X server for the jobs on this machine, and each job on
# another machine starts its own there (scripts/farm-job.sh); each is
# stopped when its jobs end. Images already
# complete are not rendered again, so a farm that was stopped or killed
# finishes only what is left when it is run again with the same options;
# an image being written never appears under its final name before it is
# complete.
#
# Options of the farm itself (the rest goes to the program):
#   --jobs N             jobs at once on this machine (default: one per core)
#   --sshloginfile FILE  also run jobs on the machines in FILE (GNU
#                        parallel's format, e.g. "8/user@host"; ":" is this
#                        machine); see the README for a complete example
#   --program PATH       the program to run (default: build/vastelorbium,
#                        built first when missing)
#   --per-job K          images per job (default: about four jobs per slot)
#   --no-join            leave the tiles as they are
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
program="$top/build/vastelorbium"
program_given=0
jobs=""
per_job=""
sshloginfile=""
join=1
args=()
while [ $# -gt 0 ]; do
  case "$1" in
    --jobs) [ $# -ge 2 ] || { echo "farm.sh: --jobs: argument expected" >&2; exit 2; }
            jobs="$2"; shift 2 ;;
    --sshloginfile) [ $# -ge 2 ] || { echo "farm.sh: --sshloginfile: argument expected" >&2; exit 2; }
            sshloginfile="$2"; shift 2 ;;
    --program) [ $# -ge 2 ] || { echo "farm.sh: --program: argument expected" >&2; exit 2; }
            program="$2"; program_given=1; shift 2 ;;
    --per-job) [ $# -ge 2 ] || { echo "farm.sh: --per-job: argument expected" >&2; exit 2; }
            [[ "$2" =~ ^[1-9][0-9]*$ ]] || { echo "farm.sh: --per-job: a positive number expected: $2" >&2; exit 2; }
            per_job="$2"; shift 2 ;;
    --no-join) join=0; shift ;;
    *) args+=("$1"); shift ;;
  esac
done

tiled=0
chosen_tiles=0
for a in "${args[@]}"; do
  case "$a" in
    --tile|-tile) tiled=1 ;;
    --tiles) chosen_tiles=1 ;;
    --one-shot|-bench) echo "farm.sh: for one image use: $program --one-shot --jobs 0 ..." >&2; exit 2 ;;
  esac
done

if [ "$program_given" -eq 0 ] && [ ! -x "$program" ]; then
  "$top/scripts/install-deps.sh"
  "$top/scripts/build.sh"
fi
command -v parallel > /dev/null || { echo "farm.sh: GNU parallel is missing (scripts/install-deps.sh installs it)" >&2; exit 2; }
if [ -z "$jobs" ]; then jobs="$(nproc)"; fi

# Tiles to be joined are rendered as PPM, which the join streams row by
# row; the joined image then takes the format asked for. The jobs get their
# pieces through their queue, so the selection of the whole run is left to
# --list-pieces below.
piece_args=()
skip=0
for a in "${args[@]}"; do
  if [ "$skip" -eq 1 ]; then skip=0; continue; fi
  case "$a" in
    --tiles|--frames) skip=1 ;;
    *) piece_args+=("$a") ;;
  esac
done
list_args=("${args[@]}")
if [ "$tiled" -eq 1 ] && [ "$join" -eq 1 ] && [ "$chosen_tiles" -eq 0 ]; then
  piece_args+=(--format ppm)
  list_args+=(--format ppm)
fi

# The images still to render, one "FRAME TILE" line each; the program
# checks the options (and that --output is there) on the way.
pieces="$("$program" "${list_args[@]}" --list-pieces)"
count="$(printf '%s' "$pieces" | grep -c . || true)"
echo "farm.sh: $count image(s) to render, $jobs job(s) at once" >&2

if [ "$count" -gt 0 ]; then
  # Without a display, the jobs on this machine share one virtual X server
  # that the farm starts and stops (cheaper than one per job); jobs on
  # other machines start their own there (scripts/farm-job.sh).
  # shellcheck source=scripts/farm-xvfb.sh
  . "$top/scripts/farm-xvfb.sh"
  if [ -z "${DISPLAY:-}" ]; then
    trap 'farm_xvfb_stop' EXIT
    trap 'farm_xvfb_stop; exit 143' TERM
    trap 'farm_xvfb_stop; exit 130' INT
    trap 'farm_xvfb_stop; exit 129' HUP
    farm_xvfb_start
    export DISPLAY="$farm_display"
  fi
  remote=()
  if [ -n "$sshloginfile" ]; then
    # The other machines need the program and this directory at the same
    # paths (a shared filesystem); the jobs run in this directory there.
    remote=(--sshloginfile "$sshloginfile" --workdir "$PWD")
  fi
  # Each job renders a few pieces in one process, so that starting it (a
  # process, a GL context, maybe a virtual X server) is paid once for all
  # of them; about four jobs per slot keep the slots evenly busy to the end.
  if [ -z "$per_job" ]; then
    slots="$jobs"
    if [ -n "$sshloginfile" ]; then
      slots="$(awk -v local="$jobs" '
        /^[ \t]*(#|$)/ { next }
        { n = ($1 ~ /^[0-9]+\//) ? $1 + 0 : local; total += n }
        END { print (total > 0 ? total : local) }' "$sshloginfile")"
    fi
    per_job=$(( count / (4 * slots) ))
    if [ "$per_job" -lt 1 ]; then per_job=1; fi
  fi
  # -q passes every argument through unchanged; {} is a job's list of
  # FRAME:TILE pairs.
  # A progress bar with the time left, on a terminal; elsewhere the jobs'
  # own lines say what is done.
  progress=()
  if [ -t 2 ]; then progress=(--bar --eta); fi
  status=0
  printf '%s\n' "$pieces" | awk -v n="$per_job" '
      { list = list (k ? "," : "") $1 ":" $2; k++ }
      k == n { print list; list = ""; k = 0 }
      END { if (k) print list }' |
    parallel -q -j "$jobs" "${progress[@]}" "${remote[@]}" \
      "$top/scripts/farm-job.sh" '{}' "$program" "${piece_args[@]}" || status=$?
  farm_xvfb_stop
  if [ "$status" -ne 0 ]; then
    echo "farm.sh: $status job(s) failed; run the same command again to finish the rest" >&2
    exit 1
  fi
fi

if [ "$tiled" -eq 1 ] && [ "$join" -eq 1 ]; then
  if [ "$chosen_tiles" -eq 1 ]; then
    echo "farm.sh: --tiles chose some tiles only; not joining" >&2
  else
    "$program" "${args[@]}" --join
  fi
fi
