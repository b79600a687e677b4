// The listener's own operations: the note of a mark and its jump filter, the two note followers'
// hysteresis, the next-period search and the mark lookup the renderer relies on.

#include "engine/Ecoute.h"
#include "support/AccesEcoute.h"
#include "support/Signaux.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

using virelane::AccesEcoute;
using virelane::Ecoute;

namespace
{

constexpr double SR = 48000.0;
constexpr uint16_t TOUTES = 0xFFF;
constexpr uint16_t DO_MAJEUR = 0xAB5;

double periodeDe (double note) { return SR / signaux::hzDeMidi (note); }

Ecoute::Marque derniere (const Ecoute& e) { return e.marques[(e.tete + 255) & 255]; }

} // namespace

TEST (Ecoute, NoteDUneMarque)
{
    Ecoute e;
    e.preparer (SR, 720);
    e.ajouterMarque (1000.0, 100.0, TOUTES);
    EXPECT_NEAR (derniere (e).note, 69.0 + 12.0 * std::log2 (480.0 / 440.0), 1e-4);
    EXPECT_NEAR (derniere (e).note, 70.51, 0.005);
    EXPECT_EQ (derniere (e).noteChromatique, 71);
    EXPECT_EQ (derniere (e).noteEchelle, 71);
    EXPECT_EQ (e.nbMarques, 1);
    EXPECT_EQ (derniere (e).numero, 0);

    // Periods below 2 samples count as 2; marks with non-finite values are not recorded.
    Ecoute f;
    f.preparer (SR, 720);
    f.ajouterMarque (1000.0, 0.5, TOUTES);
    EXPECT_NEAR (derniere (f).note, 69.0 + 12.0 * std::log2 (24000.0 / 440.0), 1e-3);
    f.ajouterMarque (std::nan (""), 100.0, TOUTES);
    f.ajouterMarque (2000.0, std::numeric_limits<double>::infinity(), TOUTES);
    EXPECT_EQ (f.nbMarques, 1);
}

// The jump filter, with a mark every 4 ms: octave-type errors are folded back while they stay
// shorter than 0.4 × the run, and never longer than 30 ms (detector errors are over by then, and a
// sung octave leap must get through); large jumps are held back for min(run, 15 ms) and then taken
// as a new start (a new segment only after a run shorter than 80 ms); small ones pass with the
// one-mark delay of the three-mark median.
TEST (Ecoute, FiltreDesSauts)
{
    struct Cas
    {
        const char* nom;
        double course;    // seconds of steady note 60 before the jump
        double saut;      // semitones
        double duree;     // seconds the jump lasts
        double accepte;   // seconds after the jump at which the filtered note reaches it; < 0: never
        bool nouveauSegment;
    };
    const double dt = 0.004;
    const Cas cas[] = {
        { "octave error, folded", 0.2, 12.0, 0.028, -1.0, false },
        { "octave down error, folded", 0.2, -12.0, 0.028, -1.0, false },
        { "octave and fifth error, folded", 0.2, 19.02, 0.028, -1.0, false },
        { "double octave error, folded", 0.2, 24.0, 0.028, -1.0, false },
        { "octave held longer than 30 ms: a leap", 0.2, 12.0, 0.2, 0.03 + 0.012, false },
        { "octave down held longer than 30 ms", 1.0, -12.0, 0.2, 0.03 + 0.012, false },
        { "octave held longer than 0.4 x run", 0.05, 12.0, 0.2, 0.02 + 0.012, true },
        { "octave after a short run", 0.02, 12.0, 0.1, 0.008 + 0.012, true },
        { "ninth: held 15 ms then a new start", 0.2, 14.0, 0.1, 0.012, false },
        { "sixth after a short run", 0.03, 9.0, 0.1, 0.012, true },
        { "fourth: passes after one mark", 0.2, 5.0, 0.1, 0.004, false },
        { "semitone", 0.2, 1.0, 0.1, 0.004, false },
    };
    for (const auto& c : cas)
    {
        SCOPED_TRACE (c.nom);
        Ecoute e;
        e.preparer (SR, 720);
        AccesEcoute::placerSegment (e, 1);
        double t = 1000.0;
        const int nCourse = static_cast<int> (std::lround (c.course / dt)) + 1;
        for (int k = 0; k < nCourse; ++k, t += dt * SR)
            e.ajouterMarque (t, periodeDe (60.0), TOUTES);
        ASSERT_NEAR (derniere (e).note, 60.0, 1e-4);
        const int32_t segmentAvant = derniere (e).segment;

        const double debut = t;
        double accepte = -1.0;
        const int nSaut = static_cast<int> (std::lround (c.duree / dt));
        for (int k = 0; k < nSaut; ++k, t += dt * SR)
        {
            e.ajouterMarque (t, periodeDe (60.0 + c.saut), TOUTES);
            const auto m = derniere (e);
            if (accepte < 0.0 && std::abs (m.note - (60.0 + c.saut)) < 0.5)
                accepte = (t - debut) / SR;
            if (accepte < 0.0)
            {
                EXPECT_NEAR (m.note, 60.0, 1e-3) << "mark " << k;
            }
        }
        if (c.accepte < 0.0)
        {
            EXPECT_LT (accepte, 0.0);
            // Back on the note: nothing was restarted.
            e.ajouterMarque (t, periodeDe (60.0), TOUTES);
            EXPECT_NEAR (derniere (e).note, 60.0, 1e-3);
            EXPECT_EQ (derniere (e).noteChromatique, 60);
        }
        else
        {
            EXPECT_NEAR (accepte, c.accepte, 0.0041);
        }
        EXPECT_EQ (derniere (e).segment != segmentAvant, c.nouveauSegment);
    }
}

