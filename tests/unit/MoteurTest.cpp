// The harmony engine's frame, driven directly: tables, preparation, the lead's exact delay, gains
// measured on real signals, the output limiter, hostile input, the chord map, the cell under the
// transport, the sung-chord accumulators and their handover, and the real-time rules.

#include "engine/Moteur.h"
#include "engine/Theorie.h"
#include "support/CompteurAllocations.h"
#include "support/Signaux.h"
#include "support/SignauxVoix.h"
#include "support/SortieLimitee.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cfloat>
#include <chrono>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <numbers>
#include <random>
#include <thread>
#include <vector>

using namespace virelane;

namespace
{

using Canaux = std::vector<std::vector<float>>;
using essai::rmsDb;
using signaux::voixChantee;

Reglages reglagesTransparents()
{
    Reglages r;
    r.mix = 0.0f;
    r.sortie = 0.0f;
    return r;
}

// Voices that render nothing at all (their gains are exactly 0), so the output is the lead alone.
Reglages sansVoix (Reglages r)
{
    for (auto& v : r.voix)
        v.niveau = -60.0f;
    return r;
}

using Transport = std::function<Position (int64_t premier)>;

Position arret (int64_t) { return {}; }

// Runs the engine over whole signals in chunks whose lengths come from `morceaux` in turn.
Canaux traiterTout (Moteur& m, Canaux signal, const Reglages& r, const std::vector<int>& morceaux = { 1024 },
                    const Transport& transport = arret, std::vector<float>* lignes = nullptr)
{
    const auto n = static_cast<int64_t> (signal[0].size());
    std::vector<float> tampon[10];
    Traces traces;
    for (int k = 0; k < 10; ++k)
    {
        tampon[k].assign (1024, 0.0f);
        traces.lignes[k] = tampon[k].data();
        if (lignes != nullptr)
            lignes[k].clear();
    }

    size_t indice = 0;
    for (int64_t debut = 0; debut < n;)
    {
        const int c = static_cast<int> (std::min<int64_t> (morceaux[indice++ % morceaux.size()], n - debut));
        float* ptr[2] = { signal[0].data() + debut, signal.size() > 1 ? signal[1].data() + debut : nullptr };
        m.traiter (ptr, static_cast<int> (signal.size()), c, r, transport (debut), traces);
        if (lignes != nullptr)
            for (int k = 0; k < 10; ++k)
                lignes[k].insert (lignes[k].end(), tampon[k].begin(), tampon[k].begin() + c);
        debut += c;
    }
    return signal;
}

uint32_t bits (float x)
{
    uint32_t b;
    std::memcpy (&b, &x, sizeof b);
    return b;
}
} // namespace

// ------------------------------------------------------------------------------------------------
// Tables and preparation

TEST (MoteurTables, SincDeKaiserEtFenetre)
{
    Moteur m;
    ASSERT_EQ (m.tableSinc.size(), 8194u);
    ASSERT_EQ (m.fenetre.size(), 1026u);

    // Against the library's own Bessel function, evaluated independently of the engine's series.
    const double i08 = std::cyl_bessel_i (0.0, 8.0);
    double ecartMax = 0.0;
    for (int i = 1; i < 8192; ++i)
    {
        const double x = i / 512.0 - 8.0;
        double attendu = 0.0;
        if (i % 512 != 0)
            attendu = std::cyl_bessel_i (0.0, 8.0 * std::sqrt (1.0 - (x / 8.0) * (x / 8.0))) / i08
                      * std::sin (std::numbers::pi * x) / (std::numbers::pi * x);
        else if (i == 4096)
            attendu = 1.0;
        ecartMax = std::max (ecartMax, std::abs (attendu - m.tableSinc[static_cast<size_t> (i)]));
    }
    EXPECT_LT (ecartMax, 1e-6);
    EXPECT_EQ (m.tableSinc[0], 0.0f);
    EXPECT_EQ (m.tableSinc[8192], 0.0f);
    EXPECT_EQ (m.tableSinc[8193], 0.0f);
    EXPECT_EQ (m.tableSinc[4096 + 512], 0.0f); // zero crossings at whole samples

    EXPECT_EQ (m.fenetre[0], 1.0f);
    EXPECT_NEAR (m.fenetre[512], 0.5f, 1e-7);
    EXPECT_EQ (m.fenetre[1024], 0.0f);
    EXPECT_EQ (m.fenetre[1025], 0.0f);
    for (size_t i = 1; i < 1025; ++i)
        EXPECT_LE (m.fenetre[i], m.fenetre[i - 1]);
}

TEST (MoteurPreparation, LatenceAnneauxEtGrilleDUsine)
{
    struct Cas
    {
        double sr;
        int latence;
        int64_t anneau;
    };
    const Cas cas[] = { { 44100.0, 662, 8192 }, { 48000.0, 720, 8192 }, { 96000.0, 1440, 16384 },
                        { 0.0, 720, 8192 }, { -5.0, 720, 8192 } };

    Moteur m;
    EXPECT_EQ (m.lireCase (0), 2);  // C
    EXPECT_EQ (m.lireCase (1), 9);  // G
    EXPECT_EQ (m.lireCase (2), 23); // Am
    EXPECT_EQ (m.lireCase (3), 7);  // F
    EXPECT_EQ (m.lireCase (4), 0);
    EXPECT_EQ (m.versionCases.load(), 1);

    m.ecrireCase (5, 30);
    for (const auto& c : cas)
    {
        SCOPED_TRACE (c.sr);
        m.preparer (c.sr, 2);
        EXPECT_EQ (m.latence, c.latence);
        EXPECT_EQ (m.masque + 1, c.anneau);
        EXPECT_EQ (m.retards.size(), 2u);
        EXPECT_EQ (m.anneauCases.size(), static_cast<size_t> (c.anneau));
        EXPECT_GE (m.ecoute.taille, c.anneau);
        EXPECT_EQ (m.lireCase (5), 30); // preparation keeps the grid
    }
    m.preparer (48000.0, 5);
    EXPECT_EQ (m.canaux, 2);
    m.preparer (48000.0, 0);
    EXPECT_EQ (m.canaux, 1);
}

// The engine works at the rate the listener and the detector work at: an absurd host rate is
// limited the same way everywhere, so the rings stay small and no part disagrees with another.
TEST (MoteurPreparation, FrequenceBorneeCommeLEcouteEtLeDetecteur)
{
    struct Cas
    {
        double demandee, retenue;
    };
    const Cas cas[] = { { 1.0e6, 768000.0 }, { 1.0e12, 768000.0 }, { INFINITY, 48000.0 }, { NAN, 48000.0 },
                        { 500.0, 1000.0 }, { 96000.0, 96000.0 }, { 768000.0, 768000.0 } };
    Moteur m;
    for (const auto& c : cas)
    {
        SCOPED_TRACE (c.demandee);
        m.preparer (c.demandee, 2);
        EXPECT_EQ (m.frequence, c.retenue);
        EXPECT_EQ (m.ecoute.frequence, c.retenue);
        EXPECT_EQ (m.ecoute.detecteur.frequence, c.retenue);
        EXPECT_EQ (m.latence, std::lround (0.015 * c.retenue));
        EXPECT_LE (m.masque + 1, 131072); // 768 kHz: 11520 + 86016 + 512 samples, rounded up
    }
}

