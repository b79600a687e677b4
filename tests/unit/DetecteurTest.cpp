// Pitch detector on real signals: rate-dependent set-up, the moment of the first analysis, period
// accuracy on steady tones across the sung range, voicing decisions, and the octave guard.

#include "engine/Detecteur.h"
#include "support/Signaux.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

using virelane::Detecteur;

namespace
{

struct Analyse
{
    int64_t echantillon; // input samples pushed when the analysis ran
    bool voise;
    double periode;
    float clarte;
    int32_t suite;
};

std::vector<Analyse> analyser (Detecteur& d, const signaux::Signal& s)
{
    std::vector<Analyse> sortie;
    for (float x : s.x)
        if (d.pousser (x))
            sortie.push_back ({ d.compteurBrut, d.voise, d.periode, d.clarte, d.suite });
    return sortie;
}

double rmsDb (const std::vector<float>& v, size_t debut)
{
    double s = 0.0;
    for (size_t i = debut; i < v.size(); ++i)
        s += static_cast<double> (v[i]) * v[i];
    return 10.0 * std::log10 (s / static_cast<double> (v.size() - debut));
}

} // namespace

// Decimation, lag range, hop and anti-aliasing cut-off per sample rate; the first analysis runs on
// the sample at which the first full frame exists, then one every hop.
TEST (Detecteur, ReglagesSelonLaFrequence)
{
    struct Cas
    {
        double sr;
        int32_t decimation, retardMin, retardMax, pas;
        double coupure;
    };
    const Cas cas[] = {
        { 8000.0, 1, 8, 117, 16, 2400.0 },
        { 22050.0, 2, 11, 160, 22, 3000.0 },
        { 44100.0, 4, 11, 160, 22, 3000.0 },
        { 48000.0, 4, 12, 174, 24, 3000.0 },
        { 96000.0, 8, 12, 174, 24, 3000.0 },
    };
    for (const auto& c : cas)
    {
        SCOPED_TRACE (c.sr);
        Detecteur d;
        d.preparer (c.sr);
        EXPECT_EQ (d.decimation, c.decimation);
        EXPECT_DOUBLE_EQ (d.frequenceReduite, c.sr / c.decimation);
        EXPECT_EQ (d.retardMin, c.retardMin);
        EXPECT_EQ (d.retardMax, c.retardMax);
        EXPECT_EQ (d.fenetre, c.retardMax);
        EXPECT_EQ (d.pas, c.pas);

        // Analyses happen on exactly these input samples.
        std::vector<int64_t> instants;
        for (int64_t i = 1; i <= static_cast<int64_t> (0.2 * c.sr); ++i)
            if (d.pousser (0.0f))
                instants.push_back (i);
        ASSERT_GE (instants.size(), 3u);
        EXPECT_EQ (instants[0], static_cast<int64_t> (c.retardMax + c.retardMax) * c.decimation);
        for (size_t k = 1; k < instants.size(); ++k)
            ASSERT_EQ (instants[k] - instants[k - 1], static_cast<int64_t> (c.pas) * c.decimation);

        // The anti-aliasing low-pass is 3 dB down at its cut-off: measured on a sine at that
        // frequency through the decimated ring.
        d.preparer (c.sr);
        const auto sine = signaux::sinus (c.sr, c.coupure, 0.25, 0.5);
        std::vector<float> reduit;
        for (float x : sine.x)
        {
            const int64_t avant = d.compteur;
            d.pousser (x);
            if (d.compteur != avant)
                reduit.push_back (d.anneau[static_cast<size_t> (avant & d.masque)]);
        }
        const double gain = rmsDb (reduit, reduit.size() / 2) - rmsDb (sine.x, sine.x.size() / 2);
        EXPECT_NEAR (gain, -3.01, 0.1);
    }
}

