#!/usr/bin/env bash
# Runs a command with a display: the current one, or a virtual X server
# (Xvfb, with Mesa's software OpenGL) when there is none.
set -euo pipefail
if [ -n "${DISPLAY:-}" ]; then
  exec "$@"
fi
# -noreset: the server must not reset when its last client leaves, or a
# program starting in that gap (tests run in parallel) finds no display.
exec xvfb-run -a -s "-screen 0 1920x1080x24 -noreset" "$@"
