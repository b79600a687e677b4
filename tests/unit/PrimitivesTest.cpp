// The engine's shared primitives, each checked once on what it is for: the low-pass section by its
// level in dB at a few frequencies, the sums of squares against a plain sum, the ring copy across
// the wrap, pitch classes, clamping and the sample-rate rule.

#include "engine/Primitives.h"
#include "support/Signaux.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

using namespace virelane;

namespace
{
// Steady-state level in dB of a sine through the section, after the transient has died out.
double niveauDb (double sr, double coupure, double q, double hz)
{
    Biquad f;
    reglerPasseBas (f, sr, coupure, q);
    const auto s = signaux::sinus (sr, hz, 0.5, 1.0);
    double entree = 0.0, sortie = 0.0;
    for (size_t i = 0; i < s.x.size(); ++i)
    {
        const double y = filtrer (f, s.x[i]);
        if (i >= s.x.size() / 2)
        {
            entree += static_cast<double> (s.x[i]) * s.x[i];
            sortie += y * y;
        }
    }
    return 10.0 * std::log10 (sortie / entree);
}
} // namespace

TEST (Primitives, PasseBasNiveauEnDb)
{
    struct Cas
    {
        double sr, coupure, q, hz, db, tolerance;
    };
    // A Butterworth section (q = 1/sqrt 2): flat in the pass band, -3 dB at the cut-off, -12 dB per
    // octave beyond; the bilinear transform pulls the stop band lower still near Nyquist.
    const Cas cas[] = {
        { 48000.0, 2000.0, 0.70710678, 200.0, 0.0, 0.05 },
        { 48000.0, 2000.0, 0.70710678, 2000.0, -3.01, 0.05 },
        { 48000.0, 2000.0, 0.70710678, 4000.0, -12.6, 0.5 },
        { 48000.0, 2000.0, 0.70710678, 8000.0, -25.5, 1.0 },
        { 44100.0, 3000.0, 0.5411961, 3000.0, -5.33, 0.05 }, // the detector's first section: 1/(2q)^2
    };
    for (const auto& c : cas)
        EXPECT_NEAR (niveauDb (c.sr, c.coupure, c.q, c.hz), c.db, c.tolerance) << c.hz << " Hz through " << c.coupure;
}

TEST (Primitives, EtatsNegligeablesRamenesAZero)
{
    Biquad f;
    reglerPasseBas (f, 48000.0, 2000.0, 0.70710678);
    filtrer (f, 1.0);
    for (int i = 0; i < 200000; ++i)
        filtrer (f, 0.0);
    EXPECT_EQ (f.s1, 0.0); // a decaying tail ends in exact zeros, never in denormals
    EXPECT_EQ (f.s2, 0.0);
}

TEST (Primitives, SommesDeCarresEtCopieDAnneau)
{
    std::vector<float> anneau (64);
    for (size_t i = 0; i < anneau.size(); ++i)
        anneau[i] = static_cast<float> (i) - 20.5f;
    const int64_t masque = 63;
    for (const int64_t debut : { 0, 5, 50, 63, 130 })
        for (const int64_t n : { 0, 1, 7, 8, 9, 33, 64 })
        {
            double attendue = 0.0;
            std::vector<double> copie (static_cast<size_t> (n), 0.0);
            copierAnneau (anneau.data(), masque, debut, n, copie.data());
            for (int64_t k = 0; k < n; ++k)
            {
                const double x = anneau[static_cast<size_t> ((debut + k) & masque)];
                attendue += x * x;
                ASSERT_EQ (copie[static_cast<size_t> (k)], x) << debut << " + " << k;
            }
            EXPECT_NEAR (sommeCarresAnneau (anneau.data(), masque, debut, n), attendue, 1e-9 * (1.0 + attendue));
            EXPECT_NEAR (sommeCarres (copie.data(), n), attendue, 1e-9 * (1.0 + attendue));
        }
}

TEST (Primitives, ClassesBornesEtFrequence)
{
    const int classes[][2] = { { 60, 0 }, { 61, 1 }, { 71, 11 }, { -1, 11 }, { -12, 0 }, { -13, 11 }, { 127, 7 } };
    for (const auto& c : classes)
        EXPECT_EQ (classeDe (c[0]), c[1]) << c[0];
    EXPECT_EQ (borne (std::numeric_limits<double>::quiet_NaN(), 0.0, 100.0), 0.0);
    EXPECT_EQ (borne (150.0, 0.0, 100.0), 100.0);
    EXPECT_EQ (borne (-3, 0, 10), 0);
    EXPECT_EQ (puissanceDeDeux (8192), 8192);
    EXPECT_EQ (puissanceDeDeux (8193), 16384);
    const double frequences[][2] = { { 48000.0, 48000.0 }, { 0.0, 48000.0 }, { -1.0, 48000.0 },
                                     { std::numeric_limits<double>::quiet_NaN(), 48000.0 },
                                     { 200.0, 1000.0 }, { 1.0e7, 768000.0 } };
    for (const auto& f : frequences)
        EXPECT_EQ (frequenceSure (f[0]), f[1]) << f[0];
}

// The Kaiser windows of the engine's interpolation table and of the detection's decimation filter
// share one Bessel series: it must hold full double precision over the shapes they use.
TEST (Primitives, BesselI0ALaPrecisionDouble)
{
    const double valeurs[][2] = {
        { 0.0, 1.0 },
        { 1.0, 1.2660658777520083355982446 },
        { 2.5, 3.2898391440501230357059082 },
        { 5.65, 48.903712667682436497105430 },
        { 8.0, 427.56411572180478517739679 },
    };
    for (const auto& v : valeurs)
        EXPECT_NEAR (besselI0 (v[0]), v[1], 4e-16 * v[1]) << v[0];
    // Even, and growing from its minimum 1 at 0.
    EXPECT_EQ (besselI0 (-3.0), besselI0 (3.0));
    double avant = besselI0 (0.0);
    for (double x = 0.25; x <= 8.0; x += 0.25)
    {
        const double i0 = besselI0 (x);
        EXPECT_GT (i0, avant) << x;
        avant = i0;
    }
}
