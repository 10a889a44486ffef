#!/usr/bin/env bash
# Installs what is needed, builds, and renders one image into renders/.
# Extra arguments are passed to the program (for example --view X Y R).
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
"$top/scripts/install-deps.sh"
"$top/scripts/build.sh"
mkdir -p "$top/renders"
cd "$top/renders"
args=(--one-shot --overhead)
"$top/scripts/with-display.sh" "$top/build/vastelorbium" "${args[@]}" "$@"