// Hysteresis of a note follower, one input every 4 ms.
TEST (Ecoute, SuiveurDeNote)
{
    struct Cas
    {
        const char* nom;
        uint16_t masque;
        double tenue;       // note the follower starts on
        double entree;      // steady input afterwards
        bool forcer;
        int32_t attendue;   // note after 1 s
        double changeMin;   // window in which the change must happen (s); < 0: never changes
        double changeMax;
        bool viaLisseLong;  // the change waits for the long smoothing to pass the midpoint + 0.1
    };
    const double dt = 0.004;
    const Cas cas[] = {
        { "60.55 stays on 60", TOUTES, 60.0, 60.55, false, 60, -1.0, -1.0, false },
        { "60.9 moves to 61 with the long smoothing", TOUTES, 60.0, 60.9, false, 61, 0.004, 0.2, true },
        { "61.35 forced: at once", TOUTES, 60.0, 61.35, true, 61, 0.004, 0.004, false },
        { "61.35 not forced: after 60 ms away", TOUTES, 60.0, 61.35, false, 61, 0.06, 0.064 + 1e-9, false },
        { "C major: 65.2 on E moves to F", DO_MAJEUR, 64.0, 65.2, false, 65, 0.004, 0.3, true },
        { "C major: 66 forced on E goes to F, the lower of F and G", DO_MAJEUR, 64.0, 66.0, true, 65, 0.004, 0.004, false },
        { "C major: 64.45 stays on E", DO_MAJEUR, 64.0, 64.45, false, 64, -1.0, -1.0, false },
    };
    for (const auto& c : cas)
    {
        SCOPED_TRACE (c.nom);
        Ecoute::Suiveur s;
        s.avancer (c.tenue, dt, true, c.masque);
        ASSERT_TRUE (s.valide);
        ASSERT_EQ (s.note, static_cast<int32_t> (c.tenue));
        double change = -1.0;
        double lisseAvant = s.lisseLong;
        double lisseAuChangement = 0.0;
        for (int k = 0; k < 250; ++k)
        {
            const int32_t avant = s.note;
            lisseAvant = s.lisseLong;
            s.avancer (c.entree, dt, c.forcer, c.masque);
            if (change < 0.0 && s.note != avant)
            {
                change = (k + 1) * dt;
                lisseAuChangement = lisseAvant;
            }
        }
        EXPECT_EQ (s.note, c.attendue);
        if (c.changeMin < 0.0)
        {
            EXPECT_LT (change, 0.0);
        }
        else
        {
            EXPECT_GE (change, c.changeMin - 1e-9);
            EXPECT_LE (change, c.changeMax + 1e-9);
        }
        if (c.viaLisseLong)
        {
            // The smoothed input had not yet passed the threshold on the step before the change,
            // and was within one smoothing step of it.
            const double seuil = 0.5 * (c.tenue + c.attendue) + 0.1;
            EXPECT_LE (lisseAuChangement, seuil);
            EXPECT_GT (lisseAuChangement, seuil - 0.3 * std::abs (c.entree - seuil) - 0.05);
        }
        EXPECT_TRUE (std::isfinite (s.derive3));
    }

    // Starting on an input between notes: the nearest allowed note, deviation from it.
    Ecoute::Suiveur s;
    s.avancer (60.7, dt, false, TOUTES);
    EXPECT_EQ (s.note, 61);
    EXPECT_NEAR (s.derive3, -0.3, 1e-9);
    // A scale that no longer holds the note restarts the follower on the new scale.
    s.avancer (61.0, dt, false, DO_MAJEUR);
    EXPECT_EQ (s.note, 60);
    EXPECT_NEAR (s.derive1, 0.5, 1e-9);
}