// At a host rate beyond the limit the samples are analysed and rendered at the limited rate alike:
// a unison voice sings the sung pitch (a mismatch of 1 MHz against 768 kHz would put it 4.6
// semitones low).
TEST (MoteurPreparation, UnissonJusteAUneFrequenceAberrante)
{
    const double retenue = 768000.0;
    const double hz = 220.0;
    Reglages r;
    r.leadMuet = true;
    r.tune = 100.0f;
    r.vibrato = 0.0f;
    r.humanize = 0.0f;
    for (int v = 0; v < 4; ++v)
    {
        r.voix[v].on = v == 0;
        r.voix[v].intervalle = 5; // unison
        r.voix[v].niveau = 0.0f;
        r.voix[v].delai = 0.0f;
    }
    auto m = std::make_unique<Moteur>();
    m->preparer (1.0e6, 1);
    const auto y = traiterTout (*m, { voixChantee (retenue, 0.4, hz, 0.5f, 0.0) }, r)[0];
    const size_t debut = static_cast<size_t> (0.25 * retenue);
    const double mesuree = essai::hauteur (y, debut, static_cast<size_t> (0.12 * retenue), retenue);
    EXPECT_NEAR (signaux::centsEntre (mesuree, hz), 0.0, 5.0) << mesuree << " Hz";
}

TEST (MoteurPreparation, AvantToutePreparationLAudioResteIntact)
{
    Moteur m;
    std::vector<float> x = signaux::sinus (48000.0, 440.0, 0.01, 0.5).x;
    const auto copie = x;
    float* ptr[1] = { x.data() };
    m.picsVoix[0] = 3.0f;
    m.traiter (ptr, 1, static_cast<int> (x.size()), Reglages {}, Position {}, Traces {});
    EXPECT_EQ (x, copie);
    EXPECT_EQ (m.picsVoix[0], 0.0f);

    m.preparer (48000.0, 1);
    m.traiter (ptr, 0, 64, Reglages {}, Position {}, Traces {});
    m.traiter (ptr, 1, 0, Reglages {}, Position {}, Traces {});
    EXPECT_EQ (x, copie);
}

TEST (MoteurPreparation, UnAppelPlusLongQueLesLignesDeTraceResteDansLeursBornes)
{
    Moteur m;
    m.preparer (48000.0, 1);
    auto x = signaux::sinus (48000.0, 440.0, 0.0625, 0.5).x; // 3000 samples in one call
    const auto entree = x;
    std::vector<float> lignes[10];
    Traces traces;
    for (int k = 0; k < 10; ++k)
    {
        lignes[k].assign (1024 + 16, 12345.0f); // 16 guard values past the 1024 the rows hold
        traces.lignes[k] = lignes[k].data();
    }
    float* ptr[1] = { x.data() };
    m.traiter (ptr, 1, static_cast<int> (x.size()), reglagesTransparents(), Position {}, traces);
    for (const auto& l : lignes)
        for (size_t i = 1024; i < l.size(); ++i)
            ASSERT_EQ (l[i], 12345.0f);
    const auto L = static_cast<size_t> (m.latence);
    for (size_t i = 0; i < x.size(); ++i)
        ASSERT_EQ (x[i], i < L ? 0.0f : entree[i - L]);
}

// ------------------------------------------------------------------------------------------------
// The lead passes bit-exact, delayed by exactly the latency, at mix 0 and output 0 dB

struct CasTransparence
{
    double sr;
    int canaux;
};

class MoteurTransparence : public ::testing::TestWithParam<CasTransparence>
{
};

TEST_P (MoteurTransparence, LeadRetardeDeLaLatenceAuBitPres)
{
    const auto [sr, nch] = GetParam();
    Moteur m;
    m.preparer (sr, nch);

    // A sung tone with the default voices on (they render, but mix 0 keeps them out), plus noise.
    std::mt19937 alea (7);
    std::normal_distribution<float> bruit (0.0f, 0.05f);
    Canaux entree (static_cast<size_t> (nch));
    for (int j = 0; j < nch; ++j)
    {
        entree[static_cast<size_t> (j)] = voixChantee (sr, 1.0, 196.0 * (j + 1), 0.4f);
        for (auto& s : entree[static_cast<size_t> (j)])
            s += bruit (alea);
    }

    const auto sortie = traiterTout (m, entree, reglagesTransparents(), { 1, 17, 1024, 333, 512 });
    const auto L = static_cast<size_t> (m.latence);
    for (int j = 0; j < nch; ++j)
    {
        const auto& e = entree[static_cast<size_t> (j)];
        const auto& s = sortie[static_cast<size_t> (j)];
        size_t differences = 0;
        for (size_t i = 0; i < s.size(); ++i)
        {
            const float attendu = i < L ? 0.0f : e[i - L];
            differences += bits (s[i]) != bits (attendu) ? 1u : 0u;
        }
        EXPECT_EQ (differences, 0u) << "channel " << j;
    }
    EXPECT_GT (m.picsVoix[0], 0.0f); // the voices did render
}

INSTANTIATE_TEST_SUITE_P (Frequences, MoteurTransparence,
                          ::testing::Values (CasTransparence { 44100.0, 1 }, CasTransparence { 44100.0, 2 },
                                             CasTransparence { 48000.0, 1 }, CasTransparence { 48000.0, 2 },
                                             CasTransparence { 96000.0, 1 }, CasTransparence { 96000.0, 2 }));

// ------------------------------------------------------------------------------------------------
// Gains measured on a real signal

