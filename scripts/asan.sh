#!/usr/bin/env bash
# Builds everything with AddressSanitizer and UndefinedBehaviorSanitizer (JUCE and the plug-ins
# included) into build/asan and runs both test programs under them.
#   bash scripts/asan.sh                      every test of both programs
#   bash scripts/asan.sh 'Etat*:RouteAudio*'  a GoogleTest filter of your own (given to both programs)
# Slow (a full instrumented build, then tests at a few times their usual run time), so it is not
# part of scripts/run-tests.sh. Exits non-zero when a test fails or a sanitizer reports: ASan stops
# at its first report, UBSan is told to stop at its first too, and a leak found at exit fails the
# program's run.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR="${ASAN_BUILD_DIR:-build/asan}"
JOBS="${JOBS:-$(nproc)}"
FILTRE="${1:-*}"

cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTESSALINE_WERROR=ON \
      -DTESSALINE_SANITIZE=address,undefined -DTESSALINE_BENCHMARKS=OFF </dev/null >/dev/null
# The build itself runs instrumented programs (JUCE's LV2 helper loads the plug-in to describe it):
# no leak check there, only in the tests.
ASAN_OPTIONS=detect_leaks=0 cmake --build "$BUILD_DIR" -j "$JOBS" --target tessaline_tests tessaline_host_tests </dev/null

export ASAN_OPTIONS="halt_on_error=1 detect_leaks=1 check_initialization_order=1 suppressions=$PWD/scripts/asan.supp ${ASAN_OPTIONS:-}"
export LSAN_OPTIONS="suppressions=$PWD/scripts/lsan.supp print_suppressions=0 ${LSAN_OPTIONS:-}"
export UBSAN_OPTIONS="halt_on_error=1 print_stacktrace=1 suppressions=$PWD/scripts/ubsan.supp ${UBSAN_OPTIONS:-}"

source scripts/essais-communs.sh
lancer_les_deux "$BUILD_DIR" "$FILTRE"
