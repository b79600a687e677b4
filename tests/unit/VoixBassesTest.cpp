// Voices below the lead on a sustained sung vowel, measured on the output with the lead muted and one
// voice soloed: they sing at their pitch, and their loudness holds through each of their periods
// instead of dipping towards silence between grains (a voice an octave down used to buzz, its grains
// two sung periods long placed two sung periods apart barely overlapping).

#include "engine/Moteur.h"
#include "engine/Theorie.h"
#include "support/Signaux.h"
#include "support/SignauxVoix.h"
#include "support/VoixSeule.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

namespace
{
using namespace virelane;

constexpr double SR = 48000.0;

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
    double propresMin;  // dB, the voice's own partials against those it shares with the sung pitch
};

// Sung notes whose scale step down in C major is a pure interval (A3 down a sixth: C3, 9 semitones).
const CasBasse CAS_BASSES[] = {
    { "octave_A2", 0, 45.0, 2, -5.0 },   { "octave_C3", 0, 48.0, 2, -5.0 },   { "octave_E3", 0, 52.0, 2, -5.0 },
    { "octave_A3", 0, 57.0, 2, -5.0 },   { "octave_D4", 0, 62.0, 2, -5.0 },   { "octave_A4", 0, 69.0, 2, -5.0 },
    { "quinte_A3", 2, 57.0, 3, -12.0 },  { "quinte_D4", 2, 62.0, 3, -12.0 },  { "quinte_A4", 2, 69.0, 3, -12.0 },
    { "quarte_A3", 3, 57.0, 4, -12.0 },  { "quarte_E4", 3, 64.0, 4, -12.0 },  { "sixte_A3", 1, 57.0, 3, -12.0 },
    { "tierce_A3", 4, 57.0, 5, -12.0 },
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
    const double cents = signaux::centsEntre (essai::hauteur (y, debut, n, SR, 40.0), signaux::hzDeMidi (cible));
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
    // An octave down, the reference for the dip is the same vowel sung an octave down, whose loudness
    // falls between its own pulses as its resonances ring down. Its windows summing to one at the
    // sung period, a voice below the lead cannot hold its loudness fully between the sung pulses it
    // leaves out: at most 33 dB deep, as on the sampled voice.
    const auto ideale = essai::voyelle ({ { double (cible), 1.6 } }, SR, essai::voyelleA());
    const double dIdeale = profondeur (ideale, debut, n, SR / hz);

    EXPECT_LE (d, c.intervalle == 0 ? dIdeale + 6.0 : 33.0) << c.nom;
    EXPECT_LT (std::abs (cents), 5.0) << c.nom;
    EXPECT_GT (propres, c.propresMin) << c.nom;
    std::printf ("[ measured ] %s: envelope depth %.1f dB per period (the vowel itself %.1f dB, sung at the voice's pitch %.1f dB), "
                 "pitch %+.2f cents, own partials %+.1f dB\n",
                 c.nom, d, dEntree, dIdeale, cents, propres);
}

INSTANTIATE_TEST_SUITE_P (Voix, VoixBasse, ::testing::ValuesIn (CAS_BASSES),
                          [] (const auto& cas) { return std::string (cas.param.nom); });


// ------------------------------------------------------------------------------------------------
// Every voice below the sung pitch, on held notes A2..A4 of a sampled voice and of a synthetic "oo"
// vowel whose fundamental is strong (as a sung "oo" is): no offset over the note and no thump below
// 20 Hz where it starts and ends, its pitch on target, and an octave down the voice's own partials
// (the odd harmonics of its pitch) about as strong as those it shares with the sung pitch, its
// loudness on the sampled voice dipping once per period by no more than 33 dB.

enum class Matiere { Oohs, Ou };

const char* nomMatiere (Matiere m) { return m == Matiere::Oohs ? "oohs" : "ou"; }

// An "oo": a strong fundamental rolling off above 200 Hz, and a weaker resonance near 800 Hz.
essai::Enveloppe voyelleOu()
{
    return [] (double f) {
        const double x = f / 200.0, y = (f - 800.0) / 300.0;
        return 1.0 / (1.0 + x * x) + 0.15 / (1.0 + y * y) + 0.02;
    };
}

constexpr double NOTES_DESSOUS[] = { 45.0, 48.0, 52.0, 57.0, 60.0, 64.0, 69.0 }; // A2 C3 E3 A3 C4 E4 A4
constexpr double AVANT = 0.25, TENUE = 1.6, APRES = 0.8; // seconds around each held note

