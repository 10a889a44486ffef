#!/usr/bin/env bash
# Runs one job of scripts/farm.sh with a display: the current one when
# there is one (jobs then share it, and the GPU behind it), otherwise a
# private virtual X server that this script starts for the job and stops
# when the job ends, however it ends.
#
#   farm-job.sh PIECES PROGRAM [ARG...]
#
# PIECES is a list of FRAME:TILE pairs, separated by commas; one process
# renders them all, one after another, through its --queue, so that the
# job pays for starting a process and a GL context once.
set -euo pipefail
pieces="$1"
shift
queue="$(mktemp)"
for piece in ${pieces//,/ }; do
  case "$piece" in
    *[!0-9:]*|*:*:*|:*|*:) echo "farm-job.sh: not FRAME:TILE: $piece" >&2; rm -f "$queue"; exit 2 ;;
  esac
  printf '%-31s\n' "${piece%%:*} ${piece##*:}" >> "$queue"
done
# The records stay readable on descriptor 4; the file itself goes at once.
exec 4< "$queue"
rm -f "$queue"
if [ -n "${DISPLAY:-}" ]; then
  exec "$@" --queue <&4 4<&-
fi
ready="$(mktemp)"
xvfb=""
job=""
stop() {
  [ -n "$job" ] && kill -TERM "$job" 2> /dev/null || true
  [ -n "$xvfb" ] && kill -TERM "$xvfb" 2> /dev/null || true
  rm -f "$ready"
}
trap 'stop; exit 143' TERM
trap 'stop; exit 130' INT
trap 'stop; exit 129' HUP
# Xvfb picks a free display itself and writes its number once it accepts
# clients, so jobs starting at the same moment never race for one.
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3> "$ready" 2> /dev/null &
xvfb=$!
for _ in $(seq 1 200); do
  [ -s "$ready" ] && break
  kill -0 "$xvfb" 2> /dev/null || { echo "farm-job.sh: Xvfb did not start" >&2; rm -f "$ready"; exit 1; }
  sleep 0.05
done
display="$(head -n 1 "$ready")"
[ -n "$display" ] || { echo "farm-job.sh: Xvfb did not start" >&2; stop; exit 1; }
status=0
DISPLAY=":$display" "$@" --queue <&4 4<&- &
job=$!
wait "$job" || status=$?
job=""
stop
wait "$xvfb" 2> /dev/null || true
exit "$status"
