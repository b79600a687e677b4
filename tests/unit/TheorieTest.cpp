// Music theory: chord names, scale masks, harmony notes, diatonic triads, chord recognition from
// held keys and the grid cell under a song position.

#include "engine/Theorie.h"

#include <gtest/gtest.h>

#include <bit>
#include <climits>
#include <cmath>
#include <algorithm>
#include <limits>
#include <string>
#include <vector>

using namespace virelane;

namespace
{
enum Intervalle { MOINS_OCTAVE, MOINS_SIXTE, MOINS_QUINTE, MOINS_QUARTE, MOINS_TIERCE, UNISSON,
                  PLUS_TIERCE, PLUS_QUARTE, PLUS_QUINTE, PLUS_SIXTE, PLUS_OCTAVE };

enum Gamme { CHROMATIQUE, MAJEUR, MINEUR, MINEUR_HARMONIQUE, DORIEN, PHRYGIEN, MIXOLYDIEN,
             PENTA_MAJEUR, PENTA_MINEUR, BLUES };

[[maybe_unused]] constexpr int C = 0, Db = 1, D = 2, Eb = 3, E = 4, F = 5, Gb = 6, G = 7, Ab = 8, A = 9, Bb = 10, B = 11;

int limiter (int v, int lo, int hi) { return v < lo ? lo : (v > hi ? hi : v); }
int mod12 (int v) { return ((v % 12) + 12) % 12; }
} // namespace

// ---------------------------------------------------------------------------------------------
// Names

TEST (Theorie, NomAccordCoversHoldTacetChordsAndNonChords)
{
    const struct { unsigned code; const char* nom; } cas[] = {
        { 0, "-" }, { 1, "x" }, { 2, "C" }, { 9, "G" }, { 14, "Cm" }, { 23, "Am" }, { 36, "Bb7" },
        { 44, "F#maj7" }, { 77, "Ebsus4" }, { 102, "Eaug" }, { 121, "B5" }, { 122, "x" }, { 200, "x" },
        { 65535, "x" },
    };
    for (const auto& c : cas)
        EXPECT_EQ (nomAccord (static_cast<uint16_t> (c.code)), c.nom) << "code " << c.code;
}

TEST (Theorie, EveryChordCodeNamesRootAndType)
{
    for (int type = 0; type < 10; ++type)
        for (int racine = 0; racine < 12; ++racine)
            EXPECT_EQ (nomAccord (static_cast<uint16_t> (2 + 12 * type + racine)),
                       std::string (NOMS_NOTES[racine]) + SUFFIXES[type]);
}

TEST (Theorie, NomTonaliteClampsTonic)
{
    const struct { int tonique; bool mineur; const char* nom; } cas[] = {
        { 0, false, "C Major" }, { 9, true, "A Minor" }, { 3, false, "Eb Major" },
        { -4, true, "C Minor" }, { 40, false, "B Major" }, { INT_MIN, false, "C Major" },
    };
    for (const auto& c : cas)
    {
        Tonalite t;
        t.tonique = c.tonique;
        t.mineur = c.mineur;
        EXPECT_EQ (nomTonalite (t), c.nom);
    }
}

// ---------------------------------------------------------------------------------------------
// Scales

TEST (Theorie, MasqueGammeRotatesRelativeMaskByTonic)
{
    const struct { int tonique, gamme; unsigned masque; } cas[] = {
        { 0, MAJEUR, 0xab5 },
        { 0, CHROMATIQUE, 0xfff },
        { 9, MINEUR, 0xab5 },                    // A minor shares C major's notes
        { 7, MAJEUR, (0xab5 & ~(1u << F)) | (1u << Gb) },  // G major: F becomes F#
        { 2, DORIEN, 0xab5 },                    // D dorian shares C major's notes
        { 9, PENTA_MINEUR, (1u << A) | (1u << C) | (1u << D) | (1u << E) | (1u << G) },
        { -1, MAJEUR, 0xd5a },                   // tonic -1 is B: B C# D# E F# G# A#
        { 12, MAJEUR, 0xab5 },                   // tonic 12 is C
    };
    for (const auto& c : cas)
        EXPECT_EQ (masqueGamme (c.tonique, c.gamme), c.masque) << c.tonique << "/" << c.gamme;
}