// The slow deviation of a mark is limited to -0.5..0.5 and the fast one takes the rest of ±0.9.
TEST (Ecoute, DeviationsDesMarques)
{
    struct Cas
    {
        double chantee;
        uint16_t masque;
        int32_t noteEchelle;
        float lent, rapide;
    };
    const Cas cas[] = {
        { 60.58, TOUTES, 61, -0.42f, 0.0f },   // 61 is nearer: -0.42 stays in the slow part
        { 60.45, TOUTES, 60, 0.45f, 0.0f },
        { 61.4, DO_MAJEUR, 62, -0.5f, -0.1f }, // C# not in C major: D, 0.6 below, clamped
        { 63.0, DO_MAJEUR, 62, 0.5f, 0.4f },   // Eb: D and E equally near, the lower one
    };
    for (const auto& c : cas)
    {
        SCOPED_TRACE (c.chantee);
        Ecoute e;
        e.preparer (SR, 720);
        for (int k = 0; k < 200; ++k)
            e.ajouterMarque (1000.0 + k * 200.0, periodeDe (c.chantee), c.masque);
        const auto m = derniere (e);
        EXPECT_EQ (m.noteEchelle, c.noteEchelle);
        EXPECT_NEAR (m.lentEchelle, c.lent, 0.002f);
        EXPECT_NEAR (m.rapideEchelle, c.rapide, 0.002f);
        EXPECT_NEAR (m.lentEchelle + m.rapideEchelle, std::clamp (c.chantee - c.noteEchelle, -0.9, 0.9), 0.002);
    }
}

// The next-period search waits for its input, always writes its outputs, and on a real tone finds
// the period to a small fraction of a sample.
TEST (Ecoute, ChercherSuivante)
{
    for (double hz : { 82.0, 220.0, 659.0 })
    {
        SCOPED_TRACE (hz);
        const auto s = signaux::ton (SR, hz, 0.3, 0.3, { 12, 1.5 });
        Ecoute e;
        e.preparer (SR, 720);
        const double p = SR / hz;
        const int64_t depart = 4000;
        const int64_t besoin = depart + static_cast<int64_t> (std::ceil (1.06 * p)) + std::max<int64_t> (std::lround (0.5 * p), 48) + 2;
        for (size_t i = 0; i < s.x.size(); ++i)
        {
            e.analyser (s.x[i], TOUTES);
            if (e.compteur < besoin - 2 || e.compteur > besoin + 2)
                continue;
            double decalage = std::nan (""), score = std::nan ("");
            const bool pret = e.chercherSuivante (depart, p, decalage, score);
            EXPECT_EQ (pret, e.compteur > besoin) << e.compteur;
            EXPECT_TRUE (std::isfinite (decalage));
            EXPECT_TRUE (std::isfinite (score));
            if (pret)
            {
                EXPECT_NEAR (decalage, p, 0.05);
                EXPECT_GT (score, 0.99);
            }
            else
            {
                EXPECT_EQ (score, -2.0);
            }
        }
        // Absurd periods: no result, outputs still written.
        for (double bizarre : { std::nan (""), 0.0, 1.5, 1e12, -5.0 })
        {
            double decalage = std::nan (""), score = std::nan ("");
            EXPECT_TRUE (e.chercherSuivante (depart, bizarre, decalage, score));
            EXPECT_EQ (score, -2.0);
            EXPECT_TRUE (std::isfinite (decalage));
        }
        // A reference that the ring has already overwritten gives no result either.
        double decalage = 0.0, score = 0.0;
        EXPECT_TRUE (e.chercherSuivante (depart - e.taille, p, decalage, score));
        EXPECT_EQ (score, -2.0);
    }
}

