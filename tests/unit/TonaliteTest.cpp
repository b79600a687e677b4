// Key finding from a pitch histogram: tonic and mode, tuning, margin over keys of other pitch
// sets, confidence, and robustness to degenerate histograms.

#include "engine/Theorie.h"
#include "engine/Tonalite.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <utility>
#include <vector>

using namespace virelane;

namespace
{
using Poids = std::vector<std::pair<int, double>>;   // (bin, weight)

// Builds the input shared by the tests. Weights add up when a bin is listed twice, on top of the
// zero weights of a new Histogramme. `cents` sets only the tuning vector and does not move the
// bins, so a caller that wants a detuned melody must shift them itself, as with `decaler`.
// `quantite` is independent of the weights; its default of 10 is well above the 1.5 needed to find
// a key.
Histogramme histogramme (const Poids& poids, double cents = 0.0, double quantite = 10.0)
{
    Histogramme h;
    for (const auto& [bin, w] : poids)
        h.poids[bin] += w;
    // One semitone is a full turn, so tuning is known only modulo 100 cents: 30 cents gives 108
    // degrees, -40 cents gives -144 degrees.
    const double phase = 2.0 * std::numbers::pi * cents / 100.0;
    h.sommeCos = std::cos (phase);
    h.sommeSin = std::sin (phase);
    h.quantite = quantite;
    return h;
}

// The C-major scale with the tonic heaviest, one bin per scale note.
const Poids DO_MAJEUR = { { 0, 3 }, { 20, 1 }, { 40, 2 }, { 50, 1 }, { 70, 2 }, { 90, 1 }, { 110, 1 } };
// The same pitch set with A heaviest.
const Poids LA_MINEUR = { { 0, 1 }, { 20, 1 }, { 40, 2 }, { 50, 1 }, { 70, 1 }, { 90, 3 }, { 110, 1 } };

// Rotates the histogram by `bins` tenths of a semitone around the octave of 120 bins. The second
// modulo is needed because % keeps the sign of a negative operand: bin 0 moved by -4 gives -4,
// then 116.
Poids decaler (const Poids& p, int bins)
{
    Poids r;
    for (const auto& [bin, w] : p)
        r.push_back ({ ((bin + bins) % 120 + 120) % 120, w });
    return r;
}

// Checks what must hold for any histogram, whether or not a key was found. The EXPECT macros do
// not stop at a failure, so one run reports every bad field.
void expectFinite (const Tonalite& t)
{
    EXPECT_TRUE (std::isfinite (t.confiance));
    EXPECT_TRUE (std::isfinite (t.correlation));
    EXPECT_TRUE (std::isfinite (t.marge));
    EXPECT_TRUE (std::isfinite (t.quantite));
    EXPECT_TRUE (std::isfinite (t.cents));
    for (double p : t.profil)
        EXPECT_TRUE (std::isfinite (p));
    EXPECT_GE (t.confiance, 0.0);
    EXPECT_LE (t.confiance, 1.0);
    EXPECT_GE (t.tonique, 0);
    EXPECT_LE (t.tonique, 11);
}
} // namespace

// Below 1.5 of evidence the weights are not used, however clear the key: only `quantite` is passed
// on and the rest stays at zero. A tonic of 0 therefore means C only when `trouvee` is true.
TEST (Tonalite, TooLittleEvidenceFindsNothing)
{
    const Tonalite t = tonaliteDe (histogramme (DO_MAJEUR, 0.0, 1.49));
    EXPECT_FALSE (t.trouvee);
    EXPECT_EQ (t.quantite, 1.49);
    EXPECT_EQ (t.tonique, 0);
    EXPECT_FALSE (t.mineur);
    EXPECT_EQ (t.confiance, 0.0);
    EXPECT_EQ (t.correlation, 0.0);
    EXPECT_EQ (t.marge, 0.0);
    EXPECT_EQ (t.cents, 0.0);
    for (double p : t.profil)
        EXPECT_EQ (p, 0.0);

    // The threshold itself is enough: 1.5 is accepted where 1.49 was refused.
    const Tonalite assez = tonaliteDe (histogramme (DO_MAJEUR, 0.0, 1.5));
    EXPECT_TRUE (assez.trouvee);
    EXPECT_EQ (assez.quantite, 1.5);
}