// Steady tones from 75 Hz to 1 kHz: the period is within 2 cents, for sines and for harmonic tones.
TEST (Detecteur, PeriodeJusteSurDesTonsTenus)
{
    const double rates[] = { 44100.0, 48000.0, 96000.0 };
    const double notes[] = { 75.0, 82.41, 98.0, 123.47, 155.56, 196.0, 246.94, 311.13, 392.0, 493.88, 622.25, 783.99, 1000.0 };
    struct Son
    {
        const char* nom;
        signaux::Timbre timbre;
    };
    const Son sons[] = {
        { "sine", { 1, 1.0 } },
        { "bright", { 30, 1.0 } },
        { "voice-like", { 16, 2.0 } },
    };
    double pire = 0.0;
    for (double sr : rates)
        for (const auto& son : sons)
            for (double hz : notes)
            {
                SCOPED_TRACE (std::to_string (sr) + " Hz, " + son.nom + " " + std::to_string (hz));
                Detecteur d;
                d.preparer (sr);
                const auto a = analyser (d, signaux::ton (sr, hz, 0.4, 0.3, son.timbre));
                int voisees = 0;
                double ecartMax = 0.0;
                for (const auto& r : a)
                {
                    if (r.echantillon < static_cast<int64_t> (0.12 * sr) || r.echantillon > static_cast<int64_t> (0.38 * sr))
                        continue;
                    ASSERT_TRUE (r.voise) << "at sample " << r.echantillon;
                    ++voisees;
                    ecartMax = std::max (ecartMax, std::abs (signaux::centsEntre (sr / r.periode, hz)));
                }
                EXPECT_GT (voisees, 50);
                EXPECT_LT (ecartMax, 2.0);
                pire = std::max (pire, ecartMax);
            }
    std::printf ("[ measured ] worst period error on steady tones: %.3f cents\n", pire);
}

// A steady 220 Hz sine at 48 kHz is voiced within the first few analyses, with a clarity near 1
// and a run count that goes up by one per analysis.
TEST (Detecteur, PremieresAnalysesDUnSinus)
{
    Detecteur d;
    d.preparer (48000.0);
    const auto a = analyser (d, signaux::sinus (48000.0, 220.0, 0.2, 0.5));
    ASSERT_GT (a.size(), 10u);
    size_t premier = a.size();
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i].voise)
        {
            premier = i;
            break;
        }
    EXPECT_LE (premier, 3u);
    for (size_t i = premier; i < a.size(); ++i)
    {
        ASSERT_TRUE (a[i].voise);
        EXPECT_EQ (a[i].suite, static_cast<int32_t> (i - premier + 1));
        EXPECT_NEAR (a[i].periode, 48000.0 / 220.0, 0.02);
        EXPECT_GT (a[i].clarte, 0.99f);
    }
}

// Voicing: silence, noise and a tone below the 70 Hz floor are never voiced; a 75 Hz tone is.
TEST (Detecteur, Voisement)
{
    struct Cas
    {
        const char* nom;
        signaux::Signal signal;
        bool attendu;
    };
    for (double sr : { 44100.0, 48000.0, 96000.0 })
    {
        const Cas cas[] = {
            { "silence", signaux::silence (sr, 0.5), false },
            { "white noise", signaux::bruitBlanc (sr, 0.5, 0.1), false },
            { "quiet noise", signaux::bruitBlanc (sr, 0.5, 0.001), false },
            { "65 Hz sine", signaux::sinus (sr, 65.0, 0.5, 0.3), false },
            { "65 Hz tone", signaux::ton (sr, 65.0, 0.5, 0.3, { 8, 2.0 }), false },
            { "75 Hz sine", signaux::sinus (sr, 75.0, 0.5, 0.3), true },
            { "75 Hz tone", signaux::ton (sr, 75.0, 0.5, 0.3, { 16, 1.0 }), true },
            { "-66 dBFS 220 Hz", signaux::sinus (sr, 220.0, 0.5, 0.0007), true },
            { "-76 dBFS 220 Hz", signaux::sinus (sr, 220.0, 0.5, 0.0002), false },
        };
        for (const auto& c : cas)
        {
            SCOPED_TRACE (std::string (c.nom) + " at " + std::to_string (sr));
            Detecteur d;
            d.preparer (sr);
            const auto a = analyser (d, c.signal);
            int voisees = 0, apres = 0;
            for (const auto& r : a)
            {
                voisees += r.voise ? 1 : 0;
                if (! r.voise)
                {
                    EXPECT_EQ (r.periode, 0.0);
                    EXPECT_EQ (r.suite, 0);
                }
                if (r.echantillon > static_cast<int64_t> (0.15 * sr))
                    apres += r.voise ? 1 : 0;
                if (c.nom == std::string ("silence"))
                {
                    EXPECT_EQ (r.clarte, 0.0f);
                }
            }
            if (c.attendu)
            {
                const auto attendues = std::count_if (a.begin(), a.end(), [sr] (const Analyse& r) { return r.echantillon > static_cast<int64_t> (0.15 * sr); });
                EXPECT_EQ (apres, attendues);
            }
            else
            {
                EXPECT_EQ (voisees, 0);
            }
        }
    }
}

