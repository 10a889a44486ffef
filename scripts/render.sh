#!/usr/bin/env bash
# Installs what is needed, builds, and renders one image into renders/.
# Without arguments it renders a view of spirals in the seahorse valley;
# any arguments replace that view (for example --view X Y R, --size WxH).
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
"$top/scripts/install-deps.sh"
"$top/scripts/build.sh"
mkdir -p "$top/renders"
cd "$top/renders"
if [ $# -eq 0 ]; then
  set -- --view -0.7436447860 0.1318252536 0.00029
fi
before="$(ls -1 2>/dev/null | wc -l)"
"$top/scripts/with-display.sh" "$top/build/vastelorbium" --one-shot "$@"
newest="$(ls -1t | head -n 1)"
if [ "$(ls -1 | wc -l)" -gt "$before" ] && [ -n "$newest" ]; then
  echo "image written to $top/renders/$newest"
fi