TEST (Theorie, MasqueGammeClampsScaleIndexAndKeepsNoteCount)
{
    const int taille[10] = { 12, 7, 7, 7, 7, 7, 7, 5, 5, 6 };
    for (int g = 0; g < 10; ++g)
        for (int t = -24; t < 36; ++t)
        {
            const uint16_t m = masqueGamme (t, g);
            EXPECT_EQ (m & ~0xfffu, 0u);
            EXPECT_EQ (std::popcount (static_cast<unsigned> (m)), taille[g]);
            EXPECT_TRUE (m & (1u << mod12 (t))) << "tonic belongs to its scale";
        }

    // Out-of-range scale indices take the nearest scale instead of reading past the table.
    for (int g : { -1, -100, INT_MIN })
        EXPECT_EQ (masqueGamme (0, g), masqueGamme (0, CHROMATIQUE));
    for (int g : { 10, 11, 1000, INT_MAX })
        EXPECT_EQ (masqueGamme (0, g), masqueGamme (0, BLUES));
    EXPECT_EQ (masqueGamme (INT_MIN, MAJEUR), masqueGamme (mod12 (INT_MIN), MAJEUR));
    EXPECT_EQ (masqueGamme (INT_MAX, MAJEUR), masqueGamme (mod12 (INT_MAX), MAJEUR));
}

TEST (Theorie, ParentScaleAndDegrees)
{
    const struct { int gamme, parente; int degres[7]; } cas[] = {
        { CHROMATIQUE, CHROMATIQUE, { 0, 1, 2, 3, 4, 5, 6 } },
        { MAJEUR, MAJEUR, { 0, 2, 4, 5, 7, 9, 11 } },
        { MINEUR, MINEUR, { 0, 2, 3, 5, 7, 8, 10 } },
        { MINEUR_HARMONIQUE, MINEUR_HARMONIQUE, { 0, 2, 3, 5, 7, 8, 11 } },
        { PHRYGIEN, PHRYGIEN, { 0, 1, 3, 5, 7, 8, 10 } },
        { PENTA_MAJEUR, MAJEUR, { 0, 2, 4, 5, 7, 9, 11 } },
        { PENTA_MINEUR, MINEUR, { 0, 2, 3, 5, 7, 8, 10 } },
        { BLUES, MINEUR, { 0, 2, 3, 5, 7, 8, 10 } },
        { -3, CHROMATIQUE, { 0, 1, 2, 3, 4, 5, 6 } },
        { 42, MINEUR, { 0, 2, 3, 5, 7, 8, 10 } },   // clamps to Blues
    };
    for (const auto& c : cas)
    {
        EXPECT_EQ (gammeParente (c.gamme), c.parente) << c.gamme;
        int v[7];
        degresGamme (c.gamme, v);
        for (int k = 0; k < 7; ++k)
            EXPECT_EQ (v[k], c.degres[k]) << "scale " << c.gamme << " degree " << k;
    }
}

TEST (Theorie, DegresDeClampsInterval)
{
    const struct { int intervalle, pas; } cas[] = {
        { 0, -7 }, { 1, -5 }, { 4, -2 }, { 5, 0 }, { 6, 2 }, { 9, 5 }, { 10, 7 },
        { -1, -7 }, { INT_MIN, -7 }, { 11, 7 }, { INT_MAX, 7 },
    };
    for (const auto& c : cas)
        EXPECT_EQ (degresDe (c.intervalle), c.pas) << c.intervalle;
}

// ---------------------------------------------------------------------------------------------
// Harmony notes