// Lookup of the analysis mark for a grain, on marks 200 samples apart: past the newest mark while
// tracking it extrapolates by whole periods, otherwise it takes the nearest mark, then steps back
// (within the segment, then by periods) until the mark is not later than the limit.
TEST (Ecoute, Trouver)
{
    const double inf = std::numeric_limits<double>::infinity();
    struct Cas
    {
        const char* nom;
        bool suivi;
        double temps, limite;
        bool trouve;
        double marque, periode;
    };
    // Segment 1: marks at 1000 .. 2000; segment 2: marks at 2500 .. 3100; periods 200.
    const Cas cas[] = {
        { "three periods past the newest, tracking", true, 3700.0, inf, true, 3700.0, 200.0 },
        { "three periods past, limited", true, 3700.0, 3550.0, true, 3500.0, 200.0 },
        { "one period past, limit before the newest", true, 3300.0, 3000.0, true, 2900.0, 200.0 },
        { "five periods past", true, 4100.0, inf, false, 0.0, 0.0 },
        { "past the newest, not tracking", false, 3300.0, inf, false, 0.0, 0.0 },
        { "near a mark", true, 2720.0, inf, true, 2700.0, 200.0 },
        { "near a mark, limited", true, 2720.0, 2550.0, true, 2500.0, 200.0 },
        { "limit before the segment: steps back by periods", true, 2720.0, 2350.0, true, 2300.0, 200.0 },
        { "in the gap between segments", true, 2250.0, inf, false, 0.0, 0.0 },
        { "long before the first mark", true, 500.0, inf, false, 0.0, 0.0 },
        { "limit far back: at most eight periods", true, 2720.0, 300.0, false, 0.0, 0.0 },
    };
    for (const auto& c : cas)
    {
        SCOPED_TRACE (c.nom);
        Ecoute e;
        e.preparer (SR, 720);
        double marque = -1.0, periode = -1.0;
        EXPECT_FALSE (e.trouver (1000.0, inf, marque, periode)); // empty ring
        AccesEcoute::placerSegment (e, 1);
        for (double t = 1000.0; t <= 2000.0; t += 200.0)
            e.ajouterMarque (t, 200.0, TOUTES);
        AccesEcoute::placerSegment (e, 2);
        for (double t = 2500.0; t <= 3100.0; t += 200.0)
            e.ajouterMarque (t, 200.0, TOUTES);
        AccesEcoute::placerSuivi (e, c.suivi, 200.0);
        const bool ok = e.trouver (c.temps, c.limite, marque, periode);
        EXPECT_EQ (ok, c.trouve);
        EXPECT_TRUE (std::isfinite (marque));
        EXPECT_TRUE (std::isfinite (periode));
        if (ok && c.trouve)
        {
            EXPECT_DOUBLE_EQ (marque, c.marque);
            EXPECT_DOUBLE_EQ (periode, c.periode);
            EXPECT_LE (marque, c.limite);
        }
    }
}

// Running numbers wrap in two's complement after years of marks instead of overflowing: the next
// number after the largest is the smallest, and the engine's "marks since" stays 1 across the wrap.
static_assert (virelane::suivant (INT32_MAX) == INT32_MIN);
static_assert (virelane::ecartNumeros (INT32_MIN, INT32_MAX) == 1);
static_assert (virelane::ecartNumeros (5, 2) == 3);

TEST (Ecoute, NumerosDesMarquesEtDesSegmentsBouclent)
{
    Ecoute e;
    e.preparer (SR, 720);
    AccesEcoute::placerSegment (e, INT32_MAX);
    e.numeroMarque = INT32_MAX - 1;
    for (int k = 0; k < 3; ++k)
        e.ajouterMarque (1000.0 + 200.0 * k, 200.0, TOUTES);
    EXPECT_EQ (e.marqueRecente (2).numero, INT32_MAX - 1);
    EXPECT_EQ (e.marqueRecente (1).numero, INT32_MAX);
    EXPECT_EQ (e.marqueRecente (0).numero, INT32_MIN);
    EXPECT_EQ (e.marqueRecente (0).segment, INT32_MAX);

    // A leap of nine semitones after a short run starts a new segment: the largest number wraps.
    const double saut = 200.0 / std::exp2 (9.0 / 12.0);
    for (int k = 0; k < 6; ++k)
        e.ajouterMarque (1400.0 + saut * (k + 1), saut, TOUTES);
    EXPECT_EQ (e.marqueRecente (0).segment, INT32_MIN);
}

