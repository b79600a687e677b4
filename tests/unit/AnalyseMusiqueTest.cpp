// The music analysis: beats and frame weights, loop folding, the silence and quiet-beat rules, the
// range chroma, pure tones landing in treble-only or bass-only profiles, the tuning measured on
// detuned music, and chord progressions rendered by fluidsynth whose beats must show the chord
// tones in the treble and the bass note in the bass.

#include "assistants/AnalyseMusique.h"
#include "engine/Theorie.h"
#include "support/CompteurAllocations.h"
#include "support/Musique.h"
#include "support/Requis.h"
#include "support/Signaux.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numeric>
#include <string>
#include <vector>

namespace
{
using virelane::AnalyseMusique;
using virelane::EcouteMusique;

// The pitch classes holding the `k` largest weights.
std::vector<int> plusForts (const double* poids, size_t k)
{
    std::vector<int> ordre (12);
    std::iota (ordre.begin(), ordre.end(), 0);
    std::stable_sort (ordre.begin(), ordre.end(), [poids] (int a, int b) { return poids[a] > poids[b]; });
    ordre.resize (k);
    std::sort (ordre.begin(), ordre.end());
    return ordre;
}

double somme (const double* v) { return std::accumulate (v, v + 12, 0.0); }

// A front end prepared at 44.1 kHz whose frames the test writes itself.
struct TramesFaites
{
    TramesFaites() { ecoute.preparer (44100.0); }

    // A frame at `ppq` with level `niveau` and one peak on the band of `midi` (when > 0).
    void ajouter (double ppq, float niveau, double midi = 0.0)
    {
        virelane::Trame t;
        t.ppq = ppq;
        t.niveau = niveau;
        if (midi > 0.0)
            t.bandes[std::lround ((midi - 22.0) * 3.0)] = niveau;
        ecoute.trames.push_back (t);
    }

