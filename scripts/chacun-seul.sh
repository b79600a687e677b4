#!/usr/bin/env bash
# Runs every test alone, each in a fresh process, to find tests that pass only after another one
# (shared state: a lilv world, a JUCE singleton, a leftover thread, timer or menu).
#   bash scripts/chacun-seul.sh                    every test of both programs
#   bash scripts/chacun-seul.sh 'Lv2*:Editeur*'    only the tests a GoogleTest filter selects
# Needs a build (BUILD_DIR, build/release by default) and starts its own Xvfb when DISPLAY is unset.
# Prints each failure and a closing count; exits non-zero when any test failed alone.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR="${BUILD_DIR:-build/release}"
FILTRE="${1:-*}"

lanceur=()
source scripts/essais-communs.sh
demarrer_xvfb

# The full names GoogleTest lists: "Suite." lines, then indented test names (comments dropped).
noms() {
  "$1" --gtest_list_tests --gtest_filter="$FILTRE" </dev/null | awk '
    /^[^ ]/ { suite = $1; next }
    /^  /   { print suite $1 }'
}

total=0
echecs=0
for programme in tessaline_tests tessaline_host_tests; do
  chemin="$BUILD_DIR/tests/$programme"
  while read -r nom; do
    total=$((total + 1))
    journal="$(mktemp)"
    if ! "$chemin" --gtest_filter="$nom" </dev/null >"$journal" 2>&1; then
      echecs=$((echecs + 1))
      echo "FAILED alone: $programme $nom"
      grep -E "Failure|error|Expected|Which is|FAILED" "$journal" | head -8 | sed 's/^/    /'
    fi
    rm -f "$journal"
  done < <(noms "$chemin")
done
echo "alone: $((total - echecs)) of $total passed"
[ "$echecs" -eq 0 ]