// The period handed with a mark is the mean of its own and the next newer mark's (same segment);
// past the newest mark, the mean of the two newest. Not tracking, a time past the newest mark is
// still served up to 1.5 spacings while the detector hears a voice, 0.75 once it does not.
TEST (Ecoute, TrouverMoyenneLesPeriodesEtSuitLeDetecteur)
{
    const double inf = std::numeric_limits<double>::infinity();
    struct Cas
    {
        const char* nom;
        bool suivi, voise;
        double temps, limite;
        bool trouve;
        double marque, periode;
    };
    // One segment whose periods lengthen: (temps, periode) = (1000, 190) .. (1860, 230); spacing 230.
    const Cas cas[] = {
        { "middle mark: mean with the newer one", true, true, 1420.0, inf, true, 1410.0, 215.0 },
        { "newest mark: its own period", true, true, 1850.0, inf, true, 1860.0, 230.0 },
        { "stepped back by the limit: mean with the newer one", true, true, 1850.0, 1700.0, true, 1630.0, 225.0 },
        { "two spacings past the newest: mean of the two newest", true, true, 2320.0, inf, true, 2320.0, 225.0 },
        { "not tracking, voiced, 1.4 spacings past", false, true, 2182.0, inf, true, 2090.0, 225.0 },
        { "not tracking, voiced, 1.6 spacings past", false, true, 2228.0, inf, false, 0.0, 0.0 },
        { "not tracking, unvoiced, 0.7 spacings past", false, false, 2021.0, inf, true, 2090.0, 225.0 },
        { "not tracking, unvoiced, 0.8 spacings past", false, false, 2044.0, inf, false, 0.0, 0.0 },
    };
    for (const auto& c : cas)
    {
        SCOPED_TRACE (c.nom);
        Ecoute e;
        e.preparer (SR, 720);
        AccesEcoute::placerSegment (e, 1);
        const double marques[][2] = { { 1000.0, 190.0 }, { 1200.0, 200.0 }, { 1410.0, 210.0 }, { 1630.0, 220.0 }, { 1860.0, 230.0 } };
        for (const auto& m : marques)
            e.ajouterMarque (m[0], m[1], TOUTES);
        AccesEcoute::placerSuivi (e, c.suivi, 230.0);
        e.detecteur.voise = c.voise;
        double marque = -1.0, periode = -1.0;
        const bool ok = e.trouver (c.temps, c.limite, marque, periode);
        ASSERT_EQ (ok, c.trouve);
        if (ok)
        {
            EXPECT_DOUBLE_EQ (marque, c.marque);
            EXPECT_DOUBLE_EQ (periode, c.periode);
        }
    }
}

// For 90 ms after a start the follower's long smoothing runs at 15 ms instead of 45 ms: a steady
// input 0.9 semitone up changes the note after about 15 ms x ln 3 just after a start, and after
// about 45 ms x ln 3 once the note has been held.
TEST (Ecoute, SuiveurLissageRapideApresUnDepart)
{
    struct Cas
    {
        const char* nom;
        double tenue; // s held on 60 before the input moves to 60.9
        double changeMin, changeMax;
    };
    const double dt = 0.004;
    const Cas cas[] = {
        { "just after a start", 0.0, 0.016, 0.024 },
        { "after 0.2 s on the note", 0.2, 0.048, 0.056 },
    };
    for (const auto& c : cas)
    {
        SCOPED_TRACE (c.nom);
        Ecoute::Suiveur s;
        s.avancer (60.0, dt, true, TOUTES);
        for (int k = 0; k < static_cast<int> (std::lround (c.tenue / dt)); ++k)
            s.avancer (60.0, dt, false, TOUTES);
        double change = -1.0;
        for (int k = 1; k <= 50 && change < 0.0; ++k)
        {
            s.avancer (60.9, dt, false, TOUTES);
            if (s.note == 61)
                change = k * dt;
        }
        EXPECT_GE (change, c.changeMin - 1e-9);
        EXPECT_LE (change, c.changeMax + 1e-9);
    }
}

