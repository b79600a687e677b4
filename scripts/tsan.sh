#!/usr/bin/env bash
# Builds everything with ThreadSanitizer (JUCE and the plug-ins included) into build/tsan and runs
# the tests under it.
#   bash scripts/tsan.sh                      every processor test (the long fuzz run left out)
#   bash scripts/tsan.sh 'Etat*:RouteAudio*'  a GoogleTest filter of your own (given to both programs)
#   bash scripts/tsan.sh '*'                  the whole suite: both test programs
# Slow (a full instrumented build, then tests at several times their usual run time), so it is not
# part of scripts/run-tests.sh. Exits non-zero when a test fails or TSan reports a race.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR="${TSAN_BUILD_DIR:-build/tsan}"
JOBS="${JOBS:-$(nproc)}"
FILTRE="${1:-Parametres*:Processeur*:Instantane*:Route*:Etat*:Prereglage*:-EtatMutations*}"

cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTESSALINE_WERROR=ON \
      -DTESSALINE_SANITIZE=thread -DTESSALINE_BENCHMARKS=OFF </dev/null >/dev/null

# GCC 12's TSan cannot map its shadow memory under a kernel with more than 28 bits of mmap
# randomisation; running without address-space randomisation avoids that. The build runs
# instrumented programs too (JUCE's LV2 helper loads the plug-in to describe it).
lanceur=()
if [ "$(cat /proc/sys/vm/mmap_rnd_bits 2>/dev/null || echo 28)" -gt 28 ] && command -v setarch >/dev/null; then
  lanceur=(setarch "$(uname -m)" -R)
fi
"${lanceur[@]+"${lanceur[@]}"}" cmake --build "$BUILD_DIR" -j "$JOBS" --target tessaline_tests tessaline_host_tests </dev/null

export TSAN_OPTIONS="halt_on_error=0 second_deadlock_stack=1 history_size=4 exitcode=66 suppressions=$PWD/scripts/tsan.supp ${TSAN_OPTIONS:-}"

source scripts/essais-communs.sh
lancer_les_deux "$BUILD_DIR" "$FILTRE"
