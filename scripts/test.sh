#!/usr/bin/env bash
# Installs what is needed, builds, and runs the whole test suite: the
# host-side tests under AddressSanitizer and UndefinedBehaviorSanitizer
# first, then every test (GPU and command-line ones under Xvfb when there is
# no display).
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
cd "$top"
scripts/install-deps.sh
jobs="$(nproc)"

cmake -S . -B build-asan -DVASTELORBIUM_WERROR=ON -DVASTELORBIUM_SANITIZE=ON -DVASTELORBIUM_HOST_ONLY=ON > /dev/null
cmake --build build-asan -j "$jobs" --target unit_tests
(cd build-asan && ctest -L host -j "$jobs" --output-on-failure)

scripts/build.sh
cd build
"$top/scripts/with-display.sh" ctest -j "$jobs" --output-on-failure "$@"
