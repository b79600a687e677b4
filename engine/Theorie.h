#pragma once
// Music theory shared by every subsystem: chord codes and names, note, scale, interval and
// chord-type tables, scale masks, harmony notes, diatonic triads and chord recognition.
// Pure functions; only nomAccord and nomTonalite allocate (they return a string).

#include "engine/Primitives.h"
#include "engine/Reglages.h"
#include "engine/Tonalite.h"

#include <cstdint>
#include <string>

namespace virelane
{

// Chord codes: 0 Hold, 1 Tacet, 2 + 12 x type + root for a chord (largest 121).
inline constexpr uint16_t ACCORD_TENU = 0;
inline constexpr uint16_t ACCORD_TACET = 1;
inline constexpr uint16_t ACCORD_MAX = 121;

inline constexpr bool estAccord (int code) noexcept { return code >= 2 && code <= ACCORD_MAX; }

extern const char* const NOMS_NOTES[12];
extern const char* const SUFFIXES[10];
extern const char* const NOMS_TYPES[10];
extern const int NOTES_TYPES[10][4];
extern const char* const NOMS_GAMMES[10];
extern const char* const NOMS_INTERVALLES[11];
extern const int LONGUEURS[8];

// 12-bit pitch-class mask of key `tonique` in scale `gamme`: the scale's mask relative to the
// tonic, rotated left by the tonic within 12 bits. The tonic is taken modulo 12 and the scale is
// clamped to 0..9 here, so no caller can read past the table. Allocation-free, audio-thread safe.
inline uint16_t masqueGamme (int tonique, int gamme) noexcept
{
    static constexpr uint16_t degres[10] = {
        0xfff,   // Chromatic
        0xab5,   // Major            {0,2,4,5,7,9,11}
        0x5ad,   // Minor            {0,2,3,5,7,8,10}
        0x9ad,   // Harmonic Minor   {0,2,3,5,7,8,11}
        0x6ad,   // Dorian           {0,2,3,5,7,9,10}
        0x5ab,   // Phrygian         {0,1,3,5,7,8,10}
        0x6b5,   // Mixolydian       {0,2,4,5,7,9,10}
        0x295,   // Pentatonic Major {0,2,4,7,9}
        0x4a9,   // Pentatonic Minor {0,3,5,7,10}
        0x4e9,   // Blues            {0,3,5,6,7,10}
    };
    const int g = gamme < 0 ? 0 : (gamme > 9 ? 9 : gamme);
    const int t = classeDe (tonique);
    const unsigned m = degres[g];
    return static_cast<uint16_t> (((m << t) | (m >> (12 - t))) & 0xfffu);
}

// Interval index -> number of scale steps.
int degresDe (int intervalle) noexcept;

// Scale in which a scale's degrees are counted (Pentatonic Major -> Major, Pentatonic Minor and
// Blues -> Minor, any other scale itself after clamping to 0..9).
int gammeParente (int gamme) noexcept;
// The seven degrees (pitch classes 0..11 above the tonic, ascending) in which `gamme` counts its
// steps: the first seven set bits of its parent scale's mask, so a five- or six-note scale yields
// the seven degrees of its parent and every entry is always filled.
void degresGamme (int gamme, int degres[7]) noexcept;

// MIDI note lying `intervalle` from `note` in the key and scale.
int noteGamme (int note, int tonique, int gamme, int intervalle) noexcept;

std::string nomAccord (uint16_t code);

// Chord code of the diatonic triad on scale degree `degre` (any integer, taken modulo 7).
uint16_t triade (int tonique, int gamme, int degre) noexcept;

std::string nomTonalite (const Tonalite& t);

// Chord recognised from the pitch-class mask of held keys and the pitch class of the lowest one.
uint16_t reconnaitreAccord (uint16_t masque, int basse, int tonique, int gamme) noexcept;

} // namespace virelane