// A sung pitch that moves by less than 42 semitones per second is a glide the followers may take
// at once when it is far from their note, so they keep within about 1.3 semitones of it; a faster
// move is not forced and the followed note falls further behind (it waits for the smoothing, or
// for 60 ms away).
TEST (Ecoute, SuiveursForcesSousQuaranteDeuxDemiTonsParSeconde)
{
    struct Cas
    {
        double vitesse;      // semitones per second, from 60 up to 72
        double retardMin, retardMax; // semitones the followed note lags behind the sung one at most
    };
    const double dt = 0.004;
    const Cas cas[] = { { 30.0, 0.0, 1.8 }, { 39.0, 0.0, 1.8 }, { 46.0, 2.0, 12.0 }, { 70.0, 2.0, 12.0 } };
    for (const auto& c : cas)
    {
        SCOPED_TRACE (c.vitesse);
        Ecoute e;
        e.preparer (SR, 720);
        double t = 1000.0;
        for (int k = 0; k < 100; ++k, t += dt * SR)
            e.ajouterMarque (t, periodeDe (60.0), TOUTES);
        double pire = 0.0;
        for (double note = 60.0; note < 72.0; t += dt * SR)
        {
            note = std::min (72.0, note + c.vitesse * dt);
            e.ajouterMarque (t, periodeDe (note), TOUTES);
            pire = std::max (pire, note - e.marqueRecente (0).noteChromatique);
        }
        std::printf ("[ measured ] glide at %.0f semitones/s: the followed note lags up to %.2f semitones\n", c.vitesse, pire);
        EXPECT_GE (pire, c.retardMin);
        EXPECT_LE (pire, c.retardMax);
    }
}

// The engine feeds the listener in runs (the run's samples taken and clamped first, then analysed up
// to a stop, calm stretches at once); the other tests, the tools and the mark placement's design all
// speak of the per-sample analyser(). Both must leave the same state at every stop: same detector
// outputs, same marks; and a stop comes right after each sample that placed a mark, never later.
// Runs of every length the engine can hand over, stops one sample apart and far apart, a stop beyond
// the run, a scale that changes between runs, and input that must be clamped.
TEST (Ecoute, LesRunsAnalysentCommeEchantillonParEchantillon)
{
    std::vector<float> x = signaux::ton (SR, 196.0, 0.6, 0.3, { 12, 1.5 }).x;
    x.resize (x.size() + static_cast<size_t> (0.15 * SR), 0.0f);
    const auto aigu = signaux::ton (SR, 587.0, 0.5, 0.2).x;
    x.insert (x.end(), aigu.begin(), aigu.end());
    x[x.size() / 3] = std::numeric_limits<float>::quiet_NaN();
    x[x.size() / 2] = 1e30f;
    x[2 * x.size() / 3] = -std::numeric_limits<float>::infinity();

    Ecoute parEchantillon, parRuns;
    parEchantillon.preparer (SR, 720);
    parRuns.preparer (SR, 720);

    const auto memeEtat = [&] (size_t i) {
        ASSERT_EQ (parRuns.compteur, parEchantillon.compteur) << i;
        ASSERT_EQ (parRuns.detecteur.voise, parEchantillon.detecteur.voise) << i;
        ASSERT_EQ (parRuns.detecteur.periode, parEchantillon.detecteur.periode) << i;
        ASSERT_EQ (parRuns.detecteur.clarte, parEchantillon.detecteur.clarte) << i;
        ASSERT_EQ (parRuns.nbMarques, parEchantillon.nbMarques) << i;
        ASSERT_EQ (parRuns.numeroMarque, parEchantillon.numeroMarque) << i;
        for (int32_t k = 0; k < std::min (parRuns.nbMarques, 8); ++k)
        {
            const auto& a = parRuns.marqueRecente (k);
            const auto& b = parEchantillon.marqueRecente (k);
            ASSERT_EQ (a.temps, b.temps) << i << " mark " << k;
            ASSERT_EQ (a.periode, b.periode) << i << " mark " << k;
            ASSERT_EQ (a.note, b.note) << i << " mark " << k;
            ASSERT_EQ (a.noteEchelle, b.noteEchelle) << i << " mark " << k;
            ASSERT_EQ (a.segment, b.segment) << i << " mark " << k;
        }
    };

    const int longueurs[] = { 1, 7, 64, 333, Ecoute::BLOC, 2 };
    const int pas[] = { 1, 5, 97, Ecoute::BLOC + 1 }; // the distance to the next stop asked for
    const uint16_t masques[] = { TOUTES, 0xAB5, 0x5AD };
    size_t i = 0;
    int arretsApresMarque = 0;
    for (int run = 0; i < x.size(); ++run)
    {
        const int n = static_cast<int> (std::min<size_t> (static_cast<size_t> (longueurs[run % 6]), x.size() - i));
        const uint16_t masque = masques[run % 3];
        parRuns.recevoirBloc (x.data() + i, n);
        for (int j = 0, q = run; j < n; ++q)
        {
            const int fin = std::min (j + pas[q % 4], n + (q % 3 == 0 ? 3 : 0));
            const int32_t marquesAvant = parRuns.numeroMarque;
            const int fait = parRuns.analyserJusqua (fin, masque);
            ASSERT_GT (fait, j);
            ASSERT_LE (fait, std::min (fin, n));
            for (; j < fait; ++j)
            {
                // Each sample before the stop placed no mark; the stop comes at fin or after a mark.
                ASSERT_EQ (parEchantillon.numeroMarque, marquesAvant) << i + static_cast<size_t> (j);
                parEchantillon.analyser (x[i + static_cast<size_t> (j)], masque);
            }
            if (fait < std::min (fin, n))
            {
                ASSERT_NE (parEchantillon.numeroMarque, marquesAvant) << "stopped with no mark placed";
                ++arretsApresMarque;
            }
            memeEtat (i + static_cast<size_t> (j));
            if (HasFatalFailure())
                return;
        }
        i += static_cast<size_t> (n);
    }
    EXPECT_GT (arretsApresMarque, 50);
    EXPECT_GT (parEchantillon.numeroMarque, 100) << "the phrase must have been followed mark by mark";
}