TEST (MoteurGains, LeadMixSortieMuetEtSoloMesuresEnDb)
{
    struct Cas
    {
        const char* nom;
        float mix, lead, sortie;
        bool muet;
        int solo;   // voice soloed, -1 none
        bool voixAllumee; // is the soloed voice on
        double attenduDb; // -INFINITY: exact silence
    };
    const Cas cas[] = {
        { "mix 0", 0.0f, -20.0f, 0.0f, false, -1, true, 0.0 },
        { "mix 0, output -6", 0.0f, -20.0f, -6.0f, false, -1, true, -6.0 },
        { "mix 100, lead -6", 100.0f, -6.0f, 0.0f, false, -1, true, -6.0 },
        { "mix 50, lead -12", 50.0f, -12.0f, 0.0f, false, -1, true, 20.0 * std::log10 (1.0 + 0.5 * (std::pow (10.0, -0.6) - 1.0)) },
        { "mix below 0 acts as 0", -5.0f, -6.0f, 0.0f, false, -1, true, 0.0 },
        { "mix above 100 acts as 100", 150.0f, -6.0f, 0.0f, false, -1, true, -6.0 },
        { "lead above +6 acts as +6", 100.0f, 10.0f, -12.0f, false, -1, true, 6.0 - 12.0 },
        { "lead -59.9", 100.0f, -59.9f, 0.0f, false, -1, true, -59.9 },
        { "lead -59.99 is silence", 100.0f, -59.99f, 0.0f, false, -1, true, -INFINITY },
        { "output below -12 acts as -12", 0.0f, 0.0f, -30.0f, false, -1, true, -12.0 },
        { "output above +12 acts as +12", 0.0f, 0.0f, 30.0f, false, -1, true, 12.0 },
        { "lead mute", 0.0f, 0.0f, 0.0f, true, -1, true, -INFINITY },
        { "solo of a voice that is on", 0.0f, 0.0f, 0.0f, false, 0, true, -INFINITY },
        { "solo of a voice that is off", 100.0f, -3.0f, 0.0f, false, 2, false, -3.0 },
    };

    const double sr = 48000.0;
    const auto x = signaux::sinus (sr, 440.0, 0.5, 0.2).x;
    for (const auto& c : cas)
    {
        SCOPED_TRACE (c.nom);
        Reglages r = sansVoix (Reglages {});
        r.mix = c.mix;
        r.lead = c.lead;
        r.sortie = c.sortie;
        r.leadMuet = c.muet;
        if (c.solo >= 0)
        {
            r.voix[c.solo].solo = true;
            r.voix[c.solo].on = c.voixAllumee;
        }
        Moteur m;
        m.preparer (sr, 1);
        const auto y = traiterTout (m, { x }, r)[0];

        const size_t debut = static_cast<size_t> (m.latence) + 100;
        const double mesure = rmsDb (y, debut, y.size() - debut) - rmsDb (x, 100, y.size() - static_cast<size_t> (m.latence) - 100);
        if (std::isinf (c.attenduDb))
        {
            for (float s : y)
                ASSERT_EQ (s, 0.0f);
        }
        else
            EXPECT_NEAR (mesure, c.attenduDb, 0.01);
    }
}

TEST (MoteurGains, PremierAppelSansFonduPuisLissageDe20ms)
{
    const double sr = 48000.0;
    Moteur m;
    m.preparer (sr, 1);
    Reglages r = sansVoix (Reglages {});
    r.lead = -6.0f;

    // A constant input makes the output the gain itself.
    std::vector<float> un (static_cast<size_t> (sr), 0.5f);
    auto y = traiterTout (m, { un }, r)[0];
    const auto L = static_cast<size_t> (m.latence);
    const double g0 = std::pow (10.0, -6.0 / 20.0);
    EXPECT_NEAR (y[L] / 0.5, g0, 1e-6); // the first delayed sample is already at the target

    r.lead = 0.0f;
    y = traiterTout (m, { un }, r)[0];
    // One time constant (20 ms) after the change, 1 - 1/e of the way; settled well after.
    const auto tau = static_cast<size_t> (0.02 * sr);
    EXPECT_NEAR (y[tau - 1] / 0.5, 1.0 - (1.0 - g0) * std::exp (-1.0), 2e-3);
    EXPECT_EQ (y.back(), 0.5f);
}

// A single unison voice with the lead muted: its level and pan measured on the rendered harmony.
TEST (MoteurGains, NiveauEtPanoramiqueDUneVoix)
{
    const double sr = 48000.0;
    const auto x = voixChantee (sr, 1.0, 220.0, 0.2f);

    auto rendre = [&] (int nch, float niveau, float pan) {
        Reglages r;
        r.leadMuet = true;
        r.humanize = 0.0f;
        r.consonnes = 100.0f;
        for (auto& v : r.voix)
            v.on = false;
        r.voix[0] = { true, 5, niveau, pan, 0.0f, 0.0f, 0.0f, false };
        Moteur m;
        m.preparer (sr, nch);
        Canaux e (static_cast<size_t> (nch), x);
        return traiterTout (m, e, r);
    };

    const size_t debut = static_cast<size_t> (0.2 * sr);
    const size_t fin = x.size();
    const auto centre = rendre (2, -6.0f, 0.0f);
    const double dbG = rmsDb (centre[0], debut, fin - debut);
    ASSERT_GT (dbG, -40.0);
    EXPECT_NEAR (rmsDb (centre[1], debut, fin - debut), dbG, 0.001); // centre: the level gain on each side

    const auto bas = rendre (2, -12.0f, 0.0f);
    EXPECT_NEAR (rmsDb (bas[0], debut, fin - debut) - dbG, -6.0, 0.01);

    const auto gauche = rendre (2, -6.0f, -100.0f);
    EXPECT_NEAR (rmsDb (gauche[0], debut, fin - debut) - dbG, 20.0 * std::log10 (std::sqrt (2.0)), 0.01);
    for (size_t i = 0; i < fin; ++i)
        ASSERT_EQ (gauche[1][i], 0.0f);

    const auto pan40 = rendre (2, -6.0f, -40.0f);
    const double theta = 0.6 * std::numbers::pi / 4.0;
    EXPECT_NEAR (rmsDb (pan40[0], debut, fin - debut) - rmsDb (pan40[1], debut, fin - debut),
                 20.0 * std::log10 (std::cos (theta) / std::sin (theta)), 0.01);

    const auto mono = rendre (1, -6.0f, -100.0f); // pan ignored in mono
    EXPECT_NEAR (rmsDb (mono[0], debut, fin - debut), dbG, 0.01);

    const auto muette = rendre (2, -59.99f, 0.0f);
    for (size_t i = 0; i < fin; ++i)
        ASSERT_EQ (muette[0][i], 0.0f);
}

