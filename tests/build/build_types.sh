#!/usr/bin/env bash
# Configures the project with each conventional build type (none, Release,
# RelWithDebInfo, Debug, MinSizeRel) and warnings as errors, and compiles
# every source of the programs with exactly the flags that build type uses,
# syntax and front-end warnings only (-fsyntax-only), which is where the
# warnings that depend on NDEBUG (unused parameters, unused variables)
# appear. Also fails when a build type would define NDEBUG: assertions stay
# on in every build.
#
#   tests/build/build_types.sh SOURCE-DIR WORK-DIR
set -euo pipefail
src="$1"
work="$2"
mkdir -p "$work"
status=0
for type in "" Release RelWithDebInfo Debug MinSizeRel; do
  dir="$work/${type:-none}"
  rm -rf "$dir"
  if ! cmake -S "$src" -B "$dir" -DCMAKE_BUILD_TYPE="$type" -DVASTELORBIUM_WERROR=ON \
       -DVASTELORBIUM_FUZZ=OFF -DVASTELORBIUM_HOST_ONLY=ON \
       -DCMAKE_EXPORT_COMPILE_COMMANDS=ON > "$dir.log" 2>&1; then
    echo "build type '${type}': configure failed"; cat "$dir.log"; status=1; continue
  fi
  cmake --build "$dir" --target vastelorbium_shaders > "$dir.log" 2>&1 || {
    echo "build type '${type}': shader texts failed"; cat "$dir.log"; status=1; continue; }
  # One line per compile of the project's own sources: "DIR<TAB>COMMAND".
  python3 - "$dir/compile_commands.json" "$src/src/" > "$dir.commands" <<'PY'
import json, sys
for c in json.load(open(sys.argv[1])):
    if c["file"].startswith(sys.argv[2]):
        print(c["directory"] + "\t" + c["command"])
PY
  if [ ! -s "$dir.commands" ]; then
    echo "build type '${type}': no compile commands"; status=1; continue
  fi
  if grep -q -- '-DNDEBUG' "$dir.commands"; then
    echo "build type '${type}': NDEBUG is defined, assertions would vanish"; status=1
  fi
  # Each command with its object output dropped and -fsyntax-only added.
  if ! sed -e 's/ -o [^ ]*/ /' -e 's/ -c / -fsyntax-only -c /' "$dir.commands" |
       xargs -d '\n' -P "$(nproc)" -I{} bash -c 'cd "${1%%	*}" && eval "${1#*	}"' _ {} \
       > "$dir.warnings" 2>&1; then
    echo "build type '${type}': compile failed"; cat "$dir.warnings"; status=1
  fi
done
[ "$status" -eq 0 ] && echo "every build type compiles with warnings as errors"
exit "$status"
