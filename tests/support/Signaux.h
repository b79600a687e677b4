#pragma once
// Test signals for the pitch analysis and everything downstream of it: band-limited harmonic tones
// with vibrato, noise, legato jumps and gaps, with the true pitch and phase of every sample, and a
// sampled human voice rendered with fluidsynth. Free of GoogleTest so that benchmarks can use it.

#include <cstdint>
#include <string>
#include <vector>

namespace signaux
{

struct Timbre
{
    int harmoniques = 16;       // at most this many, and only those below 0.45 × the sample rate
    double pente = 1.0;         // amplitude of harmonic k ∝ 1 / k^pente
    double vibratoHz = 0.0;
    double vibratoCents = 0.0;  // peak deviation
    double bruit = 0.0;         // white noise RMS relative to the tone's RMS
    double rampe = 0.01;        // seconds of raised-cosine fade at the edges of each sung stretch
    uint32_t graine = 1;        // noise seed; also sets the harmonics' starting phases
};

struct Note
{
    double midi = 69.0;         // fractional MIDI note; <= 0 is a gap (silence)
    double secondes = 0.5;
    double niveau = 0.3;        // amplitude of the equivalent sine
};

struct Signal
{
    double frequence = 48000.0;
    std::vector<float> x;
    std::vector<double> hz;     // true fundamental at each sample; 0 in gaps
    std::vector<double> phase;  // true phase of the fundamental in cycles (cumulative)

    double secondes() const { return static_cast<double> (x.size()) / frequence; }
};

double hzDeMidi (double midi);
double centsEntre (double hz, double reference); // 1200 log2(hz / reference)

Signal sinus (double sr, double hz, double secondes, double niveau);
Signal ton (double sr, double hz, double secondes, double niveau, const Timbre& timbre = {});
Signal bruitBlanc (double sr, double secondes, double rms, uint32_t graine = 7);
Signal silence (double sr, double secondes);

// A sung line: notes follow one another legato (continuous phase, the pitch jumps at once); a
// gap fades the tone out and the next note fades in.
Signal phrase (double sr, const std::vector<Note>& notes, const Timbre& timbre = {});

// A tone whose odd harmonics (the fundamental among them) change strength: at `impairs` (relative
// to the even ones) until `ouverture` seconds after the start, then moving to `impairsFin` over
// `duree` seconds. With weak odd harmonics the tone sounds, and is periodic, an octave higher.
Signal tonQuiSOuvre (double sr, double hz, double secondes, double niveau, double impairs, double ouverture,
                     double duree, double impairsFin = 1.0);

// A pulse-train voice: each glottal cycle excites two damped resonances (700 and 1200 Hz). From
// `rugosite` seconds on, the pulses' strengths follow the repeating pattern `motif` (a rough,
// diplophonic voice whose cycles alternate); before, every pulse has strength 1.
Signal voixPulsee (double sr, double hz, double secondes, double niveau, double rugosite,
                   const std::vector<double>& motif);

// A pulse-train voice (the same two damped resonances as voixPulsee) whose pulse spacing leaps from
// note `de` to note `vers` between two pulses, `instant` seconds in: consecutive cycles look alike
// across the leap. The first pulse comes 20 ms in; hz holds the pitch of each pulse's cycle.
Signal voixPulseeSautee (double sr, double de, double vers, double secondes, double instant);

// A plain sung-like tone for level and timing checks: eight harmonics with a 1/k roll-off at f0 and a
// 5 Hz vibrato of `vibratoDemiTons` peak, scaled so that the fundamental has amplitude 0.6 x
// `amplitude`. Returned as bare samples.
std::vector<float> voixChantee (double sr, double secondes, double f0, float amplitude, double vibratoDemiTons = 0.2);

// Concatenation, for stitching cases together.
Signal suite (const std::vector<Signal>& morceaux);

// A human voice ("Voice Oohs" of the General MIDI sound font), rendered with fluidsynth without
// reverb or chorus, mono. Notes with midi <= 0 are rests; fractional notes are rounded. The
// rendering is cached in dossierTravail(). On failure the signal is empty and erreur says why.
struct Rendu
{
    Signal signal;
    std::string erreur;
};
Rendu voixEchantillonnee (double sr, const std::vector<Note>& notes);

// Renders a standard MIDI file (its bytes) with fluidsynth and the General MIDI sound font at `sr`,
// mixed to mono, with or without fluidsynth's reverb and chorus, at fluidsynth gain `gain`. Cached in
// dossierTravail() under `prefixe` and a hash of the file and the settings. Only `x` is filled.
Rendu rendreMidi (const std::vector<uint8_t>& midi, double sr, const std::string& prefixe, bool effets, double gain);

std::string dossierTravail();

} // namespace signaux
