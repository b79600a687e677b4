#!/usr/bin/env bash
# Builds everything with Clang (Debian's clang/clang++), warnings as errors as with g++, into
# build/clang and runs both test programs there.
#   bash scripts/clang.sh                      every test of both programs
#   bash scripts/clang.sh 'Moteur*:Route*'     a GoogleTest filter of your own (given to both programs)
# The vector kernels are dispatched here too (AVX2 or the x86-64 baseline, chosen by the loader).
# Not part of scripts/run-tests.sh; exits non-zero when the build or a test fails.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR="${CLANG_BUILD_DIR:-build/clang}"
JOBS="${JOBS:-$(nproc)}"
FILTRE="${1:-*}"

CC=clang CXX=clang++ cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTESSALINE_WERROR=ON </dev/null >/dev/null
cmake --build "$BUILD_DIR" -j "$JOBS" </dev/null

source scripts/essais-communs.sh
lancer_les_deux "$BUILD_DIR" "$FILTRE"