// A running engine follows any one gain setting changed between calls: once settled, each channel's
// level is the one a fresh engine gives with the new settings.
TEST (MoteurGains, UnReglageChangeEntreDeuxAppelsEstSuivi)
{
    struct Cas
    {
        const char* nom;
        std::function<void (Reglages&)> changer;
    };
    const Cas cas[] = {
        { "mix 50", [] (Reglages& r) { r.mix = 50.0f; } },
        { "lead -12", [] (Reglages& r) { r.lead = -12.0f; } },
        { "output -6", [] (Reglages& r) { r.sortie = -6.0f; } },
        { "lead mute", [] (Reglages& r) { r.leadMuet = true; } },
        { "voice level -15", [] (Reglages& r) { r.voix[0].niveau = -15.0f; } },
        { "voice panned left", [] (Reglages& r) { r.voix[0].pan = -100.0f; } },
        { "voice off", [] (Reglages& r) { r.voix[0].on = false; } },
        { "voice soloed", [] (Reglages& r) { r.voix[0].solo = true; } },
        { "other voice soloed and on", [] (Reglages& r) { r.voix[1] = r.voix[0]; r.voix[1].niveau = -60.0f; r.voix[1].solo = true; } },
    };
    const double sr = 48000.0;
    const auto x = voixChantee (sr, 1.0, 220.0, 0.2f);
    Reglages avant;
    avant.mix = 100.0f;
    avant.humanize = 0.0f;
    avant.consonnes = 100.0f;
    for (auto& v : avant.voix)
        v.on = false;
    avant.voix[0] = { true, 5, -6.0f, 0.0f, 0.0f, 0.0f, 0.0f, false };
    const size_t debut = x.size() - static_cast<size_t> (0.25 * sr), n = x.size() - debut;
    for (const auto& c : cas)
    {
        SCOPED_TRACE (c.nom);
        Reglages apres = avant;
        c.changer (apres);
        Moteur suivi;
        suivi.preparer (sr, 2);
        traiterTout (suivi, { x, x }, avant);
        const auto change = traiterTout (suivi, { x, x }, apres);
        Moteur neuf;
        neuf.preparer (sr, 2);
        const auto attendu = traiterTout (neuf, { x, x }, apres);
        for (int j = 0; j < 2; ++j)
        {
            const double a = rmsDb (attendu[j], debut, n), b = rmsDb (change[j], debut, n);
            if (std::isinf (a))
                EXPECT_TRUE (std::isinf (b)) << "channel " << j << ": " << b << " dB";
            else
                EXPECT_NEAR (b, a, 0.1) << "channel " << j;
        }
    }
}

// ------------------------------------------------------------------------------------------------
// Output limiter

TEST (MoteurLimiteur, CasDuGenou)
{
    struct Cas
    {
        float lead, harmonie, attendu, tolerance;
    };
    const Cas cas[] = {
        { 0.8f, 0.3f, 0.99542f, 2e-5f },        // over -1 dB: the knee
        { -0.8f, -0.3f, -0.99542f, 2e-5f },     // symmetric
        { 0.95f, -0.05f, 0.90f, 1e-7f },        // sum not above the lead: unchanged
        { 0.99f, 0.02f, 0.99f, 0.0f },          // the knee (0.978) would fall below the lead
        { 0.5f, 2.0f, 0.99999999f, 1e-7f },     // approaches full scale
        { 0.95f, 0.0f, 0.95f, 0.0f },           // no harmony: the lead alone, even above -1 dB
        { 1.5f, 0.0f, 1.5f, 0.0f },
        { 0.3f, 0.2f, 0.5f, 1e-7f },            // below -1 dB: the plain sum
        { 0.0f, 5.0f, 0.99999999f, 1e-7f },
        { 3.0e38f, 3.0e38f, 3.0e38f, 0.0f },    // overflowing sum: the lead's magnitude, finite
    };
    for (const auto& c : cas)
    {
        SCOPED_TRACE (testing::Message() << c.lead << " + " << c.harmonie);
        const float y = sortieLimitee (c.lead, c.harmonie);
        EXPECT_NEAR (y, c.attendu, c.tolerance);
        EXPECT_TRUE (std::isfinite (y));
    }
}

// Random hostile input at the loudest settings: nothing non-finite leaves, and no sample exceeds the
// larger of the lead's own magnitude and full scale.
TEST (MoteurLimiteur, EntreesAberrantesAuxReglagesLesPlusForts)
{
    Reglages r;
    r.lead = 6.0f;
    r.sortie = 12.0f;
    r.mix = 100.0f;
    r.consonnes = 100.0f;
    r.humanize = 100.0f;
    r.vibrato = 100.0f;
    r.tune = 0.0f;
    const float formants[4] = { -24.0f, 12.0f, 0.0f, 5.0f };
    for (int v = 0; v < 4; ++v)
        r.voix[v] = { true, v * 3, 6.0f, static_cast<float> (v) * 60.0f - 90.0f, formants[v], 50.0f, 40.0f, false };

    const float gl = static_cast<float> (std::pow (10.0, 6.0 / 20.0)) * static_cast<float> (std::pow (10.0, 12.0 / 20.0));

    for (int nch : { 1, 2 })
    {
        SCOPED_TRACE (nch);
        const double sr = 48000.0;
        Moteur m;
        m.preparer (sr, nch);

        // Sung passages with bursts of garbage, so that the voices lock onto a pitch and then meet it.
        Canaux e (static_cast<size_t> (nch), voixChantee (sr, 4.0, 180.0, 0.7f));
        essai::salir (e, { 4800, 3, 0.001f, 0.01f, static_cast<uint32_t> (11 + nch) });

        const auto s = traiterTout (m, e, r, { 1024, 7, 300 });
        const auto bilan = essai::bilanSortie (s, e, static_cast<size_t> (m.latence), gl);
        EXPECT_EQ (bilan.nonFinis, 0u);
        EXPECT_EQ (bilan.depassements, 0u);
        for (float p : m.picsVoix)
            EXPECT_TRUE (std::isfinite (p));
    }
}

TEST (MoteurLimiteur, ReglagesNonFinisRetombentSurLeursDefauts)
{
    Reglages r;
    r.mix = NAN;
    r.lead = NAN;
    r.sortie = NAN;
    r.glide = NAN;
    r.humanize = NAN;
    for (auto& v : r.voix)
    {
        v.niveau = NAN;
        v.pan = NAN;
        v.formant = NAN;
        v.detune = NAN;
        v.delai = NAN;
    }
    Moteur m;
    m.preparer (48000.0, 2);
    const auto x = voixChantee (48000.0, 1.0, 200.0, 0.5f);
    const auto s = traiterTout (m, { x, x }, r, { 1024 }, [] (int64_t) {
        return Position { true, NAN, 1e-4 };
    });
    for (const auto& canal : s)
        for (float y : canal)
            ASSERT_TRUE (std::isfinite (y));
    EXPECT_FALSE (std::isnan (m.reglages.mix));
    EXPECT_EQ (m.reglages.mix, Reglages {}.mix);
}

// ------------------------------------------------------------------------------------------------
// Silence

// A single click in digital silence still reaches the voices: the engine skips only grains whose
// whole reading is silent, so it must notice a lone non-zero input sample wherever it falls in a
// chunk. The lead is muted, so the output is the voices alone (their unvoiced grains pass the click at
// the consonant level).
TEST (MoteurSilence, UnClicIsoleDansLeSilenceAtteintLesVoix)
{
    const double sr = 48000.0;
    for (int place : { 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 100, 504, 511 })
    {
        Moteur m;
        m.preparer (sr, 1);
        Reglages r;
        r.leadMuet = true;
        const int avant = 30 * 512 + place; // about 0.3 s of silence, then the click at `place` in its chunk
        std::vector<float> x (static_cast<size_t> (avant + 9600), 0.0f);
        x[static_cast<size_t> (avant)] = 0.5f;
        const auto sortie = traiterTout (m, { x }, r, { 512 });
        float pic = 0.0f;
        for (float y : sortie[0])
            pic = std::max (pic, std::abs (y));
        EXPECT_GT (pic, 0.01f) << "click at " << place;
    }
}

