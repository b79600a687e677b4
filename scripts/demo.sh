#!/usr/bin/env bash
# Sings a short phrase in C major with a General MIDI choir "ooh" and harmonises it with the built
# plug-in, as a host would:
#   out/phrase.wav              the sung phrase (fluidsynth, FluidR3_GM "Voice Oohs", 48 kHz, dry)
#   out/phrase-harmonised.wav   the same through Tessaline at its default settings
# Needs an existing build (BUILD_DIR, default build/release, relative to the repository) and the
# packages fluidsynth and fluid-soundfont-gm (scripts/setup.sh installs them).
# OUT_DIR moves the output folder (default out/ in the repository).
set -euo pipefail

racine="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${BUILD_DIR:-build/release}"
[[ "$build" = /* ]] || build="$racine/$build"
sortie="${OUT_DIR:-$racine/out}"
[[ "$sortie" = /* ]] || sortie="$racine/$sortie"
rendu="$build/tessaline_render"
soundfont=/usr/share/sounds/sf2/FluidR3_GM.sf2

echec() { echo "demo: $*" >&2; exit 1; }

[[ -x "$rendu" ]] || echec "$rendu not found: build first (cmake --build $build --target tessaline_render)"
command -v fluidsynth >/dev/null || echec "fluidsynth is not installed (scripts/setup.sh installs it)"
[[ -f "$soundfont" ]] || echec "$soundfont not found (package fluid-soundfont-gm)"

mkdir -p "$sortie"
travail="$(mktemp -d)"
trap 'rm -rf "$travail"' EXIT

# The melody as a standard MIDI file, written by the renderer itself (programme 53, no reverb or
# chorus sends), then sung by fluidsynth with its own reverb and chorus off.
"$rendu" --write-midi "$travail/phrase.mid" >/dev/null || echec "could not write the MIDI phrase"
fluidsynth -n -i -q -R 0 -C 0 -r 48000 -g 0.6 -T wav -O s16 -F "$sortie/phrase.wav" \
    "$soundfont" "$travail/phrase.mid" >"$travail/fluidsynth.log" 2>&1 \
    || { cat "$travail/fluidsynth.log" >&2; echec "fluidsynth failed"; }
[[ -s "$sortie/phrase.wav" ]] || echec "fluidsynth wrote no audio"

"$rendu" "$sortie/phrase.wav" "$sortie/phrase-harmonised.wav" >"$travail/rendu.log" 2>&1 \
    || { cat "$travail/rendu.log" >&2; echec "tessaline_render failed"; }

# The renderer's last line reads "... , 48000 Hz, 2 ch, 19.00 s, latency 720 samples (15.0 ms), peak -9.7 dBFS".
bilan="$(tail -n 1 "$travail/rendu.log")"
duree="$(sed -n 's/.* ch, \([0-9.]* s\), latency.*/\1/p' <<<"$bilan")"
latence="$(sed -n 's/.*latency \([0-9]* samples ([0-9.]* ms)\).*/\1/p' <<<"$bilan")"
pic="$(sed -n 's/.*peak \(-\{0,1\}[0-9.inf]* dBFS\).*/\1/p' <<<"$bilan")"
echo "demo: ${sortie#"$racine"/}/phrase-harmonised.wav: ${duree:-?}, peak ${pic:-?}, latency ${latence:-?} (sung phrase: ${sortie#"$racine"/}/phrase.wav)"
