#!/usr/bin/env bash
# Sets up the machine, builds, and renders a sung phrase through the plug-in in a real host.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR="${BUILD_DIR:-build/release}"
export BUILD_DIR

bash scripts/setup.sh
bash scripts/build.sh
bash scripts/demo.sh