// ------------------------------------------------------------------------------------------------
// Chord map and the cell under the transport

TEST (MoteurGrille, CarteDesAccords)
{
    struct Cas
    {
        const char* nom;
        int lecture, longueur, dureeCase, num, den;
        std::vector<uint16_t> grille; // first cells; the rest Hold
        int nbCases;
        std::vector<uint16_t> attendu; // first cells of the map
        uint16_t reste;                // every further cell below nbCases
    };
    const uint16_t C = 2, G = 9, F = 7, Am = 23;
    const Cas cas[] = {
        { "loop of 4 bars: a Hold at the start inherits the loop's last chord", 0, 16, 2, 4, 4,
          { 0, G, 0, F }, 4, { F, G, G, F }, 1 },
        { "song: Tacet before the first chord", 1, 16, 2, 4, 4, { 0, 0, C }, 256, { 1, 1, C, C }, C },
        { "loop of nothing but Hold", 0, 8, 0, 4, 4, {}, 8, { 1, 1, 1, 1 }, 1 },
        { "a Tacet cell, then Hold", 0, 16, 0, 4, 4, { C, 1, 0, Am }, 16, { C, 1, 1, Am }, Am },
        { "a code above 121 is never stored: the cell keeps its factory G", 0, 16, 0, 4, 4, { C, 200, 0, Am }, 16,
          { C, G, G, Am }, Am },
        { "6/8 with one-beat cells", 0, 12, 0, 6, 8, { C, 0, G }, 12, { C, C, G, G }, G },
        { "3/4 with bar cells, rounded up", 0, 16, 2, 3, 4, { C, G }, 6, { C, G, G }, G },
        { "loop of 64 beats in two-beat cells", 0, 64, 1, 4, 4, { 0, 0, F }, 32, { F, F, F }, F },
        { "zero time signature falls back to 4/4", 0, 16, 2, 0, 0, { C }, 4, { C, C, C, C }, C },
    };

    for (const auto& c : cas)
    {
        SCOPED_TRACE (c.nom);
        Moteur m;
        m.preparer (48000.0, 1);
        for (int s = 0; s < 256; ++s)
        {
            const uint16_t code = s < static_cast<int> (c.grille.size()) ? c.grille[static_cast<size_t> (s)] : 0;
            EXPECT_EQ (m.ecrireCase (s, code), code <= ACCORD_MAX) << "cell " << s;
        }
        Reglages r;
        r.grille.lecture = c.lecture;
        r.grille.longueur = c.longueur;
        r.grille.dureeCase = c.dureeCase;
        r.grille.numerateur = c.num;
        r.grille.denominateur = c.den;
        std::vector<float> x (1, 0.0f);
        traiterTout (m, { x }, r);

        EXPECT_EQ (m.nbCasesCarte, c.nbCases);
        for (size_t s = 0; s < c.attendu.size(); ++s)
            EXPECT_EQ (m.carte[s], c.attendu[s]) << "cell " << s;
        for (int s = static_cast<int> (c.attendu.size()); s < 256; ++s)
            ASSERT_EQ (m.carte[s], s < c.nbCases ? c.reste : 1) << "cell " << s;
    }
}

TEST (MoteurGrille, CarteReconstruiteQuandLaGrilleOuLaLectureChangent)
{
    Moteur m;
    m.preparer (48000.0, 1);
    Reglages r;
    std::vector<float> x (1, 0.0f);
    traiterTout (m, { x }, r);
    EXPECT_EQ (m.carte[3], 7);
    EXPECT_EQ (m.carte[4], 1); // beyond the 4-bar loop

    m.ecrireCase (3, 0);
    traiterTout (m, { x }, r);
    EXPECT_EQ (m.carte[3], 23); // Hold now continues Am

    r.grille.lecture = 1;
    traiterTout (m, { x }, r);
    EXPECT_EQ (m.carte[4], 23); // Song: 256 cells, Am goes on
    EXPECT_EQ (m.nbCasesCarte, 256);
}

// The cell trace row follows the transport exactly one latency late: playing, looping, jumping,
// stopping (the selected cell) and playing outside the grid.
TEST (MoteurGrille, CaseSousLeTransportAvecLaLatence)
{
    const double sr = 48000.0;
    const double npe = 2.0 / sr; // 120 bpm
    Moteur m;
    m.preparer (sr, 1);
    ASSERT_EQ (m.latence, 720);

    Reglages r;
    r.grille.dureeCase = 0;  // one beat per cell
    r.grille.longueur = 4;   // a loop of 4 beats: cells 0..3
    r.grille.caseChoisie = 7;

    // Plays from 0 for 120000 samples (5 quarter notes: one loop and a bit), jumps to 2.5, stops.
    const Transport transport = [&] (int64_t premier) {
        if (premier < 120000)
            return Position { true, premier * npe, npe };
        if (premier < 150000)
            return Position { true, 2.5 + (premier - 120000) * npe, npe };
        return Position {};
    };
    // Chunks that end exactly on the transport changes.
    std::vector<int> morceaux;
    for (int i = 0; i < 117; ++i)
        morceaux.push_back (1024);
    morceaux.push_back (120000 - 117 * 1024);
    for (int i = 0; i < 29; ++i)
        morceaux.push_back (1024);
    morceaux.push_back (30000 - 29 * 1024);
    for (int i = 0; i < 20; ++i)
        morceaux.push_back (1000);

    std::vector<float> lignes[10];
    traiterTout (m, { std::vector<float> (170000, 0.0f) }, r, morceaux, transport, lignes);
    const auto& cellule = lignes[9];

    struct Point
    {
        size_t echantillon;
        float attendu;
    };
    const Point points[] = {
        { 0, -1.0f }, { 719, -1.0f },             // the ring does not hold the sample yet
        { 720, 0.0f }, { 24719, 0.0f }, { 24720, 1.0f },
        { 72720, 3.0f }, { 96719, 3.0f }, { 96720, 0.0f }, // the loop wraps after 4 beats
        { 120719, 0.0f }, { 120720, 2.0f },        // the jump to 2.5 shows one latency later
        { 150719, 3.0f }, { 150720, 7.0f },        // stopped: the selected cell
        { 169999, 7.0f },
    };
    for (const auto& p : points)
        EXPECT_EQ (cellule[p.echantillon], p.attendu) << "sample " << p.echantillon;

    // Everywhere: the cell of the sample one latency earlier.
    for (size_t s = 720; s < 150000; ++s)
    {
        const double ppq = s - 720 < 120000 ? static_cast<double> (s - 720) * npe : 2.5 + static_cast<double> (s - 720 - 120000) * npe;
        const float attendu = static_cast<float> (static_cast<int> (std::floor (std::fmod (ppq + 1e-7, 4.0))));
        ASSERT_EQ (cellule[s], attendu) << "sample " << s;
    }

    // Playing before the grid's start bar: no cell.
    Moteur m2;
    m2.preparer (sr, 1);
    Reglages song;
    song.grille.lecture = 1;
    song.grille.depart = 3;
    traiterTout (m2, { std::vector<float> (4000, 0.0f) }, song, { 1000 },
                 [&] (int64_t premier) { return Position { true, premier * npe, npe }; }, lignes);
    EXPECT_EQ (lignes[9][3999], -1.0f);
    traiterTout (m2, { std::vector<float> (4000, 0.0f) }, song, { 1000 },
                 [&] (int64_t premier) { return Position { true, 8.0 + premier * npe, npe }; }, lignes);
    EXPECT_EQ (lignes[9][719], -1.0f); // still the samples from before bar 3
    EXPECT_EQ (lignes[9][720], 0.0f);
}

