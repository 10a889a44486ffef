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
# shellcheck source=scripts/farm-xvfb.sh
. "$(dirname "$0")/farm-xvfb.sh"
pieces="$1"
shift
queue="$(mktemp)"
for piece in ${pieces//,/ }; do
  if ! [[ "$piece" =~ ^[0-9]+:[0-9]+$ ]]; then
    echo "farm-job.sh: not FRAME:TILE: $piece" >&2
    rm -f "$queue"
    exit 2
  fi
  printf '%-31s\n' "${piece%%:*} ${piece##*:}" >> "$queue"
done
# The records stay readable on descriptor 4; the file itself goes at once.
exec 4< "$queue"
rm -f "$queue"
if [ -n "${DISPLAY:-}" ]; then
  exec "$@" --queue <&4 4<&-
fi
job=""
stop() {
  [ -n "$job" ] && kill -TERM "$job" 2> /dev/null || true
  farm_xvfb_stop
}
trap 'stop; exit 143' TERM
trap 'stop; exit 130' INT
trap 'stop; exit 129' HUP
farm_xvfb_start
status=0
DISPLAY="$farm_display" "$@" --queue <&4 4<&- &
job=$!
wait "$job" || status=$?
job=""
stop
exit "$status"