TEST (Tonalite, KnownHistograms)
{
    const struct
    {
        const char* nom;
        Poids poids;
        double cents;
        int tonique;
        bool mineur;
        double correlation, marge, confiance;
    } cas[] = {
        { "C major scale, tonic heaviest", DO_MAJEUR, 0.0, 0, false, 0.968, 0.298, 0.967 },
        // Same pitch set as C major: the margin is against keys of other pitch sets only.
        { "same notes, A heaviest", LA_MINEUR, 0.0, 9, true, 0.896, 0.221, 0.773 },
        // 30 cents sharp: bins 3, 23, ... fold back onto the scale notes.
        { "C major 30 cents sharp", decaler (DO_MAJEUR, 3), 30.0, 0, false, 0.968, 0.298, 0.967 },
        // A single note: C major beats C minor by a hair, hence almost no confidence.
        { "single C", { { 0, 1.0 } }, 0.0, 0, false, 0.684, 0.0003, 0.02 },
    };
    for (const auto& c : cas)
    {
        SCOPED_TRACE (c.nom);
        const Tonalite t = tonaliteDe (histogramme (c.poids, c.cents));
        // Fatal, unlike the checks below: without a key the other fields mean nothing. It leaves
        // the whole test, so later cases do not run.
        ASSERT_TRUE (t.trouvee);
        EXPECT_EQ (t.tonique, c.tonique);
        EXPECT_EQ (t.mineur, c.mineur);
        EXPECT_NEAR (t.correlation, c.correlation, 0.0005);
        // The single C expects a margin of 0.0003, which a tolerance of 0.0005 could not tell from
        // zero; the tighter one demands 0.00025 to 0.00035.
        EXPECT_NEAR (t.marge, c.marge, c.marge < 0.01 ? 0.00005 : 0.0005);
        EXPECT_NEAR (t.confiance, c.confiance, c.confiance < 0.1 ? 0.005 : 0.0005);
        EXPECT_NEAR (t.cents, c.cents, 1e-9);
        EXPECT_EQ (nomTonalite (t), std::string (NOMS_NOTES[c.tonique]) + (c.mineur ? " Minor" : " Major"));
    }
}

TEST (Tonalite, TuningOffsetLeavesKeyAndConfidenceUnchanged)
{
    const Tonalite juste = tonaliteDe (histogramme (DO_MAJEUR));
    // Stops at 40 cents either way, because at 50 the angle is half a turn and sharp cannot be
    // told from flat.
    for (int decalage = -4; decalage <= 4; ++decalage)
    {
        const Tonalite t = tonaliteDe (histogramme (decaler (DO_MAJEUR, decalage), 10.0 * decalage));
        EXPECT_NEAR (t.cents, 10.0 * decalage, 1e-9);
        EXPECT_EQ (t.tonique, juste.tonique) << decalage;
        EXPECT_EQ (t.mineur, juste.mineur) << decalage;
        EXPECT_NEAR (t.confiance, juste.confiance, 1e-12) << decalage;
        // Exact equality holds because the weights are small whole numbers, whose sums carry no
        // rounding error.
        for (int p = 0; p < 12; ++p)
            EXPECT_EQ (t.profil[p], juste.profil[p]) << decalage << " pitch class " << p;
    }
}

// Moving the melody by whole semitones moves the found key and nothing else.
TEST (Tonalite, TranspositionMovesTonicOnly)
{
    for (const Poids* base : { &DO_MAJEUR, &LA_MINEUR })
    {
        const Tonalite ref = tonaliteDe (histogramme (*base));
        // Skips 0 and 12, which would give back the reference itself.
        for (int demiTons = 1; demiTons < 12; ++demiTons)
        {
            const Tonalite t = tonaliteDe (histogramme (decaler (*base, 10 * demiTons)));
            // A minor (9) raised by 5 semitones gives 14, which wraps to 2, D minor.
            EXPECT_EQ (t.tonique, (ref.tonique + demiTons) % 12);
            EXPECT_EQ (t.mineur, ref.mineur);
            EXPECT_NEAR (t.correlation, ref.correlation, 1e-12);
            EXPECT_NEAR (t.marge, ref.marge, 1e-12);
            EXPECT_NEAR (t.confiance, ref.confiance, 1e-12);
        }
    }
}

TEST (Tonalite, FlatProfileFindsCMajorWithNoConfidence)
{
    // 0.1 has no exact binary form, so its sums carry rounding error; the squares of 1e-200
    // underflow to zero and those of 1e200 overflow. A flat profile must still give exactly zero
    // correlation, and the tie must go to C major.
    for (double w : { 1.0, 0.1, 1e-200, 1e200 })
    {
        Histogramme h;
        for (double& p : h.poids)
            p = w;
        h.sommeCos = 1.0;
        h.quantite = 5.0;
        const Tonalite t = tonaliteDe (h);
        EXPECT_TRUE (t.trouvee) << w;
        EXPECT_EQ (t.tonique, 0) << w;
        EXPECT_FALSE (t.mineur) << w;
        EXPECT_EQ (t.correlation, 0.0) << w;
        EXPECT_EQ (t.marge, 0.0) << w;
        EXPECT_EQ (t.confiance, 0.0) << w;
        for (double p : t.profil)
            EXPECT_DOUBLE_EQ (p, 10.0 * w);
    }
}