TEST (Theorie, NoteGammeKnownCases)
{
    const struct { int note, tonique, gamme, intervalle, attendu; } cas[] = {
        // C major
        { 64, C, MAJEUR, PLUS_TIERCE, 67 },
        { 64, C, MAJEUR, PLUS_QUINTE, 71 },
        { 64, C, MAJEUR, MOINS_TIERCE, 60 },
        { 64, C, MAJEUR, MOINS_SIXTE, 55 },
        { 71, C, MAJEUR, PLUS_TIERCE, 74 },     // B up a third crosses into the next octave
        { 61, C, MAJEUR, PLUS_TIERCE, 65 },     // C# equidistant from C and D snaps up to D
        { 60, C, MAJEUR, MOINS_TIERCE, 57 },    // C down a third borrows an octave
        { 62, C, MAJEUR, PLUS_QUARTE, 67 },
        { 65, C, MAJEUR, PLUS_QUARTE, 71 },     // F up a fourth is the tritone B in the scale
        // Chromatic: fixed semitones
        { 64, C, CHROMATIQUE, PLUS_SIXTE, 73 },
        { 64, C, CHROMATIQUE, MOINS_QUINTE, 57 },
        { 64, C, CHROMATIQUE, PLUS_TIERCE, 68 },
        { 64, C, CHROMATIQUE, MOINS_QUARTE, 59 },
        // A pentatonic minor counts its steps in A minor
        { 72, A, PENTA_MINEUR, PLUS_TIERCE, 76 },
        // A harmonic minor: the raised seventh
        { 64, A, MINEUR_HARMONIQUE, PLUS_TIERCE, 68 },
        // Notes below the tonic in its octave
        { 57, A, MINEUR, PLUS_TIERCE, 60 },
        { 0, C, MAJEUR, MOINS_TIERCE, -3 },
    };
    for (const auto& c : cas)
        EXPECT_EQ (noteGamme (c.note, c.tonique, c.gamme, c.intervalle), c.attendu)
            << "note " << c.note << " key " << c.tonique << " scale " << c.gamme << " interval "
            << NOMS_INTERVALLES[c.intervalle];
}

TEST (Theorie, NoteGammeUnisonAndOctavesIgnoreKey)
{
    for (int g = 0; g < 10; ++g)
        for (int t = 0; t < 12; ++t)
            for (int n = 0; n < 128; ++n)
            {
                ASSERT_EQ (noteGamme (n, t, g, UNISSON), n);
                ASSERT_EQ (noteGamme (n, t, g, PLUS_OCTAVE), n + 12);
                ASSERT_EQ (noteGamme (n, t, g, MOINS_OCTAVE), n - 12);
            }
}

// For every key, scale, interval and MIDI note: the harmony note moves in the interval's direction
// by at most an octave, lands on the parent scale, and the chromatic scale uses fixed semitones.
TEST (Theorie, NoteGammePropertiesOverAllInputs)
{
    const int fixes[11] = { -12, -9, -7, -5, -4, 0, 4, 5, 7, 9, 12 };
    for (int g = 0; g < 10; ++g)
        for (int t = 0; t < 12; ++t)
        {
            const uint16_t parent = masqueGamme (t, gammeParente (g));
            for (int iv = 0; iv < 11; ++iv)
                for (int n = 0; n < 128; ++n)
                {
                    const int r = noteGamme (n, t, g, iv);
                    const int d = r - n;
                    ASSERT_LE (std::abs (d), 12) << n << " " << t << " " << g << " " << iv;
                    if (iv < UNISSON)
                    {
                        ASSERT_LT (d, 0) << n << " " << t << " " << g << " " << iv;
                    }
                    if (iv > UNISSON)
                    {
                        ASSERT_GT (d, 0) << n << " " << t << " " << g << " " << iv;
                    }
                    if (g == CHROMATIQUE)
                    {
                        ASSERT_EQ (d, fixes[iv]);
                    }
                    else if (iv != UNISSON && iv != PLUS_OCTAVE && iv != MOINS_OCTAVE)
                    {
                        ASSERT_TRUE (parent & (1u << mod12 (r))) << n << " " << t << " " << g << " " << iv;
                    }
                }
        }
}

// Wild key, scale and interval values behave as their wrapped or clamped equivalents.
TEST (Theorie, NoteGammeOutOfRangeInputsActAsClamped)
{
    const int toniques[] = { -13, -1, 12, 25, 1000, INT_MIN, INT_MAX };
    const int gammes[] = { -5, -1, 10, 99, INT_MIN, INT_MAX, 1, 8 };
    const int intervalles[] = { -1, 11, 50, INT_MIN, INT_MAX, 3, 6, 9 };
    for (int t : toniques)
        for (int g : gammes)
            for (int iv : intervalles)
                for (int n = 0; n < 128; n += 7)
                    ASSERT_EQ (noteGamme (n, t, g, iv), noteGamme (n, mod12 (t), limiter (g, 0, 9), limiter (iv, 0, 10)))
                        << n << " " << t << " " << g << " " << iv;
}

