#pragma once
// Test signals and measurements for the harmony voices: synthetic sung vowels (harmonic tones under
// a formant envelope, with legato slides) and estimators independent of the engine for pitch,
// harmonic spectrum and delay. The sampled voice, white noise, note frequencies and cents come from
// support/Signaux.h.

#include "support/Signaux.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace essai
{

// One sung note: MIDI note (fractional allowed) held for a duration in seconds; a synthetic vowel
// slides into it from the previous note over its first `liaison` seconds (linear in semitones).
struct NoteChantee
{
    double note = 60.0;
    double secondes = 1.0;
    double liaison = 0.0;
};

// Spectral envelope of a vowel: amplitude at a frequency in Hz.
using Enveloppe = std::function<double (double)>;

// Sum of three resonances at the formants of an open "a" vowel with a gentle tilt.
Enveloppe voyelleA();

// A single Gaussian bump centred on `centre` Hz with standard deviation `largeur` Hz.
Enveloppe bosse (double centre, double largeur);

// Phase-continuous harmonic tone following the notes one after another (the pitch steps from note
// to note without a break), every harmonic below 0.45 sr weighted by the envelope, peak-normalised
// to `crete`, with 10 ms fades at both ends.
std::vector<float> voyelle (const std::vector<NoteChantee>& notes, double sr, const Enveloppe& enveloppe,
                            double crete = 0.5);

// A sung line as a singer delivers it, one syllable per note: each note opens with a consonant (15 ms
// of silence, then 30 ms of noise) followed by the vowel "a" with a 5.5 Hz vibrato of `vibratoCents`
// peak, faded in and out over 10 ms. Each note lasts exactly its `secondes` (`liaison` is ignored);
// a note <= 0 is a rest. Peak amplitude about `crete`.
std::vector<float> melodieChantee (const std::vector<NoteChantee>& notes, double sr, double vibratoCents = 35.0,
                                   double crete = 0.3, uint32_t graine = 1);

// An ensemble singing the notes together: one copy of `voyelle` per offset in `cents`, each starting
// at its own phase. The copies' harmonics beat against each other (k times faster at harmonic k), so
// no two periods of the sum are alike, as with a doubled or choir voice.
std::vector<float> ensemble (const std::vector<NoteChantee>& notes, double sr, const Enveloppe& enveloppe,
                             const std::vector<double>& cents, double crete = 0.5);

// A re-struck leap: note `de` is sung for `avant` seconds, then note `vers` starts afresh (10 ms
// attack) and lasts `apres` seconds, while `de` rings on under it, falling by `chuteDb` decibels
// every `release` seconds, as the release of a sampled or doubled voice overlaps the next note.
std::vector<float> sautRefrappe (double de, double vers, double avant, double apres, double sr,
                                 const Enveloppe& enveloppe, double chuteDb, double release, double crete = 0.5);

// Pitch in Hz of the steady section x[debut, debut + n) by the normalised squared difference function
// with parabolic interpolation; 0 when no period in [fmin, fmax] is clear. With `affiner`, the
// estimate is then refined to the frequency whose first harmonics carry the most energy (a harmonic
// comb of exact-frequency DFTs), which is insensitive to slower periodicities in the waveform.
double hauteur (const std::vector<float>& x, size_t debut, size_t n, double sr, double fmin = 60.0,
                double fmax = 1200.0, bool affiner = true);

// Pitch of y over [debut, debut + duree) seconds by `hauteur`, in cents from the MIDI note `note`;
// 1e9 when no pitch is clear.
double ecartCents (const std::vector<float>& y, double debut, double duree, double sr, double note);

// Amplitude of harmonics 1..nb of f0 over x[debut, debut + n), Hann-windowed DFT at each exact
// harmonic frequency.
std::vector<double> harmoniques (const std::vector<float>& x, size_t debut, size_t n, double sr, double f0, int nb);

// Energy of x[debut, debut + n) within `largeur` Hz either side of f (Hann window): a partial with
// its beating sidebands, for partials that are not single lines.
double energieBande (const std::vector<float>& x, size_t debut, size_t n, double sr, double f, double largeur);

// Power-weighted mean frequency of the harmonics (their amplitudes from `harmoniques`).
double centroide (const std::vector<double>& amplitudes, double f0);

// Integer lag in [0, maxRetard] at which y best matches x (the lag of y behind x) by normalised
// cross-correlation over y[debut, debut + n); the correlation at that lag in `correlation`.
int retardMesure (const std::vector<float>& x, const std::vector<float>& y, size_t debut, size_t n, int maxRetard,
                  double* correlation = nullptr);

// Least-squares gain of y against x delayed by `retard` over y[debut, debut + n).
double gainMesure (const std::vector<float>& x, const std::vector<float>& y, size_t debut, size_t n, int retard);

// Root mean square of x[debut, debut + n).
double rms (const std::vector<float>& x, size_t debut, size_t n);

// Level of x[debut, debut + n) in dB: 20 log10 of its root mean square; -inf for silence.
double rmsDb (const std::vector<float>& x, size_t debut, size_t n);

} // namespace essai
