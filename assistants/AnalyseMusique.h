#pragma once
// Music analysis of the chord detection: the frames heard by the listening front end become one
// record per musical beat, its loudness and two 12-bin pitch-class profiles (treble and bass). The
// notes of each beat are found by a non-negative sparse decomposition of the beat's mean spectrum
// over 144 harmonic note templates tuned to the tuning heard in the music. Detection thread only.

#include "assistants/EcouteMusique.h"
#include "engine/Tonalite.h"

#include <vector>

namespace virelane
{
// One beat of music.
struct CasierMusique
{
    bool present = false; // frames fell into the beat
    double niveau = 0.0;  // sum w^2 x frame level / sum w^2 over its frames
    double aigus[12] = {};  // treble pitch-class weights, C = 0
    double basses[12] = {}; // bass pitch-class weights
};

// The chord types the analysis tries: every type of NOTES_TYPES but the bare fifth.
inline constexpr int TYPES_ESSAYES[9] = { 0, 1, 2, 3, 4, 5, 6, 7, 8 };

class AnalyseMusique
{
public:
    // A range of beats summed.
    struct Chroma
    {
        double niveau = 0.0; // the loudest beat's level
        double aigus[12] = {};
        double basses[12] = {};
        bool assez = false;  // at least half the range's beats were heard
        bool valide = false; // loud and tonal enough to name a chord
    };

    static constexpr int NB_NOTES = 72;              // templates for MIDI 24..95
    static constexpr int NB_MODELES = 2 * NB_NOTES;  // two harmonic decays per note
    static constexpr int MAX_TEMPS = 200000;         // beats an analysis may span

    // Detection thread. Rebuilds every field from the frames `premiere` up to `fin` (exclusive; a
    // negative or too large `fin` means all) of `ecoute`. `temps` is the beat length in quarter notes,
    // `origine` the song position of beat 0, `boucle` the loop length in quarter notes (0: a song, no
    // wrapping). Allocates its working storage once per call, never per beat.
    void preparer (const EcouteMusique& ecoute, double temps, double origine, double boucle, int premiere = 0,
                   int fin = -1);

    // Any thread, once prepared: the summed profiles of beats [debut, fin) in absolute beat indices.
    Chroma chromaDe (int debut, int fin) const noexcept;

    // The weight of a frame whose centre lies at fraction `phase` (0..1) of its beat: about a third
    // near a beat boundary, full in the middle.
    static double poidsTrame (double phase) noexcept;

    std::vector<CasierMusique> casiers; // one per beat from premierTemps on
    int premierTemps = 0;
    int nbCasiers = 0;        // beats with `present` set
    double accordage = 0.0;   // tuning of the music in semitones, -0.5..0.5
    double reference = 0.0;   // the 95th-percentile frame level
    Tonalite tonalite;        // set by the key search
    double poidsTonalite = 0.0;
};

} // namespace virelane