// ---------------------------------------------------------------------------------------------
// Diatonic triads

TEST (Theorie, TriadeOnEachDegree)
{
    const struct { int tonique, gamme; const char* noms[7]; } cas[] = {
        { C, MAJEUR, { "C", "Dm", "Em", "F", "G", "Am", "Bdim" } },
        { C, CHROMATIQUE, { "C", "Dm", "Em", "F", "G", "Am", "Bdim" } },
        { A, MINEUR_HARMONIQUE, { "Am", "Bdim", "Caug", "Dm", "E", "F", "Abdim" } },
        { G, MAJEUR, { "G", "Am", "Bm", "C", "D", "Em", "F#dim" } },
        { A, PENTA_MINEUR, { "Am", "Bdim", "C", "Dm", "Em", "F", "G" } },
        { D, DORIEN, { "Dm", "Em", "F", "G", "Am", "Bdim", "C" } },
    };
    for (const auto& c : cas)
        for (int d = 0; d < 7; ++d)
        {
            const uint16_t code = triade (c.tonique, c.gamme, d);
            EXPECT_TRUE (estAccord (code));
            EXPECT_EQ (nomAccord (code), c.noms[d]) << "key " << c.tonique << " scale " << c.gamme << " degree " << d;
        }
}

TEST (Theorie, TriadeDegreeWrapsModuloSeven)
{
    EXPECT_EQ (nomAccord (triade (C, MAJEUR, -1)), "Bdim");
    EXPECT_EQ (nomAccord (triade (C, MAJEUR, -7)), "C");
    EXPECT_EQ (nomAccord (triade (C, MAJEUR, 8)), "Dm");
    EXPECT_EQ (triade (C, MAJEUR, INT_MIN), triade (C, MAJEUR, ((INT_MIN % 7) + 7) % 7));
    EXPECT_EQ (nomAccord (triade (-12, MAJEUR, 0)), "C");
    EXPECT_EQ (nomAccord (triade (INT_MAX, 100, 3)), nomAccord (triade (mod12 (INT_MAX), BLUES, 3)));
}

// ---------------------------------------------------------------------------------------------
// Chord recognition from held MIDI keys (key of C major unless stated)

namespace
{
// Recognition as the processor calls it: a bit per held key, the lowest key as the bass.
uint16_t reconnaitre (const std::vector<int>& touches, int tonique = C, int gamme = MAJEUR)
{
    unsigned masque = 0;
    int plusBasse = 128;
    for (int k : touches)
    {
        masque |= 1u << (k % 12);
        plusBasse = std::min (plusBasse, k);
    }
    return reconnaitreAccord (static_cast<uint16_t> (masque), plusBasse % 12, tonique, gamme);
}
} // namespace

TEST (Theorie, ReconnaitreAccordKnownChords)
{
    const struct { std::vector<int> touches; const char* nom; } cas[] = {
        { { 60 }, "C" },
        { { 62 }, "Dm" },
        { { 71 }, "Bdim" },
        { { 61 }, "C#aug" },            // off-scale key measured from its nearest degree
        { { 60, 64 }, "C" },
        { { 64, 72 }, "C" },            // E below C: the other note is C, a minor sixth up
        { { 57, 60 }, "Am" },           // A below C: a minor third on the bass A
        { { 67, 72 }, "C" },            // G below C: a fourth, triad on the upper note
        { { 64, 69 }, "Am" },           // E below A: a fourth, triad on the upper note
        { { 60, 65 }, "F" },
        { { 60, 63 }, "Cm" },
        { { 60, 70 }, "C7" },
        { { 60, 71 }, "Cmaj7" },
        { { 60, 66 }, "C" },
        { { 60, 62 }, "C" },
        { { 62, 71 }, "Bm" },           // D below B: a major sixth, minor on the upper note
        { { 60, 64, 67 }, "C" },
        { { 60, 62, 67 }, "Csus2" },
        { { 60, 67, 74 }, "Csus2" },
        { { 60, 65, 67 }, "Csus4" },
        { { 60, 63, 66 }, "Cdim" },
        { { 60, 64, 68 }, "Caug" },
        { { 57, 60, 64, 67 }, "Am7" },
        { { 60, 61, 62 }, "Csus2" },
        { { 64, 67, 72 }, "C" },        // first inversion still names its root
    };
    for (const auto& c : cas)
        EXPECT_EQ (nomAccord (reconnaitre (c.touches)), c.nom) << "keys starting " << c.touches.front();
}