// The octave guard's allowance grows by a fortieth with every analysis after the third and is whole
// from the 43rd on.
TEST (DetecteurGarde, MargeCroitDUnQuarantiemeParAnalyse)
{
    struct Cas { int32_t suite; double marge; };
    const Cas cas[] = { { 3, 0.0 }, { 4, 0.025 }, { 23, 0.5 }, { 42, 0.975 }, { 43, 1.0 }, { 200, 1.0 } };
    for (const auto& c : cas)
        EXPECT_DOUBLE_EQ (virelane::margeGarde (c.suite), c.marge) << "after " << c.suite << " analyses";
}

// On a rough voice whose alternating pulses make the doubled period look better than the sung one,
// the maximum at the previous period can only win through the allowance (it is never as high as the
// longer candidate, or it would have been the candidate): the growing allowance keeps the detector on
// the sung pitch for much of the rough stretch. Without it, about two thirds of the analyses (0.41)
// and 31 % (0.5) go to the doubled period.
TEST (DetecteurGarde, LaPeriodePrecedenteGagneSurUneVoixRugueuse)
{
    const double sr = 48000.0;
    const double hz = 392.0;
    struct Cas
    {
        double faible;    // strength of the weak pulses of the alternating pattern
        double rugosite;  // s after the start
        double partMax;   // largest share of analyses off the sung period
    };
    const Cas cas[] = { { 0.41, 0.06, 0.60 }, { 0.5, 0.10, 0.28 }, { 0.41, 0.14, 0.60 } };
    for (const auto& c : cas)
    {
        const auto s = signaux::voixPulsee (sr, hz, 0.5, 0.3, c.rugosite, { 1.0, c.faible, 1.0, 0.9 });
        Detecteur d;
        d.preparer (sr);
        int fausses = 0, analyses = 0;
        for (size_t i = 0; i < s.x.size(); ++i)
            if (d.pousser (s.x[i]) && static_cast<double> (i) > (c.rugosite + 0.03) * sr)
            {
                ++analyses;
                fausses += (d.voise && std::abs (d.periode - sr / hz) < 3.0) ? 0 : 1;
            }
        const double part = static_cast<double> (fausses) / std::max (analyses, 1);
        std::printf ("[ measured ] rough (%.2f) from %.2f s: %.0f %% of the analyses off the sung period\n", c.faible,
                     c.rugosite, 100.0 * part);
        EXPECT_LT (part, c.partMax) << "weak pulses " << c.faible << " from " << c.rugosite << " s";
    }
}

// A voiced run long enough to reach the largest count saturates there instead of overflowing.
TEST (DetecteurGarde, LaSuiteSatureSansDeborder)
{
    const double sr = 48000.0;
    const auto s = signaux::ton (sr, 220.0, 0.3, 0.3);
    Detecteur d;
    d.preparer (sr);
    bool place = false;
    int32_t derniere = 0;
    for (float x : s.x)
        if (d.pousser (x) && d.voise)
        {
            if (! place)
                d.suite = INT32_MAX - 2;
            place = true;
            derniere = d.suite;
        }
    ASSERT_TRUE (place);
    EXPECT_EQ (derniere, INT32_MAX);
}