// The sampled voice holding every note in turn, rendered once for the whole program; each case cuts
// out its note with the silence around it.
const std::vector<float>& oohsTenues (std::string& erreur)
{
    static std::string erreurRendu;
    static const std::vector<float> x = [] {
        std::vector<signaux::Note> sequence;
        for (double note : NOTES_DESSOUS)
        {
            sequence.push_back ({ note, TENUE, 0.3 });
            sequence.push_back ({ 0.0, APRES + AVANT, 0.3 });
        }
        auto rendu = signaux::voixEchantillonnee (SR, sequence);
        erreurRendu = rendu.erreur;
        return rendu.signal.x; // a lead-in of AVANT seconds comes first
    }();
    erreur = erreurRendu;
    return x;
}

// The note `note` held for TENUE seconds with AVANT seconds of silence before it and APRES after.
std::vector<float> noteTenue (Matiere m, double note, std::string& erreur)
{
    const size_t avant = echantillons (AVANT), tenue = echantillons (TENUE), apres = echantillons (APRES);
    if (m == Matiere::Ou)
    {
        std::vector<float> x (avant, 0.0f);
        const auto v = essai::voyelle ({ { note, TENUE } }, SR, voyelleOu());
        x.insert (x.end(), v.begin(), v.end());
        x.resize (avant + tenue + apres, 0.0f);
        return x;
    }
    const auto& tout = oohsTenues (erreur);
    const size_t k = size_t (std::find (std::begin (NOTES_DESSOUS), std::end (NOTES_DESSOUS), note) - std::begin (NOTES_DESSOUS));
    const size_t debut = k * echantillons (TENUE + APRES + AVANT);
    if (! erreur.empty() || debut + avant + tenue + apres > tout.size())
    {
        if (erreur.empty())
            erreur = "the sampled voice's rendering is too short";
        return {};
    }
    return { tout.begin() + long (debut), tout.begin() + long (debut + avant + tenue + apres) };
}

double moyenne (const std::vector<float>& x, size_t debut, size_t n)
{
    double somme = 0.0;
    for (size_t i = debut; i < debut + n; ++i)
        somme += x[i];
    return somme / double (n);
}

// Peak of x below 20 Hz over [debut, debut + n), in dB: x through a fourth-order Butterworth
// low-pass at 20 Hz (two bilinear biquads) run from the start.
double picSousVingtHz (const std::vector<float>& x, size_t debut, size_t n)
{
    std::vector<double> y (x.begin(), x.end());
    for (const double q : { 0.5411961, 1.3065630 })
    {
        const double k = std::tan (std::numbers::pi * 20.0 / SR), norme = 1.0 / (1.0 + k / q + k * k);
        const double b0 = k * k * norme, b1 = 2.0 * b0, a1 = 2.0 * (k * k - 1.0) * norme, a2 = (1.0 - k / q + k * k) * norme;
        double s1 = 0.0, s2 = 0.0;
        for (auto& v : y)
        {
            const double entree = v, sortie = b0 * entree + s1;
            s1 = b1 * entree - a1 * sortie + s2;
            s2 = b0 * entree - a2 * sortie;
            v = sortie;
        }
    }
    double pic = 0.0;
    for (size_t i = debut; i < std::min (debut + n, y.size()); ++i)
        pic = std::max (pic, std::abs (y[i]));
    return 20.0 * std::log10 (std::max (pic, 1e-12));
}

// Mean power of the voice's own harmonics (those that are not harmonics of the sung pitch: every
// harmonic but each commun-th) against that of the shared ones, in dB, over the first 24.
double propresContreCommuns (const std::vector<float>& y, size_t debut, size_t n, double hz, int commun)
{
    const auto a = essai::harmoniques (y, debut, n, SR, hz, 24);
    double propres = 0.0, communs = 0.0;
    int nbPropres = 0, nbCommuns = 0;
    for (size_t k = 0; k < a.size(); ++k)
    {
        if ((k + 1) % size_t (commun) == 0)
        {
            communs += a[k] * a[k];
            ++nbCommuns;
        }
        else
        {
            propres += a[k] * a[k];
            ++nbPropres;
        }
    }
    return 10.0 * std::log10 (std::max (propres / nbPropres, 1e-30) / std::max (communs / nbCommuns, 1e-30));
}