TEST (Tonalite, FoldingRemovesTuningBeforeRounding)
{
    // Tuning +0.3 semitone: 11.9 - 0.3 = 11.6 -> 12 -> C; 0.5 - 0.3 = 0.2 -> C; 0.8 - 0.3 = 0.5 -> C#
    // (halves round away from zero).
    const Tonalite t = tonaliteDe (histogramme ({ { 119, 1.0 }, { 5, 2.0 }, { 8, 4.0 } }, 30.0));
    // The weights 1, 2 and 4 make each sum tell which bins went into it. Rounding before removing
    // the tuning would send bin 5 to C# with bin 8, giving 1 and 6 instead of 3 and 4.
    EXPECT_NEAR (t.cents, 30.0, 1e-9);
    EXPECT_DOUBLE_EQ (t.profil[0], 3.0);
    EXPECT_DOUBLE_EQ (t.profil[1], 4.0);
    EXPECT_DOUBLE_EQ (t.profil[11], 0.0);

    // Tuning -0.4: bin 0 (0 + 0.4 -> 0) stays C, bin 116 (11.6 + 0.4 = 12) is C, bin 114 -> 11.8 -> C.
    const Tonalite bas = tonaliteDe (histogramme ({ { 0, 1.0 }, { 116, 2.0 }, { 114, 4.0 } }, -40.0));
    EXPECT_NEAR (bas.cents, -40.0, 1e-9);
    EXPECT_DOUBLE_EQ (bas.profil[0], 7.0);

    // Without tuning, the half-way bin 5 goes up to C#.
    const Tonalite zero = tonaliteDe (histogramme ({ { 5, 1.0 }, { 4, 2.0 } }));
    EXPECT_DOUBLE_EQ (zero.profil[1], 1.0);
    EXPECT_DOUBLE_EQ (zero.profil[0], 2.0);
}

TEST (Tonalite, ProducerWithoutTuningMeansZeroCents)
{
    Histogramme h = histogramme (DO_MAJEUR);
    // Only the direction of the vector counts, not its length: 42 along the cosine axis is still
    // an angle of exactly zero.
    h.sommeCos = 42.0;
    h.sommeSin = 0.0;
    const Tonalite t = tonaliteDe (h);
    EXPECT_EQ (t.cents, 0.0);
    EXPECT_EQ (t.tonique, 0);
    EXPECT_FALSE (t.mineur);
}

// Garbage in the histogram never turns into NaN or a crash.
TEST (Tonalite, DegenerateHistogramsStayFinite)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const double max = std::numeric_limits<double>::max();

    {
        SCOPED_TRACE ("empty histogram");
        Histogramme h;
        // Enough evidence to pass the threshold, so the all-zero weights themselves are put to the
        // test.
        h.quantite = 3.0;
        const Tonalite t = tonaliteDe (h);
        expectFinite (t);
        EXPECT_EQ (t.confiance, 0.0);
    }
    {
        SCOPED_TRACE ("NaN, infinite and negative weights are ignored");
        Histogramme h = histogramme (DO_MAJEUR);
        // Bins 10, 30, 60 and 80 lie outside the C major scale, so counting any of them would
        // alter the profile; the confidence must match that of the plain scale.
        h.poids[10] = nan;
        h.poids[30] = inf;
        h.poids[60] = -5.0;
        h.poids[80] = -inf;
        const Tonalite t = tonaliteDe (h);
        expectFinite (t);
        EXPECT_EQ (t.tonique, 0);
        EXPECT_FALSE (t.mineur);
        EXPECT_NEAR (t.confiance, 0.967, 0.0005);
    }
    {
        SCOPED_TRACE ("weights whose sum overflows");
        Histogramme h;
        for (const auto& [bin, w] : DO_MAJEUR)
            h.poids[bin] = max / 3.0 * w;
        // Bins 1 and 2 both round to C, so these two weights alone exceed the range of a double
        // when added. No particular key is expected, only finite results.
        h.poids[1] = max;
        h.poids[2] = max;
        h.sommeCos = 1.0;
        h.quantite = 5.0;
        const Tonalite t = tonaliteDe (h);
        expectFinite (t);
        EXPECT_TRUE (t.trouvee);
    }
    {
        SCOPED_TRACE ("tiny weights");
        Histogramme h;
        for (const auto& [bin, w] : DO_MAJEUR)
            h.poids[bin] = 1e-300 * w;
        // Squares of such weights underflow to zero, yet the confidence must equal that of the
        // same scale at ordinary size.
        h.sommeCos = 1.0;
        h.quantite = 5.0;
        const Tonalite t = tonaliteDe (h);
        expectFinite (t);
        EXPECT_EQ (t.tonique, 0);
        EXPECT_NEAR (t.confiance, 0.967, 0.0005);
    }
    {
        SCOPED_TRACE ("NaN tuning sums mean no tuning");
        Histogramme h = histogramme (DO_MAJEUR);
        h.sommeCos = nan;
        h.sommeSin = inf;
        const Tonalite t = tonaliteDe (h);
        expectFinite (t);
        EXPECT_EQ (t.cents, 0.0);
        EXPECT_EQ (t.tonique, 0);
    }
    // Comparisons with NaN are false, so a test written as "less than 1.5" would let it through.
    // `expectFinite` also requires that the bad value is not copied into the result's `quantite`.
    for (double q : { nan, -inf })
    {
        SCOPED_TRACE ("non-finite or negative evidence");
        const Tonalite t = tonaliteDe (histogramme (DO_MAJEUR, 0.0, q));
        expectFinite (t);
        EXPECT_FALSE (t.trouvee);
    }
}
