#!/usr/bin/env bash
# Configures and builds everything (plug-ins, tests, demo host, benchmarks) into BUILD_DIR.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR="${BUILD_DIR:-build/release}"
JOBS="${JOBS:-$(nproc)}"

cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTESSALINE_WERROR=ON </dev/null
cmake --build "$BUILD_DIR" -j "$JOBS" </dev/null