using CasDessous = std::tuple<Matiere, double, int>; // material, sung note, interval index

std::string nomCasDessous (const CasDessous& cas)
{
    static const char* const intervalles[] = { "octave", "sixte", "quinte", "quarte", "tierce" };
    return std::string (nomMatiere (std::get<0> (cas))) + "_" + std::to_string (int (std::get<1> (cas))) + "_"
           + intervalles[std::get<2> (cas)];
}

class VoixDessous : public ::testing::TestWithParam<CasDessous>
{
};

TEST_P (VoixDessous, SansDecalageEtALOctave)
{
    const auto [matiere, note, intervalle] = GetParam();
    std::string erreur;
    const auto entree = noteTenue (matiere, note, erreur);
    if (! erreur.empty())
        FAIL() << erreur;
    const auto y = rendre (entree, essai::voixSeule (0, intervalle));

    const int cible = noteGamme (int (note), 0, 1, intervalle);
    const double hz = signaux::hzDeMidi (cible);
    // The whole note, from its onset to its release's end; and its held part.
    const size_t debut = echantillons (AVANT), n = echantillons (TENUE + 0.3);
    const size_t tenue = echantillons (AVANT + 0.4), nTenue = echantillons (1.0);
    const double rms = essai::rms (y, debut, n);
    const double continu = 20.0 * std::log10 (std::abs (moyenne (y, debut, n)) / rms + 1e-12);
    const double rmsDb = 20.0 * std::log10 (rms);
    // The voice's onset (the attack and the first grains) and its release.
    const double attaque = picSousVingtHz (y, debut, echantillons (0.35)) - rmsDb;
    const double relache = picSousVingtHz (y, debut + echantillons (TENUE - 0.05), echantillons (APRES)) - rmsDb;
    const double cents = signaux::centsEntre (essai::hauteur (y, tenue, nTenue, SR, 40.0), hz);

    // (The synthetic vowel is exactly periodic: its voice has next to no offset at all.)
    EXPECT_LT (continu, matiere == Matiere::Ou ? -60.0 : -40.0);
    EXPECT_LT (attaque, -30.0);
    EXPECT_LT (relache, -30.0);
    EXPECT_LT (std::abs (cents), 5.0);
    std::printf ("[ measured ] %s %s down to %d: mean %.1f dB, below 20 Hz %.1f / %.1f dB against the note's RMS, pitch %+.2f cents",
                 nomMatiere (matiere), NOMS_INTERVALLES[intervalle], cible, continu, attaque, relache, cents);
    if (intervalle == 0)
    {
        const double propres = propresContreCommuns (y, tenue, nTenue, hz, 2);
        const double d = profondeur (y, tenue, nTenue, SR / hz);
        EXPECT_GT (propres, -5.0);
        if (matiere == Matiere::Oohs)
            EXPECT_LE (d, 33.0);
        std::printf (", own partials %+.1f dB, depth %.1f dB", propres, d);
    }
    std::printf ("\n");
}

INSTANTIATE_TEST_SUITE_P (Voix, VoixDessous,
                          ::testing::Combine (::testing::Values (Matiere::Oohs, Matiere::Ou), ::testing::ValuesIn (NOTES_DESSOUS),
                                              ::testing::Values (0, 2, 3, 4)),
                          [] (const auto& cas) { return nomCasDessous (cas.param); });

// A pure 110 Hz sine at -6 dBFS through -Octave alone (as a singer's intonation is kept: Tune 0,
// Vibrato 100): no offset.
TEST (VoixDessous, SinusSansDecalage)
{
    std::vector<float> x (echantillons (3.0));
    for (size_t i = 0; i < x.size(); ++i)
        x[i] = float (0.5 * std::sin (2.0 * std::numbers::pi * 110.0 * double (i) / SR));
    auto r = essai::voixSeule (0, 0);
    r.tune = 0.0f;
    r.vibrato = 100.0f;
    const auto y = rendre (x, r);
    const double continu = 20.0 * std::log10 (std::abs (moyenne (y, echantillons (0.5), echantillons (2.0))) + 1e-12);
    EXPECT_LT (continu, -60.0);
    EXPECT_GT (essai::rmsDb (y, echantillons (0.5), echantillons (2.0)), -20.0); // the voice does sing
    std::printf ("[ measured ] sine down an octave: mean %.1f dBFS\n", continu);
}

} // namespace
