// Chords-mode voicing of the four harmony voices: which chord tone each voice takes around the sung
// note, with the root rule, the step costs, the notes already held by other voices, and the unison
// and octave voices that always double the sung note.

#include "engine/Moteur.h"
#include "engine/Theorie.h"

#include <gtest/gtest.h>

#include <array>
#include <string>

namespace
{
constexpr int OFF = -1; // voice switched off

// Chord code of a chord type (index into SUFFIXES) on a root pitch class.
constexpr uint16_t accord (int type, int racine) { return static_cast<uint16_t> (2 + 12 * type + racine); }

constexpr uint16_t C = accord (0, 0);
constexpr uint16_t AM = accord (1, 9);
constexpr uint16_t G7 = accord (2, 7);
constexpr uint16_t CSUS4 = accord (6, 0);
constexpr uint16_t CDIM = accord (7, 0);
constexpr uint16_t C5 = accord (9, 0);

// Interval indices.
enum { MOINS_OCTAVE, MOINS_SIXTE, MOINS_QUINTE, MOINS_QUARTE, MOINS_TIERCE, UNISSON,
       TIERCE, QUARTE, QUINTE, SIXTE, OCTAVE };

struct Cas
{
    const char* nom;
    int chantee;
    uint16_t code;
    std::array<int, 4> intervalles; // OFF = voice off (interval then irrelevant)
    std::array<int, 4> attendues;
};

const Cas CAS[] = {
    // Root rule: on the root the third and fifth voices take the chord's own third and fifth.
    { "root C4, +Third and +Fifth", 60, C, { TIERCE, QUINTE, OFF, OFF }, { 64, 67, 60, 60 } },
    { "root A4 of Am, +Third takes the minor third", 69, AM, { TIERCE, QUINTE, OFF, OFF }, { 72, 76, 69, 69 } },
    { "sus4 on the root: +Third is the fourth", 60, CSUS4, { TIERCE, OFF, OFF, OFF }, { 65, 60, 60, 60 } },
    { "dim on the root: +Fifth is the flat fifth", 60, CDIM, { QUINTE, OFF, OFF, OFF }, { 66, 60, 60, 60 } },
    { "power chord: +Fifth falls back to the second tone", 60, C5, { QUINTE, OFF, OFF, OFF }, { 67, 60, 60, 60 } },
    // Costs: nearest chord tone to the nominal interval, with the two closest steps penalised.
    { "E4 on C, +Third: G4 (cost 0.5) beats C5", 64, C, { TIERCE, OFF, OFF, OFF }, { 67, 64, 64, 64 } },
    { "D4 on C, +Third: G4 (1.5) beats E4 (3.7)", 62, C, { TIERCE, OFF, OFF, OFF }, { 67, 62, 62, 62 } },
    { "A4 on Am, -Third: E4", 69, AM, { MOINS_TIERCE, OFF, OFF, OFF }, { 64, 69, 69, 69 } },
    { "E4 on C, -Sixth: G3", 64, C, { MOINS_SIXTE, OFF, OFF, OFF }, { 55, 64, 64, 64 } },
    { "C4 on C, -Fifth: E3 (not on the root rule)", 60, C, { MOINS_QUINTE, OFF, OFF, OFF }, { 52, 60, 60, 60 } },
    { "C4 on C, +Sixth: G4", 60, C, { SIXTE, OFF, OFF, OFF }, { 67, 60, 60, 60 } },
    { "B3 on G7, +Fourth: F4 (cost 1)", 59, G7, { QUARTE, OFF, OFF, OFF }, { 65, 59, 59, 59 } },
    // Notes already held.
    { "two +Third voices on C4: E4 then G4", 60, C, { TIERCE, TIERCE, OFF, OFF }, { 64, 67, 60, 60 } },
    { "+Third and +Fifth both want G over a power chord", 60, C5, { TIERCE, QUINTE, OFF, OFF }, { 67, 72, 60, 60 } },
    { "every candidate held: the second pass doubles", 60, C5, { OCTAVE, QUINTE, SIXTE, OFF }, { 72, 67, 67, 60 } },
    // Unison and octaves double the sung note, even off the chord.
    { "C#4 on C: octaves and unison double it", 61, C, { MOINS_OCTAVE, UNISSON, OCTAVE, TIERCE }, { 49, 61, 73, 64 } },
    { "E4 on C: octave up held, +Third avoids nothing else", 64, C, { OCTAVE, TIERCE, OFF, OFF }, { 76, 67, 64, 64 } },
    // Not a chord: every voice stays on the sung note.
    { "Hold", 60, 0, { TIERCE, QUINTE, OCTAVE, MOINS_TIERCE }, { 60, 60, 60, 60 } },
    { "Tacet", 60, 1, { TIERCE, QUINTE, OCTAVE, MOINS_TIERCE }, { 60, 60, 60, 60 } },
    { "code 122", 60, 122, { TIERCE, QUINTE, OCTAVE, MOINS_TIERCE }, { 60, 60, 60, 60 } },
    // Out-of-range intervals act as the nearest end.
    { "interval 15 acts as +Octave", 60, C, { 15, OFF, OFF, OFF }, { 72, 60, 60, 60 } },
};

class NotesAccord : public ::testing::TestWithParam<Cas>
{
};

TEST_P (NotesAccord, Voicing)
{
    const Cas& c = GetParam();
    int32_t intervalles[4];
    bool allumees[4];
    for (int v = 0; v < 4; ++v)
    {
        allumees[v] = c.intervalles[size_t (v)] != OFF;
        intervalles[v] = allumees[v] ? c.intervalles[size_t (v)] : 5;
    }
    int notes[4] = { -1, -1, -1, -1 };
    virelane::notesAccord (c.chantee, c.code, intervalles, allumees, notes);
    for (int v = 0; v < 4; ++v)
        EXPECT_EQ (notes[v], c.attendues[size_t (v)]) << c.nom << ", voice " << v + 1;
}

INSTANTIATE_TEST_SUITE_P (Cas, NotesAccord, ::testing::ValuesIn (CAS), [] (const auto& cas) {
    std::string nom;
    for (const char* p = cas.param.nom; *p != 0; ++p)
        nom += std::isalnum (static_cast<unsigned char> (*p)) ? *p : '_';
    return std::to_string (cas.index) + "_" + nom;
});

// The voicing is the same for every octave of the sung note: the chord is a pitch-class set.
TEST (NotesAccordOctaves, TransposesWithTheSungNote)
{
    const int32_t intervalles[4] = { TIERCE, QUINTE, MOINS_TIERCE, SIXTE };
    const bool allumees[4] = { true, true, true, true };
    for (uint16_t code = 2; code <= virelane::ACCORD_MAX; ++code)
    {
        for (int chantee = 48; chantee < 60; ++chantee)
        {
            int bas[4], haut[4];
            virelane::notesAccord (chantee, code, intervalles, allumees, bas);
            virelane::notesAccord (chantee + 24, code, intervalles, allumees, haut);
            for (int v = 0; v < 4; ++v)
            {
                ASSERT_EQ (haut[v], bas[v] + 24) << "code " << code << " note " << chantee;
                // Every voice lands on a chord tone (the unison-free voices here all move).
                const int racine = (code - 2) % 12;
                const int type = (code - 2) / 12;
                bool tonDeLAccord = false;
                for (int t : virelane::NOTES_TYPES[type])
                    if (t >= 0 && ((bas[v] - racine - t) % 12 + 12) % 12 == 0)
                        tonDeLAccord = true;
                EXPECT_TRUE (tonDeLAccord) << "code " << code << " note " << chantee << " voice " << v;
                EXPECT_EQ (bas[v] > chantee, v != 2) << "direction, code " << code << " voice " << v;
            }
        }
    }
}
} // namespace