TEST (Theorie, ReconnaitreAccordFollowsKeyAndScale)
{
    const struct { std::vector<int> touches; int tonique, gamme; const char* nom; } cas[] = {
        { { 62 }, G, MAJEUR, "D" },                     // D in G major: F# third
        { { 64 }, A, MINEUR_HARMONIQUE, "E" },          // raised seventh gives the major dominant
        { { 71 }, A, MINEUR_HARMONIQUE, "Bdim" },
        { { 60 }, A, PENTA_MINEUR, "C" },               // counted in A minor
        { { 62, 67 }, D, MAJEUR, "G" },                 // a fourth: the upper note's triad, IV in D
        { { 62, 67 }, Eb, MAJEUR, "Gm" },               // ... and iii in Eb
    };
    for (const auto& c : cas)
        EXPECT_EQ (nomAccord (reconnaitre (c.touches, c.tonique, c.gamme)), c.nom)
            << "keys starting " << c.touches.front() << " key " << c.tonique << " scale " << c.gamme;
}

TEST (Theorie, ReconnaitreAccordEmptyAndOddInputs)
{
    EXPECT_EQ (reconnaitreAccord (0, 0, C, MAJEUR), 0);
    EXPECT_EQ (reconnaitreAccord (0xf000, 3, C, MAJEUR), 0) << "bits above the twelve pitch classes";
    // Every key alone in the Chromatic scale gives a major triad.
    for (int p = 0; p < 12; ++p)
        EXPECT_EQ (reconnaitreAccord (static_cast<uint16_t> (1u << p), p, C, CHROMATIQUE), 2 + p);
    // A bass that is not among the held keys falls back to the lowest held pitch class.
    EXPECT_EQ (nomAccord (reconnaitreAccord ((1u << E) | (1u << G) | (1u << C), 5, C, MAJEUR)), "C");
    EXPECT_EQ (nomAccord (reconnaitreAccord ((1u << C) | (1u << E), 99, C, MAJEUR)), "C");
    EXPECT_EQ (nomAccord (reconnaitreAccord (1u << D, -1, C, MAJEUR)), "Dm");
}

// Any held pitch-class set, bass, key and scale gives a real chord.
TEST (Theorie, ReconnaitreAccordAlwaysReturnsAChord)
{
    const struct { int tonique, gamme; } cles[] = { { C, MAJEUR }, { Eb, BLUES }, { 100, -7 } };
    for (const auto& k : cles)
        for (unsigned m = 1; m < 4096; ++m)
            for (int basse = 0; basse < 12; ++basse)
                ASSERT_TRUE (estAccord (reconnaitreAccord (static_cast<uint16_t> (m), basse, k.tonique, k.gamme)))
                    << m << " " << basse;
}

// Playing any chord of three or four notes with its root in the bass names that chord.
TEST (Theorie, ReconnaitreAccordRecognisesEveryFullChordInRootPosition)
{
    for (int type = 0; type < 9; ++type)
        for (int racine = 0; racine < 12; ++racine)
        {
            unsigned m = 0;
            for (int k = 0; k < 4; ++k)
                if (NOTES_TYPES[type][k] >= 0)
                    m |= 1u << ((racine + NOTES_TYPES[type][k]) % 12);
            EXPECT_EQ (reconnaitreAccord (static_cast<uint16_t> (m), racine, Eb, DORIEN), 2 + 12 * type + racine)
                << NOMS_NOTES[racine] << SUFFIXES[type];
        }
}