// The listener steps its own low-pass and the detector's first section as the two lanes of one
// vector, and skips all three sections while the input is zero and they rest. Over a real signal
// (a sung-like tone, a silence long enough for the sections to come to rest, clamped extremes, a
// tone again) at three rates, every sample leaves each section's state exactly where the plain
// section stepped on its own leaves it, and the rings hold its outputs. Fed in runs (each run filtered
// as a whole when it is taken), the listener leaves the same bits in every section and ring.
TEST (Ecoute, SesFiltresDonnentLesBitsDesSectionsSeules)
{
    for (double sr : { 22050.0, 48000.0, 96000.0 })
    {
        SCOPED_TRACE (sr);
        std::vector<float> x = signaux::ton (sr, 196.0, 0.3, 0.3, { 12, 1.5 }).x;
        x.resize (x.size() + static_cast<size_t> (0.2 * sr), 0.0f);
        x.push_back (1e30f);
        x.push_back (-std::numeric_limits<float>::infinity());
        x.push_back (-0.0f);
        const auto aigu = signaux::ton (sr, 587.0, 0.2, 0.2).x;
        x.insert (x.end(), aigu.begin(), aigu.end());

        Ecoute e, parRuns;
        e.preparer (sr, 720);
        parRuns.preparer (sr, 720);
        virelane::Biquad ecoute = e.filtre, premiere = e.detecteur.filtre1, seconde = e.detecteur.filtre2;
        const auto memesBits = [] (const auto& a, const auto& b) {
            return a.size() == b.size() && std::memcmp (a.data(), b.data(), a.size() * sizeof a[0]) == 0;
        };
        for (size_t i = 0; i < x.size(); ++i)
        {
            if (i % 300 == 0) // the runs' listener, 300 samples ahead of the per-sample one
            {
                const int n = static_cast<int> (std::min<size_t> (300, x.size() - i));
                parRuns.recevoirBloc (x.data() + i, n);
                for (int j = 0; j < n;)
                    j = parRuns.analyserJusqua (n, TOUTES);
            }
            e.analyser (x[i], TOUTES);
            const double u = std::isfinite (x[i]) ? std::clamp (static_cast<double> (x[i]), -1.0e6, 1.0e6) : 0.0;
            const double y = virelane::filtrer (ecoute, static_cast<float> (u));
            const double yd = virelane::filtrer (seconde, virelane::filtrer (premiere, static_cast<float> (u)));
            ASSERT_EQ (e.filtre.s1, ecoute.s1) << i;
            ASSERT_EQ (e.filtre.s2, ecoute.s2) << i;
            ASSERT_EQ (e.detecteur.filtre1.s1, premiere.s1) << i;
            ASSERT_EQ (e.detecteur.filtre1.s2, premiere.s2) << i;
            ASSERT_EQ (e.detecteur.filtre2.s1, seconde.s1) << i;
            ASSERT_EQ (e.detecteur.filtre2.s2, seconde.s2) << i;
            ASSERT_EQ (e.anneauFiltre[static_cast<size_t> ((e.compteur - 1) & e.masque)],
                       static_cast<float> (std::abs (y) < 1e-30 ? 0.0 : y))
                << i;
            if (e.detecteur.phase == 0) // the detector kept this sample
                ASSERT_EQ (e.detecteur.anneau[static_cast<size_t> ((e.detecteur.compteur - 1) & e.detecteur.masque)],
                           static_cast<float> (std::abs (yd) < 1e-30 ? 0.0 : yd))
                    << i;
            if ((i + 1) % 300 == 0 || i + 1 == x.size())
            {
                // Where the runs' listener stopped: the same states and every ring the same bits.
                const virelane::Biquad* const lui[] = { &parRuns.filtre, &parRuns.detecteur.filtre1, &parRuns.detecteur.filtre2 };
                const virelane::Biquad* const ici[] = { &e.filtre, &e.detecteur.filtre1, &e.detecteur.filtre2 };
                for (int q = 0; q < 3; ++q)
                    ASSERT_TRUE (std::memcmp (lui[q], ici[q], sizeof (virelane::Biquad)) == 0) << i << " section " << q;
                ASSERT_TRUE (memesBits (parRuns.anneauFiltre, e.anneauFiltre)) << i;
                ASSERT_TRUE (memesBits (parRuns.anneauBrut, e.anneauBrut)) << i;
                ASSERT_TRUE (memesBits (parRuns.detecteur.anneau, e.detecteur.anneau)) << i;
                ASSERT_TRUE (memesBits (parRuns.detecteur.anneauBrut, e.detecteur.anneauBrut)) << i;
            }
        }
    }
}

