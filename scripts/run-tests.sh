#!/usr/bin/env bash
# Sets up the machine, builds, and runs every test (unit and signal tests, then the real-host tests).
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR="${BUILD_DIR:-build/release}"
export BUILD_DIR

bash scripts/setup.sh
bash scripts/build.sh

# This run has everything a test may need of the machine (setup.sh installs it, and Xvfb starts
# below): a test that finds something missing fails instead of skipping (tests/support/Requis.h).
export TESSALINE_ESSAIS_COMPLETS=1

# The editor tests need an X display: a private Xvfb on the first free display number (several
# runs may share the machine), pinned to a 24-bit screen, stopped on exit. DejaVu fonts come from
# setup.sh, so text renders the same everywhere.
xvfb_pid=""
arreter_xvfb() { [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null && wait "$xvfb_pid" 2>/dev/null; true; }
trap arreter_xvfb EXIT
if command -v Xvfb >/dev/null; then
  numero="$(mktemp)"
  Xvfb -displayfd 3 -screen 0 1920x1200x24 -nolisten tcp 3>"$numero" >/dev/null 2>&1 &
  xvfb_pid=$!
  for _ in $(seq 1 100); do [ -s "$numero" ] && break; sleep 0.1; done
  if [ -s "$numero" ]; then
    export DISPLAY=":$(tr -d '[:space:]' <"$numero")"
  else
    echo "run-tests: Xvfb did not start; the tests that need a display will fail" >&2
  fi
  rm -f "$numero"
fi

results="$BUILD_DIR/test-results"
rm -rf "$results"
mkdir -p "$results"

status=0
(cd "$BUILD_DIR" && GTEST_OUTPUT="xml:$PWD/test-results/" ctest --output-on-failure --timeout 1800 </dev/null) || status=$?

# One plain closing line over every GoogleTest case that ran (scripts/bilan-essais.sh). A test
# program that died (a crash, a time-out) writes no result file: it counts as one failure.
morts=0
for programme in tessaline_tests tessaline_host_tests; do
  [ -f "$results/$programme.xml" ] || morts=$((morts + 1))
done
shopt -s nullglob
fichiers=("$results"/*.xml)
bash scripts/bilan-essais.sh "$morts" "${fichiers[@]+"${fichiers[@]}"}" || true

exit "$status"
