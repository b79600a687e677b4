#pragma once
// Music analysis of the chord detection: the frames heard by the listening front end become one
// record per musical beat, its loudness and two 12-bin pitch-class profiles (treble and bass). The
// notes of each beat are found by a non-negative sparse decomposition of the beat's mean spectrum
// over 144 harmonic note templates tuned to the tuning heard in the music. Detection thread only.

#include "assistants/EcouteMusique.h"
#include "engine/Reglages.h"
#include "engine/Tonalite.h"

#include <cstdint>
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

// One grid cell as decoded from the music.
struct CaseDetectee
{
    bool entendue = false; // at least half its beats were heard
    uint16_t accord = 0;   // chord code, 0 = none could be named
    bool sure = true;      // no other root or quality comes within 0.06
    bool nette = true;     // no other root comes within 0.05
    double confiance = 0.0;
};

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

    // A layout of grid cells over the analysis beats: cell k covers the beats
    // [(premiereCase + k) x tempsParCase + origine, + tempsParCase).
    struct Reglage
    {
        int tempsParCase = 1;
        int tempsParMesure = 4;
        int origine = 0;
        int premiereCase = 0;
        int nbCases = 0;
    };

    static constexpr int NB_ACCORDS = 108; // 9 types x 12 roots; index i is chord code i + 2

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

    // Detection thread, once prepared: the score of each of the 108 candidate chords on a range's
    // profiles, the key found by chercherTonalite() adding its prior. Fills `scores` (resized to 108).
    void emission (const Chroma& c, std::vector<double>& scores) const;

    // Detection thread: the key of the music from the chords of every half bar (every bar when
    // `tempsParMesure` is odd) and their pitch-class profile. Sets `tonalite` and `poidsTonalite`.
    void chercherTonalite (int tempsParMesure, int = 0);

    // Detection thread: the most likely chord of every cell of the layout (one Viterbi pass whose
    // change cost depends on where the cell falls in the bar), each graded. `nbCases` records.
    std::vector<CaseDetectee> cases (const Reglage& r) const;

    // Detection thread: the share of bars in which the music clearly changes chord inside the bar;
    // `changements` receives how many such changes were counted.
    double changementsDansLaMesure (const Reglage& r, int& changements) const;

    // The weight of a frame whose centre lies at fraction `phase` (0..1) of its beat: about a third
    // near a beat boundary, full in the middle.
    static double poidsTrame (double phase) noexcept;

    std::vector<CasierMusique> casiers; // one per beat from premierTemps on
    int premierTemps = 0;
    int nbCasiers = 0;        // beats with `present` set
    double accordage = 0.0;   // tuning of the music in semitones, -0.5..0.5
    double reference = 0.0;   // the 95th-percentile frame level
    // What the bass's own overtones leave in the treble a twelfth above it (its third harmonic, at
    // the fifth of its pitch class), as a share of its weight in the bass: measured on this music.
    double echoQuinte = 0.0;
    Tonalite tonalite;        // set by the key search
    double poidsTonalite = 0.0;
};

// True for the chord types heard as minor: m, m7 and dim.
constexpr bool typeMineur (int type) noexcept { return type == 1 || type == 4 || type == 7; }

// The grid's timing of a snapshot counted in the analysis's beats: the analysis beat is the
// grid's beat, or a quarter note when the grid's beat is longer (so 2/2 analyses quarters).
struct Mesure
{
    explicit Mesure (const ReglagesGrille& g) noexcept;

    double a = 1.0;        // quarter notes per denominator beat
    double temps = 1.0;    // analysis beat, quarter notes
    int parTemps = 1;      // analysis beats per denominator beat
    int parMesure = 4;     // analysis beats per bar
    double mesure = 4.0;   // quarter notes per bar
    int numerateur = 4;
    bool moities = true;   // the bar splits into two halves

    // Analysis beats per cell of dureeCase (0 one beat, 1 two beats, other one bar).
    int tempsParCase (int dureeCase) const noexcept;
};

// Detection thread: whether the last two passes of the grid's loop carry the same chords (1), differ
// (0), or cannot be told apart yet (-1), from what the front end heard. While listening the newer
// pass must have been heard to its end; once the listening is over (`fini`) a pass heard in part is
// compared too, over the cells heard in both.
int toursPareils (const EcouteMusique& ecoute, const ReglagesGrille& grille, bool fini = false);

} // namespace virelane