    EcouteMusique ecoute;
};

// ------------------------------------------------------------------------------------------------
// Beats

TEST (AnalyseMusiqueTemps, PoidsDesTrames)
{
    const struct { double phase, poids; } cas[] = {
        { 0.0, 0.25 + 0.75 * 0.088 }, { 0.5, 1.0 }, { 0.45, 1.0 }, { 0.4, 0.25 + 0.75 * 0.968 }, { 0.99, 0.25 + 0.75 * 0.022 }, { 0.2, 0.25 + 0.75 * 0.528 },
    };
    for (const auto& c : cas)
        EXPECT_NEAR (AnalyseMusique::poidsTrame (c.phase), c.poids, 1e-12) << c.phase;
}

TEST (AnalyseMusiqueTemps, PlacementEtBoucle)
{
    TramesFaites f;
    for (const double ppq : { 17.5, 0.5, 15.9, 31.99, 2.0 })
        f.ajouter (ppq, 0.1f, 60.0);
    AnalyseMusique a;
    a.preparer (f.ecoute, 1.0, 0.0, 16.0);
    EXPECT_EQ (a.premierTemps, 0);
    ASSERT_EQ (a.casiers.size(), 16u); // 15.9 and 31.99 fold onto beat 15, never 16
    EXPECT_EQ (a.nbCasiers, 4);        // beats 0, 1, 2, 15
    for (const int b : { 0, 1, 2, 15 })
        EXPECT_TRUE (a.casiers[static_cast<size_t> (b)].present) << b;

    // Song: beats from the origin, the first record at the lowest beat.
    AnalyseMusique song;
    song.preparer (f.ecoute, 0.5, 4.0, 0.0);
    EXPECT_EQ (song.premierTemps, -7); // quarter 0.5 is beat -7 of half-quarter beats from quarter 4
    EXPECT_EQ (song.casiers.size(), static_cast<size_t> (55 + 7 + 1));
    EXPECT_FALSE (song.casiers[0].present); // beats before the origin never gather frames
    EXPECT_EQ (song.nbCasiers, 3);          // 17.5, 15.9, 31.99 (2.0 and 0.5 lie before the origin)
}

TEST (AnalyseMusiqueTemps, SilenceEtTempsDiscrets)
{
    TramesFaites silence;
    for (int i = 0; i < 40; ++i)
        silence.ajouter (i * 0.1, 1.9e-4f, 60.0);
    AnalyseMusique a;
    a.preparer (silence.ecoute, 1.0, 0.0, 0.0);
    EXPECT_TRUE (a.casiers.empty());
    EXPECT_EQ (a.nbCasiers, 0);

    // Beat 1 is 200 times quieter than the others: present, but with empty profiles.
    TramesFaites f;
    for (int i = 0; i < 40; ++i)
        f.ajouter (i * 0.1 + 0.05, i >= 10 && i < 20 ? 0.0005f : 0.1f, 60.0);
    a.preparer (f.ecoute, 1.0, 0.0, 0.0);
    ASSERT_EQ (a.casiers.size(), 4u);
    EXPECT_EQ (a.nbCasiers, 4);
    EXPECT_TRUE (a.casiers[1].present);
    EXPECT_EQ (somme (a.casiers[1].aigus) + somme (a.casiers[1].basses), 0.0);
    EXPECT_GT (somme (a.casiers[0].aigus), 0.0);
    const auto calme = a.chromaDe (1, 2);
    EXPECT_TRUE (calme.assez);
    EXPECT_FALSE (calme.valide);
    EXPECT_TRUE (a.chromaDe (0, 4).valide);
}

TEST (AnalyseMusiqueChroma, AssezEtValide)
{
    TramesFaites f;
    for (const double ppq : { 0.5, 2.5 }) // beats 0 and 2 of 0..3
        f.ajouter (ppq, 0.1f, 60.0);
    f.ajouter (10.5, 0.1f, 64.0);
    AnalyseMusique a;
    a.preparer (f.ecoute, 1.0, 0.0, 0.0);
    const struct { int debut, fin; bool assez, valide; } cas[] = {
        { 0, 4, true, true },     // 2 of 4
        { 1, 4, false, false },   // 1 of 3
        { 0, 1, true, true },
        { 3, 3, false, false },   // empty range
        { -100, 0, false, false }, // before the records
        { 10, 11, true, true },
        { 10, 2000000000, false, false },
    };
    for (const auto& c : cas)
    {
        const auto r = a.chromaDe (c.debut, c.fin);
        EXPECT_EQ (r.assez, c.assez) << c.debut << ".." << c.fin;
        EXPECT_EQ (r.valide, c.valide) << c.debut << ".." << c.fin;
    }
    const auto deux = a.chromaDe (0, 4);
    EXPECT_EQ (plusForts (deux.aigus, 1), std::vector<int> { 0 });
    EXPECT_FLOAT_EQ (static_cast<float> (deux.niveau), 0.1f);
}

// ------------------------------------------------------------------------------------------------
// Pure tones and tuning, through the front end

AnalyseMusique analyser (const std::vector<float>& x, double sr, double bpm, EcouteMusique& ecoute)
{
    ecoute.preparer (sr);
    musique::ecouter (ecoute, x, sr, { bpm });
    AnalyseMusique a;
    a.preparer (ecoute, 1.0, 0.0, 0.0);
    return a;
}

struct CasTonPur
{
    const char* nom;
    double midi;
    bool aigu;
    double decroissance;
};

const CasTonPur CAS_TONS_PURS[] = {
    // Treble notes of any harmonic richness; bass notes whose partials fall off quickly (richer ones
    // lend their upper partials to treble notes, as a plucked bass does in real music).
    { "do4", 60.0, true, 0.5 },     { "do4_riche", 60.0, true, 0.86 }, { "sol4", 67.0, true, 0.7 },
    { "sib3", 58.0, true, 0.7 },    { "si4", 71.0, true, 0.7 },        { "do5", 72.0, true, 0.7 },
    { "mi2", 40.0, false, 0.5 },    { "la1", 33.0, false, 0.5 },       { "re2", 38.0, false, 0.5 },
    { "fad2", 42.0, false, 0.5 },
};

class AnalyseMusiqueTonPur : public ::testing::TestWithParam<CasTonPur> {};

TEST_P (AnalyseMusiqueTonPur, AiguSeulOuBasseSeule)
{
    const auto& c = GetParam();
    for (const double sr : { 44100.0, 48000.0 })
    {
        const auto x = musique::note (sr, c.midi, 4.0, 0.15, c.decroissance);
        EcouteMusique e;
        const auto a = analyser (x, sr, 120.0, e);
        ASSERT_GE (a.nbCasiers, 6);
        const int classe = static_cast<int> (std::lround (c.midi)) % 12;
        const auto chroma = a.chromaDe (1, 7);
        ASSERT_TRUE (chroma.valide);
        const double* voulu = c.aigu ? chroma.aigus : chroma.basses;
        const double* autre = c.aigu ? chroma.basses : chroma.aigus;
        EXPECT_EQ (plusForts (voulu, 1), std::vector<int> { classe }) << sr;
        EXPECT_GT (voulu[classe], 0.9 * somme (voulu)) << sr; // its harmonics are the same note
        EXPECT_LT (somme (autre), 0.02 * somme (voulu)) << sr;
        EXPECT_NEAR (a.accordage, 0.0, 0.05) << sr;
    }
}

INSTANTIATE_TEST_SUITE_P (Tons, AnalyseMusiqueTonPur, ::testing::ValuesIn (CAS_TONS_PURS),
                          [] (const auto& cas) { return std::string (cas.param.nom); });

TEST (AnalyseMusiqueTonPur, AccordDiscretSurUneBasseForte)
{
    // A chord held in the treble dies away while the bass keeps striking: late in the bar its
    // tones lie far below the bass note. C4 E4 G4 at levels from 1/20 down to 1/80 of a loud E2:
    // the treble still shows the three chord tones, each at least a third of the loudest, and
    // nothing else close to them; the bass shows E alone.
    constexpr int AIGUS[3] = { 60, 64, 67 };
    for (const double sr : { 44100.0, 48000.0 })
        for (const double rapport : { 1.0 / 20.0, 1.0 / 40.0, 1.0 / 80.0 })
        {
            auto x = musique::note (sr, 40.0, 4.0, 0.3, 0.5);
            for (const int midi : AIGUS)
            {
                const auto t = musique::note (sr, midi, 4.0, 0.3 * rapport, 0.6);
                for (size_t i = 0; i < x.size(); ++i)
                    x[i] += t[i];
            }
            EcouteMusique e;
            const auto a = analyser (x, sr, 120.0, e);
            ASSERT_GE (a.nbCasiers, 6);
            const auto chroma = a.chromaDe (1, 7);
            ASSERT_TRUE (chroma.valide);
            EXPECT_EQ (plusForts (chroma.aigus, 3), (std::vector<int> { 0, 4, 7 })) << sr << " 1/" << 1.0 / rapport;
            const double plusFort = *std::max_element (chroma.aigus, chroma.aigus + 12);
            for (const int midi : AIGUS)
                EXPECT_GE (chroma.aigus[midi % 12], plusFort / 3.0) << sr << " 1/" << 1.0 / rapport << " " << midi;
            for (int k = 0; k < 12; ++k)
                if (k != 0 && k != 4 && k != 7)
                    EXPECT_LT (chroma.aigus[k], 0.25 * plusFort) << sr << " 1/" << 1.0 / rapport << " class " << k;
            EXPECT_EQ (plusForts (chroma.basses, 1), std::vector<int> { 4 });
            EXPECT_GT (chroma.basses[4], 0.9 * somme (chroma.basses));
        }
}

TEST (AnalyseMusiqueAccordage, TonsDesaccordes)
{
    const double sr = 44100.0;
    for (const double cents : { 30.0, -30.0, 12.0, 0.0 })
    {
        // A little chord progression of harmonic tones, every note detuned alike.
        std::vector<signaux::Signal> morceaux;
        for (const double racine : { 48.0, 53.0, 55.0, 57.0 })
        {
            std::vector<float> somme (static_cast<size_t> (sr), 0.0f);
            for (const double intervalle : { 0.0, 4.0, 7.0, 12.0 })
            {
                const auto t = signaux::ton (sr, signaux::hzDeMidi (racine + intervalle + cents / 100.0), 1.0, 0.08);
                for (size_t i = 0; i < somme.size(); ++i)
                    somme[i] += t.x[i];
            }
            signaux::Signal s;
            s.frequence = sr;
            s.x = somme;
            morceaux.push_back (s);
        }
        const auto s = signaux::suite (morceaux);
        EcouteMusique e;
        const auto a = analyser (s.x, sr, 120.0, e);
        EXPECT_NEAR (a.accordage * 100.0, cents, 5.0);
    }
}

// ------------------------------------------------------------------------------------------------
// Rendered music

struct Bilan
{
    int temps = 0;
    int aigusJustes = 0;
    int bassesJustes = 0;
};

// Every present beat of the analysis (song from quarter 0) compared with the progression: the
// chord's k tones must be the k strongest treble classes, its bass note the strongest bass class.
Bilan comparer (const AnalyseMusique& a, const musique::Morceau& m, double temps, bool detail = false)
{
    Bilan bilan;
    for (size_t i = 0; i < a.casiers.size(); ++i)
    {
        const auto& casier = a.casiers[i];
        const int b = a.premierTemps + static_cast<int> (i);
        const auto* accord = m.accordA ((b + 0.5) * temps);
        if (! casier.present || accord == nullptr)
            continue;
        std::vector<int> tons;
        const int racine = (accord->code - 2) % 12;
        const int type = (accord->code - 2) / 12;
        for (int j = 0; j < 4; ++j)
            if (virelane::NOTES_TYPES[type][j] >= 0)
                tons.push_back ((racine + virelane::NOTES_TYPES[type][j]) % 12);
        std::sort (tons.begin(), tons.end());
        const int basse = accord->basse >= 0 ? accord->basse : racine;
        ++bilan.temps;
        const bool aigu = plusForts (casier.aigus, tons.size()) == tons && casier.aigus[plusForts (casier.aigus, tons.size())[0]] > 0.0;
        const bool grave = plusForts (casier.basses, 1)[0] == basse && casier.basses[basse] > 0.0;
        bilan.aigusJustes += aigu ? 1 : 0;
        bilan.bassesJustes += grave ? 1 : 0;
        if (detail && (! aigu || ! grave))
        {
            std::printf ("  beat %d %s:", b, virelane::nomAccord (accord->code).c_str());
            for (int k = 0; k < 12; ++k)
                std::printf (" %.2f", casier.aigus[k]);
            std::printf (" | bass");
            for (int k = 0; k < 12; ++k)
                std::printf (" %.2f", casier.basses[k]);
            std::printf ("\n");
        }
    }
    return bilan;
}

struct CasMusique
{
    const char* nom;
    musique::Progression progression;
};

using musique::code;
using musique::Instrument;
using musique::Jeu;

constexpr int MAJ = 0, MIN = 1, SEPT = 2, MAJ7 = 3, MIN7 = 4;

std::vector<CasMusique> casMusique()
{
    std::vector<CasMusique> cas;
    {
        musique::Progression p; // pop: C G Am F on piano, bass and drums
        p.bpm = 100.0;
        p.accords = { { code (0, MAJ), 4 }, { code (7, MAJ), 4 }, { code (9, MIN), 4 }, { code (5, MAJ), 4 } };
        p.instruments = { { 0, Jeu::battu, 55, 85 } };
        p.repetitions = 2;
        cas.push_back ({ "piano_pop", p });
    }
    {
        musique::Progression p; // folk: G D/F# Em C strummed on a steel guitar
        p.bpm = 112.0;
        p.accords = { { code (7, MAJ), 4 }, { code (2, MAJ), 4, 6 }, { code (4, MIN), 4 }, { code (0, MAJ), 4 } };
        p.instruments = { { 25, Jeu::gratte, 52, 90, true } };
        p.basseGrave = 35;
        p.repetitions = 2;
        cas.push_back ({ "guitare_folk", p });
    }
    {
        musique::Progression p; // waltz in A minor: strings held, piano arpeggios, 3/4
        p.bpm = 126.0;
        p.numerateur = 3;
        p.accords = { { code (9, MIN), 3 }, { code (2, MIN), 3 }, { code (4, SEPT), 3 }, { code (9, MIN), 3 },
                      { code (5, MAJ), 3 }, { code (0, MAJ), 3, 4 }, { code (4, MAJ), 6 } };
        p.instruments = { { 48, Jeu::plaque, 57, 70 }, { 0, Jeu::arpege, 60, 75 } };
        p.repetitions = 2;
        cas.push_back ({ "cordes_valse", p });
    }
    {
        musique::Progression p; // jazz: ii-V-I with sevenths, two beats each
        p.bpm = 120.0;
        p.accords = { { code (2, MIN7), 4 }, { code (7, SEPT), 4 }, { code (0, MAJ7), 4 }, { code (9, MIN7), 2 },
                      { code (4, SEPT), 2 } };
        p.instruments = { { 0, Jeu::plaque, 53, 85 }, { 48, Jeu::plaque, 60, 55 } };
        p.repetitions = 2;
        cas.push_back ({ "jazz_septiemes", p });
    }
    return cas;
}

struct Resultat
{
    Bilan bilan;
    double accordage = 0.0;
    std::string erreur;
};

Resultat ecouterProgression (const musique::Progression& p, double sr, bool detail = false)
{
    Resultat r;
    const auto m = musique::rendre (p, sr);
    if (! m.erreur.empty())
    {
        r.erreur = m.erreur;
        return r;
    }
    EcouteMusique e;
    e.preparer (sr);
    musique::ecouter (e, m.signal.x, sr, { p.bpm });
    AnalyseMusique a;
    const double temps = std::min (4.0 / p.denominateur, 1.0);
    a.preparer (e, temps, 0.0, 0.0);
    r.bilan = comparer (a, m, temps, detail);
    r.accordage = a.accordage;
    return r;
}

TEST (AnalyseMusiqueMusique, AccordsEtBassesParTemps)
{
    int temps = 0, aigus = 0, basses = 0;
    for (const double sr : { 44100.0, 48000.0 })
        for (const auto& c : casMusique())
        {
            const auto r = ecouterProgression (c.progression, sr);
            if (! r.erreur.empty())
                ESSAI_ABSENT (r.erreur);
            const double partAigus = static_cast<double> (r.bilan.aigusJustes) / std::max (1, r.bilan.temps);
            const double partBasses = static_cast<double> (r.bilan.bassesJustes) / std::max (1, r.bilan.temps);
            std::printf ("[ measure  ] %s at %.0f Hz: %d beats, chord tones strongest %.0f %%, bass %.0f %%, "
                         "tuning %+.1f cents\n",
                         c.nom, sr, r.bilan.temps, 100.0 * partAigus, 100.0 * partBasses, 100.0 * r.accordage);
            EXPECT_GE (r.bilan.temps, 30) << c.nom;
            EXPECT_GE (partAigus, 0.75) << c.nom << " " << sr;
            EXPECT_GE (partBasses, 0.9) << c.nom << " " << sr;
            EXPECT_NEAR (r.accordage, 0.0, 0.05) << c.nom << " " << sr;
            temps += r.bilan.temps;
            aigus += r.bilan.aigusJustes;
            basses += r.bilan.bassesJustes;
        }
    std::printf ("[ measure  ] all: %d beats, chord tones strongest %.1f %%, bass %.1f %%\n", temps,
                 100.0 * aigus / temps, 100.0 * basses / temps);
    EXPECT_GE (aigus, 0.93 * temps);
    EXPECT_GE (basses, 0.97 * temps);
}

TEST (AnalyseMusiqueAccordage, MusiqueRendueDesaccordee)
{
    for (const double cents : { 30.0, -30.0 })
    {
        auto p = casMusique()[3].progression; // the sevenths, on piano and strings
        p.desaccordCents = cents;
        const auto r = ecouterProgression (p, 44100.0);
        if (! r.erreur.empty())
            ESSAI_ABSENT (r.erreur);
        std::printf ("[ measure  ] rendered %+.0f cents: tuning %+.1f cents, chord tones strongest %.0f %%\n", cents,
                     100.0 * r.accordage, 100.0 * r.bilan.aigusJustes / std::max (1, r.bilan.temps));
        EXPECT_NEAR (100.0 * r.accordage, cents, 5.0);
        // The templates follow the tuning, so the chords are found as well as in tune.
        EXPECT_GE (r.bilan.aigusJustes, 0.85 * r.bilan.temps);
        EXPECT_GE (r.bilan.bassesJustes, 0.9 * r.bilan.temps);
    }
}

TEST (AnalyseMusiqueCout, AllocationsIndependantesDuNombreDeTemps)
{
    // The same music heard for 8 and for 32 beats: preparer() allocates the same number of times.
    const double sr = 44100.0;
    std::vector<float> x;
    for (int i = 0; i < 16; ++i)
    {
        const auto n = musique::note (sr, i % 2 == 0 ? 60.0 : 64.0, 1.0, 0.15);
        x.insert (x.end(), n.begin(), n.end());
    }
    EcouteMusique e;
    e.preparer (sr);
    musique::ecouter (e, x, sr, { 120.0 });
    const auto allocations = [&e] (int trames) {
        AnalyseMusique a;
        a.casiers.reserve (100);
        compteur::Surveillance surveillance;
        a.preparer (e, 1.0, 0.0, 0.0, 0, trames);
        return surveillance.bilan().allocations;
    };
    const int court = static_cast<int> (e.trames.size()) / 4;
    EXPECT_EQ (allocations (court), allocations (static_cast<int> (e.trames.size())));
}
} // namespace
