#!/usr/bin/env bash
# Runs a command with a display: the current one, or a virtual X server
# (Xvfb, with Mesa's software OpenGL) when there is none.
set -euo pipefail
if [ -n "${DISPLAY:-}" ]; then
  exec "$@"
fi
# -noreset: the server must not reset when its last client leaves, or a
# program starting in that gap (tests run in parallel) finds no display.
# The screen is 4K: a window is kept within the screen, and an image larger
# than its window is presented through mipmaps, which the software renderer
# compiles afresh in every process (about 0.1 s for a 2560x1440 image).
exec xvfb-run -a -s "-screen 0 3840x2160x24 -noreset" "$@"
