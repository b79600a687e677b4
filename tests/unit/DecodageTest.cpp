// Chord and key decoding from the beat profiles: chord scores on hand-made profiles (triads,
// sevenths, weak thirds, the key prior), the key from half-bar chords, the Viterbi cells with their
// grading, and the share of bars that change chord inside the bar.

#include "assistants/AnalyseMusique.h"
#include "engine/Theorie.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <initializer_list>
#include <vector>

namespace
{
using virelane::AnalyseMusique;

int meilleur (const std::vector<double>& s)
{
    return static_cast<int> (std::max_element (s.begin(), s.end()) - s.begin());
}

AnalyseMusique::Chroma chroma (std::initializer_list<int> aigus, std::initializer_list<int> basses = {})
{
    AnalyseMusique::Chroma c;
    for (int k : aigus)
        c.aigus[k] += 1.0;
    for (int k : basses)
        c.basses[k] += 1.0;
    c.assez = c.valide = true;
    c.niveau = 1.0;
    return c;
}

// An analysis whose beats the test writes: one chord (its tones in the treble, its root in the
// bass) per beat, -1 for a beat not heard.
AnalyseMusique beats (const std::vector<int>& accords)
{
    AnalyseMusique a;
    a.reference = 1.0;
    a.casiers.resize (accords.size());
    for (size_t b = 0; b < accords.size(); ++b)
    {
        if (accords[b] < 0)
            continue;
        auto& c = a.casiers[b];
        c.present = true;
        c.niveau = 1.0;
        ++a.nbCasiers;
        const int code = accords[b];
        const int racine = (code - 2) % 12, type = (code - 2) / 12;
        for (int j = 0; j < 4; ++j)
            if (virelane::NOTES_TYPES[type][j] >= 0)
                c.aigus[(racine + virelane::NOTES_TYPES[type][j]) % 12] += 1.0;
        c.basses[racine] += 1.0;
    }
    return a;
}

constexpr int C = 2, G = 9, F = 7, AM = 23, DM = 16, EM = 18, G7 = 33, AMIN = 23, E7 = 30;

TEST (DecodageEmission, AccordsEtTiercesFaibles)
{
    const AnalyseMusique a;
    std::vector<double> s;
    const struct { const char* nom; AnalyseMusique::Chroma c; int attendu; } cas[] = {
        { "do_majeur", chroma ({ 0, 4, 7 }), C - 2 },
        { "la_mineur", chroma ({ 9, 0, 4 }, { 9 }), AM - 2 },
        { "sol_septieme", chroma ({ 7, 11, 2, 5 }, { 7 }), G7 - 2 },
        { "fa_basse_seule", chroma ({}, { 5, 9, 0 }), F - 2 },
    };
    for (const auto& k : cas)
    {
        a.emission (k.c, s);
        ASSERT_EQ (s.size(), 108u);
        EXPECT_EQ (meilleur (s), k.attendu) << k.nom;
    }

    // Strong C and G, thirds too weak to tell: C and Cm lose their third alike and meet.
    auto c = chroma ({ 0, 7 });
    c.aigus[3] = c.aigus[4] = 0.1;
    a.emission (c, s);
    EXPECT_DOUBLE_EQ (s[0], s[12]);
    c.aigus[4] = 0.5; // a clear major third separates them
    a.emission (c, s);
    EXPECT_GT (s[0], s[12] + 0.1);
}

TEST (DecodageEmission, PrioriDeLaTonalite)
{
    AnalyseMusique sans, avec;
    avec.tonalite = { true, 0, false, 1.0 };
    avec.poidsTonalite = 1.0;
    std::vector<double> s0, s1;
    const auto c = chroma ({ 0, 4, 7, 2, 9, 3 });
    sans.emission (c, s0);
    avec.emission (c, s1);
    // In C major: C inside (+0.045), D major with F# outside (-0.005), Eb major with Eb and Bb
    // outside (-0.03).
    EXPECT_NEAR (s1[0] - s0[0], 0.045, 1e-12);
    EXPECT_NEAR (s1[2] - s0[2], -0.005, 1e-12);
    EXPECT_NEAR (s1[3] - s0[3], -0.03, 1e-12);
    // In A minor the dominant E major keeps its leading tone G#.
    avec.tonalite = { true, 9, true, 1.0 };
    avec.emission (c, s1);
    EXPECT_NEAR (s1[4] - s0[4], 0.045, 1e-12);
}

TEST (DecodageTonalite, DemiMesuresEtMesures)
{
    // 4/4: C | F | G7 | C, two segments per bar.
    auto a = beats ({ C, C, C, C, F, F, F, F, G7, G7, G7, G7, C, C, C, C });
    a.chercherTonalite (4);
    ASSERT_TRUE (a.tonalite.trouvee);
    EXPECT_EQ (a.tonalite.tonique, 0);
    EXPECT_FALSE (a.tonalite.mineur);
    EXPECT_EQ (a.tonalite.quantite, 8.0);
    EXPECT_GE (a.tonalite.confiance, 0.55);
    EXPECT_NEAR (a.poidsTonalite, 0.3 + 0.7 * a.tonalite.confiance, 1e-12);

    // 3/4 in A minor: one segment per bar.
    auto b = beats ({ AMIN, AMIN, AMIN, DM, DM, DM, E7, E7, E7, AMIN, AMIN, AMIN });
    b.chercherTonalite (3);
    ASSERT_TRUE (b.tonalite.trouvee);
    EXPECT_EQ (b.tonalite.tonique, 9);
    EXPECT_TRUE (b.tonalite.mineur);
    EXPECT_EQ (b.tonalite.quantite, 4.0);

    // A single segment says nothing.
    auto u = beats ({ C, C, -1, -1, -1, -1, -1, -1 });
    u.chercherTonalite (4);
    EXPECT_FALSE (u.tonalite.trouvee);
    EXPECT_EQ (u.poidsTonalite, 0.0);
}

TEST (DecodageCases, CheminEtNotes)
{
    // One-beat cells in 4/4, beat 5 unheard, beat 7 a bare fifth (C and G).
    auto a = beats ({ C, C, G, G, AM, -1, F, F });
    a.casiers[7] = {};
    a.casiers[7].present = true;
    a.casiers[7].niveau = 1.0;
    a.casiers[7].aigus[0] = a.casiers[7].aigus[7] = 1.0;
    a.casiers[7].basses[5] = 1.0;
    AnalyseMusique::Reglage r { 1, 4, 0, 0, 8 };
    const auto cells = a.cases (r);
    ASSERT_EQ (cells.size(), 8u);
    const int attendus[] = { C, C, G, G, AM, 0, F };
    for (int k = 0; k < 7; ++k)
        EXPECT_EQ (cells[static_cast<size_t> (k)].accord, attendus[k]) << k;
    EXPECT_FALSE (cells[5].entendue);
    EXPECT_TRUE (cells[5].sure);
    EXPECT_TRUE (cells[0].sure);
    EXPECT_TRUE (cells[0].nette);
    EXPECT_GT (cells[0].confiance, 0.9);
    // Without a third the quality is a guess: not sure.
    EXPECT_FALSE (cells[7].sure);

    // Bar cells over the same beats: the chord of the bar's majority.
    AnalyseMusique::Reglage mesures { 4, 4, 0, 0, 2 };
    EXPECT_EQ (a.cases (mesures).size(), 2u);
    EXPECT_TRUE (AnalyseMusique().cases (r)[0].sure); // an empty analysis: records only
}

TEST (DecodageCases, ChangementsDansLaMesure)
{
    AnalyseMusique::Reglage demi { 2, 4, 0, 0, 8 };
    int n = -1;
    auto change = beats ({ C, C, G, G, AM, AM, F, F, DM, DM, G, G, C, C, EM, EM });
    EXPECT_DOUBLE_EQ (change.changementsDansLaMesure (demi, n), 1.0);
    EXPECT_EQ (n, 4);
    auto stable = beats ({ C, C, C, C, F, F, F, F, G, G, G, G, C, C, C, C });
    EXPECT_DOUBLE_EQ (stable.changementsDansLaMesure (demi, n), 0.0);
    EXPECT_EQ (n, 0);
    AnalyseMusique::Reglage mesure { 4, 4, 0, 0, 4 };
    EXPECT_EQ (change.changementsDansLaMesure (mesure, n), 0.0); // bar cells cannot change inside
}

} // namespace