// ---------------------------------------------------------------------------------------------
// Grid cells

namespace
{
ReglagesGrille grille (int dureeCase, int lecture, int longueur, int depart = 1, int num = 4, int den = 4)
{
    ReglagesGrille g;
    g.dureeCase = dureeCase;
    g.lecture = lecture;
    g.longueur = longueur;
    g.depart = depart;
    g.numerateur = num;
    g.denominateur = den;
    return g;
}
constexpr int BOUCLE = 0, CHANSON = 1;
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
constexpr double INF = std::numeric_limits<double>::infinity();
} // namespace

TEST (Theorie, CaseAKnownPositions)
{
    const struct { ReglagesGrille g; double ppq; int attendu; } cas[] = {
        // 4/4, one-bar cells, Song
        { grille (2, CHANSON, 16), 0.0, 0 },
        { grille (2, CHANSON, 16), 3.9999999, 1 },     // a hair before the bar line counts in the next bar
        { grille (2, CHANSON, 16), 3.99, 0 },
        { grille (2, CHANSON, 16), 4.0, 1 },
        { grille (2, CHANSON, 16), -0.5, -1 },
        { grille (2, CHANSON, 16), 10000.0, 255 },
        { grille (2, CHANSON, 16, 3), 8.0, 0 },        // start bar 3
        { grille (2, CHANSON, 16, 3), 7.0, -1 },
        // one- and two-beat cells, Song
        { grille (0, CHANSON, 16), 5.5, 5 },
        { grille (1, CHANSON, 16), 5.5, 2 },
        // Loop of 16 beats, one-bar cells: 4 cells
        { grille (2, BOUCLE, 16), 0.0, 0 },
        { grille (2, BOUCLE, 16), 15.9, 3 },
        { grille (2, BOUCLE, 16), 16.0, 0 },
        { grille (2, BOUCLE, 16), -1.0, 3 },            // before the start bar wraps into the loop
        { grille (2, BOUCLE, 16, 2), 2.0, 3 },
        // Loop of 12 beats in one-bar cells of 4/4: 3 cells
        { grille (2, BOUCLE, 12), 11.0, 2 },
        // Loop shorter than a cell: one cell
        { grille (2, BOUCLE, 2), 1.5, 0 },
        // Loop of 6 beats in one-bar cells: the last cell is partial, ceil gives 2 cells
        { grille (2, BOUCLE, 6), 5.0, 1 },
        // 6/8: beat of half a quarter note, one-beat cells, 4-beat loop of 4 cells
        { grille (0, BOUCLE, 4, 1, 6, 8), 0.0, 0 },
        { grille (0, BOUCLE, 4, 1, 6, 8), 0.5, 1 },
        { grille (0, BOUCLE, 4, 1, 6, 8), 1.0, 2 },
        { grille (0, BOUCLE, 4, 1, 6, 8), 1.9, 3 },
        { grille (0, BOUCLE, 4, 1, 6, 8), 2.0, 0 },
        // 6/8 bars are 3 quarter notes
        { grille (2, CHANSON, 16, 1, 6, 8), 6.0, 2 },
        // Huge loop: cell count capped at 256
        { grille (0, BOUCLE, 1000), 999.0, 255 },
    };
    for (const auto& c : cas)
        EXPECT_EQ (c.g.caseA (c.ppq), c.attendu)
            << "ppq " << c.ppq << " cell " << c.g.dureeCase << " play " << c.g.lecture << " len " << c.g.longueur
            << " start " << c.g.depart << " sig " << c.g.numerateur << "/" << c.g.denominateur;
}

TEST (Theorie, CaseANonFinitePositionIsNoCell)
{
    for (int lecture : { BOUCLE, CHANSON })
        for (double ppq : { NaN, INF, -INF })
            EXPECT_EQ (grille (2, lecture, 16).caseA (ppq), -1) << lecture << " " << ppq;
}