// ------------------------------------------------------------------------------------------------
// Sung-chord accumulators

// One engine at 48 kHz, mono, and its sung-chord pass: opened, fed while the transport plays from
// ppq 0 at 120 bpm (or stopped), then closed and read into `chroma` and `secondes`.
struct PasseSuggestion
{
    static constexpr double sr = 48000.0;
    static constexpr double npe = 2.0 / sr;

    Moteur m;
    Reglages r;
    uint64_t ticket = 0;
    float chroma[256][12] {};
    float secondes[256] {};

    PasseSuggestion() { m.preparer (sr, 1); }

    static Position joue (int64_t premier) { return Position { true, premier * npe, npe }; }
    void jouer (const std::vector<float>& x, int morceau = 1024) { traiterTout (m, { x }, r, { morceau }, joue); }
    void jouerArrete (const std::vector<float>& x) { traiterTout (m, { x }, r); }

    // Closes the pass and reads it; false when its sums could not be read.
    bool fermerEtLire()
    {
        ticket = m.fermerEcouteSuggestion();
        return m.lireAccumulations (ticket, chroma, secondes);
    }
};

class MoteurSuggestion : public ::testing::Test, protected PasseSuggestion
{
};

TEST_F (MoteurSuggestion, SecondesParCaseSeulementEnLecture)
{
    r.grille.dureeCase = 0; // one beat (0.5 s) per cell
    const auto x = voixChantee (sr, 1.5, 220.0, 0.4f, 0.0);

    m.ouvrirEcouteSuggestion();
    jouer (x);
    jouerArrete (x); // stopped: adds nothing
    ticket = m.fermerEcouteSuggestion();
    ASSERT_TRUE (m.accumulationsStables (ticket));
    ASSERT_TRUE (m.lireAccumulations (ticket, chroma, secondes));
    EXPECT_NEAR (secondes[0], 0.5, 2e-3);
    EXPECT_NEAR (secondes[1], 0.5, 2e-3);
    EXPECT_NEAR (secondes[2], 0.5, 2e-3);
    EXPECT_EQ (secondes[3], 0.0f);

    // A sung A (pitch class 9) weighs most in every cell it was sung in, once the pitch is found.
    for (int cellule : { 1, 2 })
    {
        int meilleure = 0;
        for (int p = 1; p < 12; ++p)
            if (chroma[cellule][p] > chroma[cellule][meilleure])
                meilleure = p;
        EXPECT_EQ (meilleure, 9) << "cell " << cellule;
        EXPECT_GT (chroma[cellule][9], 0.1f);
    }

    // After the pass, further playing adds nothing.
    jouer (x);
    float secondes2[256];
    ASSERT_TRUE (m.lireAccumulations (ticket, chroma, secondes2));
    EXPECT_EQ (secondes2[0], secondes[0]);
}

TEST_F (MoteurSuggestion, UneNouvellePasseRepartDeZero)
{
    m.ouvrirEcouteSuggestion();
    jouer (voixChantee (sr, 0.5, 220.0, 0.4f));
    ASSERT_TRUE (fermerEtLire());
    EXPECT_NEAR (secondes[0], 0.5, 1e-3);

    // A new pass before the engine ran again reads as empty, not as the old pass.
    m.ouvrirEcouteSuggestion();
    EXPECT_EQ (m.secondesDe (0), 0.0f);
    ASSERT_TRUE (fermerEtLire());
    EXPECT_EQ (secondes[0], 0.0f);

    // Once the engine ran, the old sums are gone and only the new playing counts.
    m.ouvrirEcouteSuggestion();
    jouer (std::vector<float> (4800, 0.0f));
    EXPECT_NEAR (m.secondesDe (0), 0.1, 1e-4);
    ASSERT_TRUE (fermerEtLire());
    EXPECT_NEAR (secondes[0], 0.1, 1e-4);
}

// The sums do not depend on how the host cuts the audio: the cell under each mark and each sample is
// the same at any chunk size, cell changes included (cells of one beat, a sung phrase across them).
TEST (MoteurSuggestionMorceaux, MemesSommesQuelsQueSoientLesMorceaux)
{
    const auto s = signaux::phrase (PasseSuggestion::sr, { { 57.0, 0.4 }, { 60.0, 0.35 }, { 64.0, 0.45 }, { 59.0, 0.5 } });
    auto passe = [&] (int morceau, float (&chroma)[256][12], float (&secondes)[256]) {
        PasseSuggestion p;
        p.r.grille.dureeCase = 0; // one beat (0.5 s) per cell
        p.m.ouvrirEcouteSuggestion();
        p.jouer (s.x, morceau);
        ASSERT_TRUE (p.fermerEtLire());
        std::memcpy (chroma, p.chroma, sizeof p.chroma);
        std::memcpy (secondes, p.secondes, sizeof p.secondes);
    };
    float chroma[256][12], secondes[256];
    passe (1024, chroma, secondes);
    EXPECT_GT (secondes[3], 0.0f);
    for (int morceau : { 1, 61, 300, 2048 }) // 2048: calls longer than the engine's chunk
    {
        float chroma2[256][12], secondes2[256];
        passe (morceau, chroma2, secondes2);
        EXPECT_EQ (std::memcmp (chroma, chroma2, sizeof chroma), 0) << "chunks of " << morceau;
        EXPECT_EQ (std::memcmp (secondes, secondes2, sizeof secondes), 0) << "chunks of " << morceau;
    }
}

