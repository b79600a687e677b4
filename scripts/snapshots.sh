#!/usr/bin/env bash
# Writes PNG pictures of the editor in its main states into out/ (OUT_DIR moves it):
#   editeur-neuf.png     a fresh instance at 1120 x 700
#   editeur-chords.png   Chords mode, after a sung phrase with the transport playing
#   editeur-896.png      the smallest window, 896 x 560
#   editeur-1680.png     the largest window, 1680 x 1050
#   editeur-controles.png  the controls' other looks: a voice soloed (others silenced, LEAD dimmed),
#                        MUTE on, a voice off, meters moving with a clipping output
#   editeur-assistants.png       AUTO failed, SUGGEST CHORDS listening, DETECT CHORDS offering its undo,
#                        music on the side chain, a preset applied
#   editeur-assistants-aide.png  AUTO listening, SUGGEST CHORDS offering its undo, DETECT CHORDS failed for
#                        lack of side chain with the help card over the grid, a retouched preset (" *")
#   boutons-assistants.png       an assistant button's four looks at twice the size: idle, busy, undo, failed
#   aide-side-chain.png          the side-chain help card alone
#   grille-gamme.png     the chord grid in Scale mode: dimmed under its notice
#   grille-chords.png    the chord grid in Chords mode while a cell plays, a MIDI chord held
#   selecteur.png        the chord picker open on a Hold cell
# Needs an existing build (BUILD_DIR, default build/release); draws off-screen, no display needed.
set -euo pipefail
racine="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${BUILD_DIR:-build/release}"
[[ "$build" = /* ]] || build="$racine/$build"
sortie="${OUT_DIR:-$racine/out}"
[[ "$sortie" = /* ]] || sortie="$racine/$sortie"
essais="$build/tests/tessaline_tests"
[[ -x "$essais" ]] || { echo "snapshots: $essais not found: build first (bash scripts/build.sh)" >&2; exit 1; }
mkdir -p "$sortie"
TESSALINE_PHOTOS="$sortie" "$essais" --gtest_filter='Photos.*' >/dev/null \
  || { echo "snapshots: the picture run failed" >&2; exit 1; }
ls -1 "$sortie"/*.png
