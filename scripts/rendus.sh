#!/usr/bin/env bash
# Equivalence check of engine changes through raw renders (tools/rendus.cpp, built as tessaline_rendus).
#   bash scripts/rendus.sh DIR [--entrees DIR0] [--cas SUBSTRING]   render every case into DIR
#   bash scripts/rendus.sh DIR_A DIR_B                              compare two render sets: per case,
#                                                                   identical or the peak difference in
#                                                                   dBFS; exit 1 above -100 dBFS
# Render the reference set from the old build first, then the new set with --entrees pointing at the
# reference's entrees/ so that both are made from the same sung material.
# BUILD_DIR picks the build (default build/release, relative to the repository).
set -euo pipefail
racine="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${BUILD_DIR:-build/release}"
[[ "$build" = /* ]] || build="$racine/$build"
outil="$build/tessaline_rendus"
[[ -x "$outil" ]] || { echo "rendus: $outil not found: build first" >&2; exit 2; }
if [[ $# -eq 2 && -d "$1" && -d "$2" && -f "$2/defaut-voix.f32" ]]; then
  exec "$outil" --comparer "$1" "$2"
fi
exec "$outil" "$@"