// The engine runs on its own thread while passes are restarted, closed and read: a pass never holds
// more than the audio processed since it was (re)started. A restart comes while the engine is adding
// to the previous pass, so a clear half undone by a concurrent add (the old sum written back over the
// zero) would show as a pass holding far more than it could have heard.
TEST_F (MoteurSuggestion, PassesConcurrentesSansResteDeLaPassePrecedente)
{
    r.grille.lecture = 1;
    for (auto& v : r.voix)
        v.on = false;

    std::atomic<bool> fin { false };
    std::atomic<int64_t> traites { 0 };
    std::thread audio ([&] {
        std::vector<float> x (256, 0.0f);
        float* ptr[1] = { x.data() };
        while (! fin.load())
        {
            m.traiter (ptr, 1, 256, r, Position { true, 0.5, npe }, Traces {});
            traites.fetch_add (256);
        }
    });

    int violations = 0;
    for (int passe = 0; passe < 400; ++passe)
    {
        m.ouvrirEcouteSuggestion();
        std::this_thread::sleep_for (std::chrono::microseconds (500));
        const int64_t avant = traites.load();
        m.ouvrirEcouteSuggestion(); // restarted while the engine adds
        ticket = m.fermerEcouteSuggestion();
        while (! m.lireAccumulations (ticket, chroma, secondes))
            std::this_thread::yield();
        const int64_t apres = traites.load();
        if (secondes[0] * sr > static_cast<double> (apres - avant) + 0.5)
            ++violations;
    }
    fin = true;
    audio.join();
    EXPECT_EQ (violations, 0);
}

// ------------------------------------------------------------------------------------------------
// Traces and real-time rules

TEST (MoteurTraces, NoteChanteeEtNotesDesVoix)
{
    const double sr = 48000.0;
    Moteur m;
    m.preparer (sr, 1);
    Reglages r; // C major, voices +Third and +Fifth on
    r.humanize = 0.0f;
    const auto x = voixChantee (sr, 1.5, 220.0, 0.4f, 0.0); // A3 = 57

    std::vector<float> lignes[10];
    traiterTout (m, { x }, r, { 1024 }, arret, lignes);
    const size_t fin = x.size() - 1;
    EXPECT_NEAR (lignes[0][fin], 57.0f, 0.3f);
    EXPECT_NEAR (lignes[5][fin], 60.0f, 0.01f); // a third above A in C major: C
    EXPECT_NEAR (lignes[6][fin], 64.0f, 0.01f); // a fifth above A: E
    EXPECT_EQ (lignes[7][fin], 0.0f);           // voices 3 and 4 are off
    EXPECT_EQ (lignes[8][fin], 0.0f);
    EXPECT_GT (lignes[1][fin], 59.0f);
    EXPECT_LT (lignes[1][fin], 61.0f);
    // Silence at the start: no sung note before the voice arrives through the latency.
    EXPECT_EQ (lignes[0][0], 0.0f);
}

// Every trace row and the audio, bit for bit, whatever the calls' lengths, at the rates whose rings
// are shorter than a 1024-sample call beyond what it reads back (so a call is taken in shorter chunks)
// and at 48 kHz: the transport plays across a few cells, all four voices sing.
TEST (MoteurTraces, LignesEtSonQuelsQueSoientLesAppelsAToutesFrequences)
{
    for (double sr : { 1000.0, 2000.0, 4000.0, 48000.0 })
    {
        SCOPED_TRACE (sr);
        const double npe = 8.0 / sr; // a beat every 1/8 s: the cells change within a call
        Reglages r;
        r.grille.dureeCase = 0;
        r.voix[2].on = r.voix[3].on = true;
        r.voix[3].formant = 12.0f;
        const auto x = voixChantee (sr, 2.5, 110.0, 0.5f);
        auto rendre = [&] (const std::vector<int>& appels, std::vector<float> (&lignes)[10]) {
            Moteur m;
            m.preparer (sr, 1);
            return traiterTout (m, { x }, r, appels, [&] (int64_t premier) { return Position { true, premier * npe, npe }; },
                                lignes);
        };
        std::vector<float> reference[10];
        const auto attendu = rendre ({ 1 }, reference);
        for (const auto& appels : std::vector<std::vector<int>> { { 1024 }, { 1000, 24 }, { 61 } })
        {
            SCOPED_TRACE (appels.front());
            std::vector<float> lignes[10];
            const auto s = rendre (appels, lignes);
            size_t differences = 0;
            for (size_t i = 0; i < x.size(); ++i)
            {
                differences += bits (s[0][i]) != bits (attendu[0][i]) ? 1u : 0u;
                for (int k = 0; k < 10; ++k)
                    differences += bits (lignes[k][i]) != bits (reference[k][i]) ? 1u : 0u;
            }
            EXPECT_EQ (differences, 0u);
        }
        // The rows did move: a sung note, a voice's target and more than one cell.
        EXPECT_GT (*std::max_element (reference[0].begin(), reference[0].end()), 40.0f);
        EXPECT_GT (*std::max_element (reference[5].begin(), reference[5].end()), 40.0f);
        EXPECT_GT (*std::max_element (reference[9].begin(), reference[9].end()), 1.0f);
    }
}

TEST (MoteurTempsReel, TraiterNAlloueRienEtNeVerrouilleRien)
{
    const double sr = 48000.0;
    Moteur m;
    m.preparer (sr, 2);
    Reglages r;
    r.mode = 1;
    for (auto& v : r.voix)
        v.on = true;
    r.voix[1].formant = 7.0f;
    const auto x = voixChantee (sr, 1.0, 200.0, 0.5f);
    Canaux e { x, x };
    std::vector<float> tampon[10];
    Traces traces;
    for (int k = 0; k < 10; ++k)
    {
        tampon[k].assign (1024, 0.0f);
        traces.lignes[k] = tampon[k].data();
    }
    m.ouvrirEcouteSuggestion();

    compteur::Surveillance surveillance;
    for (size_t debut = 0; debut + 1024 <= x.size(); debut += 1024)
    {
        float* ptr[2] = { e[0].data() + debut, e[1].data() + debut };
        m.traiter (ptr, 2, 1024, r, Position { true, debut * 2.0 / sr, 2.0 / sr }, traces);
    }
    const auto bilan = surveillance.bilan();
    EXPECT_EQ (bilan.allocations, 0);
    EXPECT_EQ (bilan.liberations, 0);
    EXPECT_EQ (bilan.verrous, 0);
}

// ------------------------------------------------------------------------------------------------
// What the engine hands the listener and reads back from it

