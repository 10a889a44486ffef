#!/usr/bin/env bash
# Configures and builds both programs, the tests and the benchmarks in build/.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build -DVASTELORBIUM_WERROR=ON > /dev/null
cmake --build build -j "$(nproc)"
