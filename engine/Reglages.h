#pragma once
// Plain snapshot of every setting the engine, the assistants and the editor work from.
// Built once per audio block by the processor (and on demand by other threads); copied, never shared.
// The default member values are also the parameters' defaults.

#include <cstdint>

namespace virelane
{

// The harmony mode and the grid's playback as their parameters store them (`mode`, `lecture`).
inline constexpr int32_t MODE_GAMME = 0;
inline constexpr int32_t MODE_ACCORDS = 1;
inline constexpr int32_t LECTURE_BOUCLE = 0;
inline constexpr int32_t LECTURE_CHANSON = 1;

struct ReglagesVoix
{
    bool on = false;
    int32_t intervalle = 5;   // interval index 0..10 into NOMS_INTERVALLES
    float niveau = -6.0f;     // dB
    float pan = 0.0f;         // -100..100
    float formant = 0.0f;     // semitones
    float detune = 0.0f;      // cents
    float delai = 0.0f;       // ms
    bool solo = false;
};

struct ReglagesGrille
{
    int32_t dureeCase = 2;    // 0 one beat, 1 two beats, 2 one bar
    int32_t lecture = LECTURE_BOUCLE; // LECTURE_BOUCLE or LECTURE_CHANSON
    int32_t longueur = 16;    // loop length in beats
    int32_t depart = 1;       // start bar 1..256
    int32_t numerateur = 4;   // host time signature
    int32_t denominateur = 4;
    int32_t caseChoisie = 0;  // selected cell 0..255

    // The grid's timing: every place that turns these fields into lengths, positions or cells
    // (the engine, the assistants, the editor) asks here, so that one rule holds everywhere.
    // Lengths are in quarter notes. A time signature field of 0 or below means the host told us
    // nothing usable and counts as 4/4; a loop shorter than one beat is one beat.

    // Song playback: the grid runs on from its start bar, 256 cells, instead of looping.
    bool enChanson() const noexcept { return lecture == LECTURE_CHANSON; }

    // Beats in a bar: the numerator.
    int tempsParMesure() const noexcept;
    // One beat (4 / denominator), one bar, and one cell of dureeCase (0 one beat, 1 two beats,
    // any other value one bar); dureeCellule (d) is the cell that dureeCase d would give.
    double dureeTemps() const noexcept;
    double dureeMesure() const noexcept;
    double dureeCellule() const noexcept;
    double dureeCellule (int d) const noexcept;
    // The loop: longueur beats, at least one.
    double dureeBoucle() const noexcept;
    // Song position where the grid starts: the first beat of bar `depart`.
    double origine() const noexcept;
    // Cells of the grid: 256 in Song playback, the loop length over the cell length (rounded up,
    // 1..256) in Loop playback.
    int nbCases() const noexcept;
    // Grid cell at a song position in quarter notes, or -1 for none.
    int caseA (double ppq) const;
};

struct Reglages
{
    int32_t tonique = 0;      // 0..11, C = 0
    int32_t gamme = 1;        // 0..9, Major
    int32_t mode = MODE_GAMME; // MODE_GAMME or MODE_ACCORDS
    float glide = 40.0f;      // ms
    float tune = 70.0f;       // %
    float vibrato = 100.0f;   // %
    float humanize = 20.0f;   // %
    float consonnes = 30.0f;  // %
    float lead = 0.0f;        // dB
    float mix = 100.0f;       // %
    float sortie = 0.0f;      // dB
    bool leadMuet = false;
    uint16_t accordMidi = 0;  // chord code recognised from the held MIDI keys, 0 = none

    ReglagesVoix voix[4] = {
        { true,  6, -6.0f,  -40.0f, 0.0f, 0.0f,  8.0f, false },
        { true,  8, -8.0f,   40.0f, 0.0f, 0.0f, 12.0f, false },
        { false, 0, -10.0f,   0.0f, 0.0f, 0.0f,  5.0f, false },
        { false, 4, -8.0f,    0.0f, 0.0f, 0.0f, 16.0f, false },
    };

    ReglagesGrille grille;

    // Chords mode: the voices follow the grid's (or the MIDI keyboard's) chord, not the scale.
    bool enAccords() const noexcept { return mode == MODE_ACCORDS; }
};

} // namespace virelane
