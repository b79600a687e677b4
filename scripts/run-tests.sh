#!/usr/bin/env bash
# Sets up the machine, builds, and runs every test (unit and signal tests, then the real-host tests).
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR="${BUILD_DIR:-build/release}"
export BUILD_DIR

bash scripts/setup.sh
bash scripts/build.sh

results="$BUILD_DIR/test-results"
rm -rf "$results"
mkdir -p "$results"

status=0
(cd "$BUILD_DIR" && GTEST_OUTPUT="xml:$PWD/test-results/" ctest --output-on-failure --timeout 1800 </dev/null) || status=$?

# One plain closing line over every GoogleTest case that ran.
awk '
  /<testsuites / {
    for (i = 1; i <= NF; i++) {
      if ($i ~ /^tests=/)    { gsub(/[^0-9]/, "", $i); t += $i }
      if ($i ~ /^failures=/) { gsub(/[^0-9]/, "", $i); f += $i }
      if ($i ~ /^errors=/)   { gsub(/[^0-9]/, "", $i); f += $i }
      if ($i ~ /^disabled=/) { gsub(/[^0-9]/, "", $i); d += $i }
    }
  }
  END { printf "gtest: %d passed, %d failed, %d skipped\n", t - f, f, d }
' "$results"/*.xml 2>/dev/null || true

exit "$status"
