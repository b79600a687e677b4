// Voices below the lead on a sustained sung vowel, measured on the output with the lead muted and one
// voice soloed: they sing at their pitch, and their loudness holds through each of their periods
// instead of dipping towards silence between grains (a voice an octave down used to buzz, its grains
// two sung periods long placed two sung periods apart barely overlapping).

#include "engine/Moteur.h"
#include "engine/Theorie.h"
#include "support/SignauxVoix.h"
#include "support/VoixSeule.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace
{
using namespace virelane;

constexpr double SR = 48000.0;
constexpr int BLOC = 512;

size_t echantillons (double secondes) { return size_t (std::lround (secondes * SR)); }

std::vector<float> rendre (const std::vector<float>& entree, const Reglages& r)
{
    return essai::rendreMono (entree, r, SR);
}

// Envelope depth of y[debut, debut + n) in dB: the RMS over 1 ms around every sample, its maximum
// over its minimum within each stretch of one `periode` (samples), the median over the stretches.
double profondeur (const std::vector<float>& y, size_t debut, size_t n, double periode)
{
    const size_t demi = echantillons (0.0005);
    std::vector<double> carres (y.size() + 1, 0.0);
    for (size_t i = 0; i < y.size(); ++i)
        carres[i + 1] = carres[i] + double (y[i]) * double (y[i]);
    auto rmsAutour = [&] (size_t i) {
        return std::sqrt ((carres[i + demi + 1] - carres[i - demi]) / double (2 * demi + 1));
    };
    std::vector<double> rapports;
    for (double t = double (debut); t + periode <= double (debut + n); t += periode)
    {
        double haut = 0.0, bas = 1e30;
        for (auto i = size_t (t); i < size_t (t + periode); ++i)
        {
            const double r = rmsAutour (i);
            haut = std::max (haut, r);
            bas = std::min (bas, r);
        }
        rapports.push_back (20.0 * std::log10 (std::max (haut, 1e-12) / std::max (bas, 1e-12)));
    }
    std::sort (rapports.begin(), rapports.end());
    return rapports.empty() ? 0.0 : rapports[rapports.size() / 2];
}

struct CasBasse
{
    const char* nom;
    int intervalle;     // interval index: 0 -Octave, 1 -Sixth, 2 -Fifth, 3 -Fourth, 4 -Third
    double note;        // sung, held
    int commun;         // every commun-th harmonic of the voice is one of the sung pitch
    double maximum;     // dB of envelope depth
    double propresMin;  // dB, the voice's own partials against those it shares with the sung pitch
};

// Sung notes whose scale step down in C major is a pure interval (A3 down a sixth: C3, 9 semitones).
const CasBasse CAS_BASSES[] = {
    { "octave_A3", 0, 57.0, 2, 25.0, -7.0 },  { "octave_D4", 0, 62.0, 2, 25.0, -7.0 },
    { "octave_A4", 0, 69.0, 2, 25.0, -7.0 },  { "quinte_A3", 2, 57.0, 3, 25.0, -12.0 },
    { "quinte_D4", 2, 62.0, 3, 25.0, -12.0 }, { "quinte_A4", 2, 69.0, 3, 25.0, -12.0 },
    { "quarte_A3", 3, 57.0, 4, 25.0, -12.0 }, { "quarte_E4", 3, 64.0, 4, 25.0, -12.0 },
    { "sixte_A3", 1, 57.0, 3, 25.0, -12.0 },  { "tierce_A3", 4, 57.0, 5, 25.0, -12.0 },
};

class VoixBasse : public ::testing::TestWithParam<CasBasse>
{
};

TEST_P (VoixBasse, TenueSansTrouEtJuste)
{
    const auto& c = GetParam();
    const auto entree = essai::voyelle ({ { c.note, 1.6 } }, SR, essai::voyelleA());
    const auto y = rendre (entree, essai::voixSeule (0, c.intervalle));

    const int cible = noteGamme (int (c.note), 0, 1, c.intervalle);
    const double hz = signaux::hzDeMidi (cible);
    const size_t debut = echantillons (0.5), n = echantillons (0.9);
    const double d = profondeur (y, debut, n, SR / hz);
    const double cents = signaux::centsEntre (essai::hauteur (y, debut, n, SR), signaux::hzDeMidi (cible));
    // Below the sung pitch the voice's own partials must carry about as much as those it shares with
    // the sung pitch: a voice that let the sung periods through (say, windows an octave down that
    // simply overlap) would sound at the sung pitch with a weak subharmonic, at about -10 dB.
    // Harmonic k of the voice is one of the sung pitch when k x (voice / sung frequency) is whole: every
    // c.commun-th one. Mean power of the others against the mean power of those.
    const auto a = essai::harmoniques (y, debut, n, SR, hz, 24);
    double propresSomme = 0.0, communsSomme = 0.0;
    int nbPropres = 0, nbCommuns = 0;
    for (size_t k = 0; k < a.size(); ++k)
    {
        if ((k + 1) % size_t (c.commun) == 0)
        {
            communsSomme += a[k] * a[k];
            ++nbCommuns;
        }
        else
        {
            propresSomme += a[k] * a[k];
            ++nbPropres;
        }
    }
    const double propres = 10.0 * std::log10 (std::max (propresSomme / nbPropres, 1e-30) / std::max (communsSomme / nbCommuns, 1e-30));
    const double dEntree = profondeur (entree, debut, n, SR / signaux::hzDeMidi (c.note));

    EXPECT_LE (d, c.maximum) << c.nom;
    EXPECT_LT (std::abs (cents), 5.0) << c.nom;
    EXPECT_GT (propres, c.propresMin) << c.nom;
    std::printf ("[ measured ] %s: envelope depth %.1f dB per period (the vowel itself %.1f dB), pitch %+.2f cents, own partials %+.1f dB\n",
                 c.nom, d, dEntree, cents, propres);
}

INSTANTIATE_TEST_SUITE_P (Voix, VoixBasse, ::testing::ValuesIn (CAS_BASSES),
                          [] (const auto& cas) { return std::string (cas.param.nom); });

} // namespace