// The mark search correlates a window with many lags at once, four lags to a vector and the lags
// past the last whole four taken again as one more vector. Every lag's cross sum must be the plain
// sum in sample order, bit for bit, and its energy the sliding sum: over a sung-like signal, for
// every count of lags up to 41 (fewer than four, whole fours, one to three more) and window lengths
// around the eight-sample passes.
TEST (Ecoute, CorrelationDeTousLesRetardsCommeLaBouclePlate)
{
    const auto s = signaux::ton (SR, 196.0, 0.1, 0.3, { 12, 1.5 }).x;
    std::vector<double> x (s.begin(), s.end());
    for (int64_t nbLags = 1; nbLags <= 41; ++nbLags)
        for (int64_t n : { 1, 7, 8, 9, 63, 217, 401 })
        {
            SCOPED_TRACE (testing::Message() << nbLags << " lags, " << n << " samples");
            const double* const ref = x.data() + 500;
            const double* const y = x.data() + 700;
            std::vector<double> croise (static_cast<size_t> (nbLags)), energies (static_cast<size_t> (nbLags));
            AccesEcoute::correler (ref, y, n, nbLags, croise.data(), energies.data());
            double e = virelane::sommeCarres (y, n);
            for (int64_t tau = 0; tau < nbLags; ++tau)
            {
                double c = 0.0;
                for (int64_t j = 0; j < n; ++j)
                    c += ref[j] * y[j + tau];
                if (tau > 0)
                    e += y[tau - 1 + n] * y[tau - 1 + n] - y[tau - 1] * y[tau - 1];
                ASSERT_EQ (croise[static_cast<size_t> (tau)], c) << "lag " << tau;
                ASSERT_EQ (energies[static_cast<size_t> (tau)], e) << "lag " << tau;
            }
        }
}