// Broken time signatures, empty loops and extreme positions give a cell in range, never a crash.
TEST (Theorie, CaseAOddSettingsStayInRange)
{
    const ReglagesGrille reglages[] = {
        grille (2, BOUCLE, 0),                    // empty loop counts as one beat
        grille (2, BOUCLE, -16),
        grille (2, BOUCLE, 16, 1, 0, 0),          // no time signature: taken as 4/4
        grille (2, BOUCLE, 16, 1, -3, -8),
        grille (0, BOUCLE, 16, 1, 1, 32),
        grille (2, CHANSON, 16, 1, 0, 4),
        grille (2, CHANSON, 16, INT_MIN, INT_MAX, 1),
        grille (2, BOUCLE, INT_MAX, INT_MAX, INT_MAX, INT_MAX),
        grille (7, 9, 64, 256, 7, 16),
        grille (-1, -1, 64, 0, 3, 2),
    };
    const double positions[] = { 0.0, 1e-300, -1e-300, 0.25, 3.9999999, 1e6, -1e6, 1e15, -1e15,
                                 1e300, -1e300, std::numeric_limits<double>::max(),
                                 -std::numeric_limits<double>::max(), std::numeric_limits<double>::denorm_min() };
    for (const auto& g : reglages)
        for (double ppq : positions)
        {
            const int c = g.caseA (ppq);
            if (g.lecture == CHANSON)
                EXPECT_TRUE (c >= -1 && c <= 255) << ppq;
            else
                EXPECT_TRUE (c >= 0 && c <= 255) << ppq;
        }

    EXPECT_EQ (grille (2, BOUCLE, 0).caseA (0.5), 0);
    EXPECT_EQ (grille (0, BOUCLE, 0).caseA (0.5), 0);
    EXPECT_EQ (grille (2, BOUCLE, 16, 1, 0, 0).caseA (5.0), grille (2, BOUCLE, 16).caseA (5.0));
    EXPECT_EQ (grille (2, CHANSON, 16, 1, 0, 4).caseA (9.0), 2);
    // 1/32: bars of an eighth of a quarter note; in Song they run out at 255 quickly.
    EXPECT_EQ (grille (2, CHANSON, 16, 1, 1, 32).caseA (0.25), 2);
    EXPECT_EQ (grille (2, CHANSON, 16, 1, 1, 32).caseA (100.0), 255);
}

// A time signature field of 0 or below counts as 4 in every length the grid's timing gives, so
// the cell count, the bars and the cell under a position all agree with the 4/4 grid.
TEST (Theorie, GrilleSansSignatureCompteEnQuatreTemps)
{
    const struct { int num, den, numVu, denVu; } signatures[] = {
        { 0, 4, 4, 4 }, { -3, 4, 4, 4 }, { 3, 0, 3, 4 }, { 6, -8, 6, 4 }, { 0, 0, 4, 4 },
    };
    for (const auto& s : signatures)
        for (int duree : { 0, 1, 2 })
            for (int lecture : { BOUCLE, CHANSON })
                for (int longueur : { 4, 6, 16 })
                {
                    const auto g = grille (duree, lecture, longueur, 3, s.num, s.den);
                    const auto vu = grille (duree, lecture, longueur, 3, s.numVu, s.denVu);
                    const auto trace = ::testing::Message() << s.num << "/" << s.den << " cell " << duree << " play "
                                                           << lecture << " len " << longueur;
                    EXPECT_EQ (g.tempsParMesure(), s.numVu) << trace;
                    EXPECT_EQ (g.dureeMesure(), vu.dureeMesure()) << trace;
                    EXPECT_EQ (g.dureeCellule(), vu.dureeCellule()) << trace;
                    EXPECT_EQ (g.dureeBoucle(), vu.dureeBoucle()) << trace;
                    EXPECT_EQ (g.origine(), vu.origine()) << trace;
                    EXPECT_EQ (g.nbCases(), vu.nbCases()) << trace;
                    for (double ppq : { -3.0, 0.0, 7.5, 9.0, 33.25 })
                        EXPECT_EQ (g.caseA (ppq), vu.caseA (ppq)) << trace << " ppq " << ppq;
                }
    // One-bar cells over a 16-beat loop: four cells, never the one cell a zero-length bar would give.
    EXPECT_EQ (grille (2, BOUCLE, 16, 1, 0, 4).nbCases(), 4);
}