// The scale follower follows a five- or six-note scale on its parent scale (the blues adds its blue
// note): a sung note of the parent scale outside the scale itself is kept, not snapped away.
TEST (MoteurSuiveurEchelle, PentatoniquesEtBluesSurLeurGammeParente)
{
    struct Cas
    {
        const char* nom;
        int tonique, gamme;
        double chantee;
        int attendue;
    };
    const Cas cas[] = {
        { "A Blues, sung D", 9, 9, 62.0, 62 },
        { "A Blues, sung B (minor parent, not in the blues)", 9, 9, 59.0, 59 },
        { "A Blues, sung F (minor parent)", 9, 9, 65.0, 65 },
        { "A Blues, sung D# (the blue note)", 9, 9, 63.0, 63 },
        { "A Pentatonic Minor, sung F (minor parent)", 9, 8, 65.0, 65 },
        { "C Pentatonic Major, sung F (major parent)", 0, 7, 65.0, 65 },
        { "C Pentatonic Major, sung B (major parent)", 0, 7, 59.0, 59 },
        { "C Major, sung C# a little sharp goes to D", 0, 1, 61.3, 62 },
    };
    for (const auto& c : cas)
    {
        SCOPED_TRACE (c.nom);
        const double sr = 48000.0;
        Moteur m;
        m.preparer (sr, 1);
        Reglages r;
        r.tonique = c.tonique;
        r.gamme = c.gamme;
        traiterTout (m, { voixChantee (sr, 0.5, signaux::hzDeMidi (c.chantee), 0.4f, 0.0) }, r);
        ASSERT_GT (m.ecoute.nbMarques, 20);
        EXPECT_EQ (m.ecoute.marqueRecente (0).noteEchelle, c.attendue);
        EXPECT_EQ (m.ecoute.marqueRecente (0).noteChromatique, static_cast<int> (c.chantee));
    }
}

// The sung-chord weight of a mark is its period in seconds times the detector's clarity: a breathy
// tone weighs less than a clean one in proportion to its clarity, measured apart with a detector.
TEST_F (MoteurSuggestion, PoidsDesMarquesFoisLaClarte)
{
    struct Mesure
    {
        double poidsParSeconde; // sung weight of A per voiced second
        double clarte;          // mean clarity of the voiced analyses
    };
    const auto mesurer = [&] (double bruit) {
        signaux::Timbre timbre;
        timbre.bruit = bruit;
        const auto s = signaux::ton (sr, 220.0, 1.0, 0.3, timbre);
        PasseSuggestion passe; // a fresh engine for each tone
        passe.r.grille.lecture = 1; // Song: cell 0 for the first bar (2 s at 120 bpm)
        passe.m.ouvrirEcouteSuggestion();
        passe.jouer (s.x, 512);
        EXPECT_TRUE (passe.fermerEtLire());

        virelane::Detecteur d;
        d.preparer (sr);
        double somme = 0.0;
        int nb = 0;
        for (float x : s.x)
            if (d.pousser (x) && d.voise)
            {
                somme += d.clarte;
                ++nb;
            }
        // Per second of voiced analysis: the weight counts only where marks are placed.
        const double voisees = nb * d.pas * d.decimation / sr;
        return Mesure { passe.chroma[0][9] / std::max (voisees, 1e-6), nb > 0 ? somme / nb : 0.0 };
    };
    const Mesure net = mesurer (0.0);
    const Mesure souffle = mesurer (1.2);
    std::printf ("[ measured ] sung weight per second: clean %.3f (clarity %.3f), breathy %.3f (clarity %.3f)\n",
                 net.poidsParSeconde, net.clarte, souffle.poidsParSeconde, souffle.clarte);
    ASSERT_LT (souffle.clarte, 0.95 * net.clarte) << "the breathy tone must be less clear";
    const double rapportPoids = souffle.poidsParSeconde / net.poidsParSeconde;
    const double rapportClarte = souffle.clarte / net.clarte;
    EXPECT_NEAR (rapportPoids, rapportClarte, 0.1 * rapportClarte);
}

// The sung-note row is looked up every 64 samples of listener time and held in between, wherever the
// calls and chunks begin and end: it changes only at multiples of 64, and the same sung phrase gives
// the same row, bit for bit, in chunks of any sizes.
TEST (MoteurTraces, NoteChanteeParPasDe64QuelsQueSoientLesMorceaux)
{
    const double sr = 48000.0;
    const auto s = signaux::phrase (sr, { { 57.0, 0.3 }, { 59.0, 0.3 }, { 55.0, 0.3 } });
    auto ligneChantee = [&] (const std::vector<int>& morceaux) {
        Moteur m;
        m.preparer (sr, 1);
        std::vector<float> lignes[10];
        traiterTout (m, { s.x }, Reglages {}, morceaux, arret, lignes);
        return lignes[0];
    };
    const auto reference = ligneChantee ({ 1024 });
    int changements = 0;
    for (size_t i = 1; i < reference.size(); ++i)
        if (bits (reference[i]) != bits (reference[i - 1]))
        {
            ++changements;
            EXPECT_EQ (i % 64, 0u) << "the row changed at sample " << i;
        }
    EXPECT_GE (changements, 3); // silence to A, A to B, B to G at least
    for (const auto& morceaux : std::vector<std::vector<int>> { { 1 }, { 61 }, { 17, 64, 333, 1000 }, { 63, 65 } })
    {
        const auto ligne = ligneChantee (morceaux);
        size_t differences = 0;
        for (size_t i = 0; i < ligne.size(); ++i)
            differences += bits (ligne[i]) != bits (reference[i]) ? 1u : 0u;
        EXPECT_EQ (differences, 0u) << "chunks of " << morceaux.front();
    }
}

// The sung-note row holds the note of the newest mark not later than half its period after the
// sample now leaving the delay line: after a legato step (one segment, no gap) it switches one
// latency after the marks do, not as soon as they are placed.
TEST (MoteurTraces, NoteChanteeSuitLaMarqueSousLeRetard)
{
    const double sr = 48000.0;
    Moteur m;
    m.preparer (sr, 1);
    Reglages r;
    const auto s = signaux::phrase (sr, { { 57.0, 0.5 }, { 59.0, 0.5 } });
    std::vector<float> lignes[10];
    traiterTout (m, { s.x }, r, { 1024 }, arret, lignes);

    // When the marks' note first passes the middle of the step, in the listener's time.
    double basculeMarques = -1.0;
    for (int k = m.ecoute.nbMarques - 1; k >= 0; --k)
    {
        const auto& marque = m.ecoute.marqueRecente (k);
        if (marque.note > 58.0f)
        {
            basculeMarques = marque.temps;
            break;
        }
    }
    ASSERT_GT (basculeMarques, 0.0);
    double basculeTrace = -1.0;
    for (size_t i = 0; i < lignes[0].size(); ++i)
        if (lignes[0][i] > 58.0f)
        {
            basculeTrace = static_cast<double> (i);
            break;
        }
    ASSERT_GT (basculeTrace, 0.0);
    const double periode = sr / signaux::hzDeMidi (59.0);
    // The row is refreshed every 64 samples and reads a mark up to half a period early.
    const double ecart = basculeTrace - (basculeMarques + m.latence);
    std::printf ("[ measured ] sung-note row switches %.0f samples after mark time + latency\n", ecart);
    EXPECT_GE (ecart, -0.5 * periode - 1.0);
    EXPECT_LE (ecart, 64.0);
}
