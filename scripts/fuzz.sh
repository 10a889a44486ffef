#!/usr/bin/env bash
# Builds the parameter-file fuzz target with clang (libFuzzer,
# AddressSanitizer, UndefinedBehaviorSanitizer, every report fatal) and runs
# it for a bounded time, seeded with the parser fixtures in a temporary
# corpus. Exits non-zero on a crash, a sanitizer report, a leak or an input
# that runs too long; the input that did it is left in the output directory.
#
#   scripts/fuzz.sh [output-dir [seconds]]     (default build-fuzz, 50 s)
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
out="${1:-$top/build-fuzz}"
seconds="${2:-${FUZZ_SECONDS:-50}}"
cxx="${FUZZ_CXX:-clang++}"

flags=(-std=c++17 -g -O1 -fno-omit-frame-pointer
       -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all
       -DVASTELORBIUM_DEBUG=1 -I "$top/src")
sources=("$top"/src/parse*.cpp "$top/src/crc.cpp" "$top/src/logging.cpp"
         "$top/src/utility.cpp" "$top/tests/fuzz/fuzz_parse.cpp")

mkdir -p "$out/obj"
pids=()
objects=()
for src in "${sources[@]}"; do
  obj="$out/obj/$(basename "$src" .cpp).o"
  objects+=("$obj")
  "$cxx" "${flags[@]}" -c "$src" -o "$obj" &
  pids+=($!)
done
for pid in "${pids[@]}"; do wait "$pid"; done
# The debug build's OpenGL error check needs libGL to link; it is never called.
"$cxx" "${flags[@]}" "${objects[@]}" -o "$out/fuzz_parse" -lmpfr -lgmp -lGL

corpus="$(mktemp -d)"
trap 'rm -rf "$corpus"' EXIT
cp "$top"/tests/fixtures/parse/* "$corpus"/

"$out/fuzz_parse" -max_total_time="$seconds" -max_len=4096 -timeout=10 \
  -rss_limit_mb=2048 -dict="$top/tests/fuzz/parse.dict" \
  -artifact_prefix="$out/" -print_final_stats=1 "$corpus"
