// Octave voices and octave leaps, measured on the output with the lead muted and one voice soloed:
// the +Octave voice of a voice that is not strictly periodic (an ensemble whose harmonics beat)
// carries no trace of the sung pitch, and after a sung octave leap, re-struck over the previous
// note's release or slurred, the voices reach the new octave promptly. Below the engine, the two
// protections that used to hold such a leap: the octave guard of the detector gives way after a
// bounded run, yet still catches the half-period an ensemble shows now and then.

#include "engine/Detecteur.h"
#include "engine/Moteur.h"
#include "support/Signaux.h"
#include "support/Requis.h"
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
using essai::NoteChantee;

constexpr double SR = 48000.0;

// Interval indices.
enum { MOINS_TIERCE = 4, TIERCE = 6, OCTAVE = 10 };

size_t echantillons (double secondes) { return size_t (std::lround (secondes * SR)); }

// Voice 0 alone, exactly on its target in C major.
Reglages voixSeule (int intervalle) { return essai::voixSeule (0, intervalle); }

std::vector<float> rendre (const std::vector<float>& entree, const Reglages& r)
{
    return essai::rendreMono (entree, r, SR);
}

// The sung pitch in the +Octave voice, in dB: the power within f0/6 of each odd partial of the sung
// f0 below 10 kHz (sidebands of beating harmonics included), summed, against the power around the
// octave's own fundamental 2 f0.
double fuiteImpairs (const std::vector<float>& y, size_t debut, size_t n, double f0)
{
    const double largeur = f0 / 6.0;
    const double octave = essai::energieBande (y, debut, n, SR, 2.0 * f0, largeur);
    double impairs = 0.0;
    for (int k = 1; k * f0 < 10000.0; k += 2)
        impairs += essai::energieBande (y, debut, n, SR, k * f0, largeur);
    return 10.0 * std::log10 (std::max (impairs, 1e-30) / std::max (octave, 1e-30));
}

// ------------------------------------------------------------------------------------------------
// +Octave voice on voices that are not strictly periodic.

struct CasFuite
{
    const char* nom;
    double note;
    double ecart;   // cents of the outer copies of the ensemble from the middle one; 0: one voice
    double maximum; // dB
};

const CasFuite CAS_FUITE[] = {
    { "ensemble_A5_8_cents", 81.0, 8.0, -30.0 },
    { "ensemble_E5_8_cents", 76.0, 8.0, -45.0 },
    { "ensemble_C5_15_cents", 72.0, 15.0, -40.0 },
    { "one_voice_A5", 81.0, 0.0, -36.0 },
};

class OctaveHaute : public ::testing::TestWithParam<CasFuite>
{
};

TEST_P (OctaveHaute, SansLaHauteurChantee)
{
    const auto& c = GetParam();
    const std::vector<NoteChantee> notes = { { c.note, 1.3 } };
    const auto entree = c.ecart > 0.0 ? essai::ensemble (notes, SR, essai::voyelleA(), { -c.ecart, 0.0, c.ecart })
                                      : essai::voyelle (notes, SR, essai::voyelleA());
    const auto y = rendre (entree, voixSeule (OCTAVE));
    const double fuite = fuiteImpairs (y, echantillons (0.6), echantillons (0.6), signaux::hzDeMidi (c.note));
    EXPECT_LT (fuite, c.maximum) << c.nom;
    std::printf ("[ measured ] %s: odd partials of the sung pitch %.1f dB under the octave\n", c.nom, -fuite);
}

INSTANTIATE_TEST_SUITE_P (Voix, OctaveHaute, ::testing::ValuesIn (CAS_FUITE),
                          [] (const auto& cas) { return std::string (cas.param.nom); });

// The sampled "Voice Oohs" above C5: its +Octave voice.
TEST (OctaveHaute, VoixEchantillonneeAuDessusDuDo5)
{
    const double notes[] = { 73, 74, 76, 77, 79, 81 };
    std::vector<signaux::Note> partition;
    for (double n : notes)
        partition.push_back ({ n, 0.6, 0.3 });
    auto rendu = signaux::voixEchantillonnee (SR, partition);
    if (! rendu.erreur.empty())
        ESSAI_ABSENT (rendu.erreur);
    const auto y = rendre (rendu.signal.x, voixSeule (OCTAVE));
    std::vector<double> fuites;
    std::string detail;
    for (size_t k = 0; k < std::size (notes); ++k)
    {
        // The steady middle of each note (the rendering starts with 0.25 s of silence).
        const double debut = 0.25 + 0.6 * double (k) + 0.2;
        fuites.push_back (fuiteImpairs (y, echantillons (debut), echantillons (0.3), signaux::hzDeMidi (notes[k])));
        detail += " " + std::to_string (int (std::lround (fuites.back())));
    }
    auto triees = fuites;
    std::sort (triees.begin(), triees.end());
    const double mediane = 0.5 * (triees[2] + triees[3]);
    EXPECT_LT (mediane, -30.0);
    std::printf ("[ measured ] Voice Oohs C#5..A5, +Octave: odd partials median %.1f dB (per note:%s)\n", mediane,
                 detail.c_str());
}

// ------------------------------------------------------------------------------------------------
// Octave leaps: re-struck with the previous note's release under the new one, or slurred.

// Time from the new note's start in the input to the moment after which the voice's output stays
// within a semitone of `cible`: its pitch every 2 ms over 20 ms windows, for 0.45 s.
double tempsJuste (const std::vector<float>& y, double debut, double cible)
{
    const double fenetre = 0.02, pas = 0.002;
    double dernierFaux = debut - pas;
    for (double t = debut; t < debut + 0.45; t += pas)
    {
        const double f = essai::hauteur (y, echantillons (t), echantillons (fenetre), SR, 150.0, 2000.0, false);
        if (! (f > 0.0 && std::abs (signaux::centsEntre (f, signaux::hzDeMidi (cible))) < 100.0))
            dernierFaux = t;
    }
    return dernierFaux + pas + 0.5 * fenetre - debut;
}

struct CasSaut
{
    const char* nom;
    double de, vers;  // MIDI notes
    double chute;     // dB per 100 ms of the first note's release under the second; 0: slurred
    double liaison;   // slurred: seconds of slide
    double maximum;   // seconds from the new note to the voices on it, latency included
};

const CasSaut CAS_SAUT[] = {
    { "up_A3_A4_release_30dB", 57, 69, 30, 0, 0.22 },
    { "up_E4_E5_release_30dB", 64, 76, 30, 0, 0.22 },
    { "up_C4_C5_release_20dB", 60, 72, 20, 0, 0.22 },
    { "down_A4_A3_release_30dB", 69, 57, 30, 0, 0.08 },
    { "down_E5_E4_release_30dB", 76, 64, 30, 0, 0.08 },
    { "down_C5_C4_release_20dB", 72, 60, 20, 0, 0.08 },
    { "up_A3_A4_slurred", 57, 69, 0, 0, 0.1 },
    { "up_E4_E5_slid_30ms", 64, 76, 0, 0.03, 0.1 },
    { "down_A4_A3_slurred", 69, 57, 0, 0, 0.1 },
    { "down_E5_E4_slid_30ms", 76, 64, 0, 0.03, 0.1 },
};

class SautOctave : public ::testing::TestWithParam<CasSaut>
{
};

TEST_P (SautOctave, VoixSurLaNouvelleOctave)
{
    const auto& c = GetParam();
    const double tenue = 0.6;
    const auto entree = c.chute > 0.0 ? essai::sautRefrappe (c.de, c.vers, tenue, 0.7, SR, essai::voyelleA(), c.chute, 0.1)
                                      : essai::voyelle ({ { c.de, tenue }, { c.vers, 0.7, c.liaison } }, SR, essai::voyelleA());
    // The +Third in C major and the +Octave of the new note.
    auto tierce = [] (int n) {
        static const int montee[12] = { 4, 4, 3, 3, 3, 4, 4, 4, 3, 3, 3, 3 }; // C D E F G A B -> E F G A B C D
        return n + montee[n % 12];
    };
    std::string mesures;
    for (const int intervalle : { TIERCE, OCTAVE })
    {
        const int cible = intervalle == OCTAVE ? int (c.vers) + 12 : tierce (int (c.vers));
        const int avant = intervalle == OCTAVE ? int (c.de) + 12 : tierce (int (c.de));
        const auto y = rendre (entree, voixSeule (intervalle));
        // On the first note before the leap, then on the new one in time.
        EXPECT_LT (tempsJuste (y, 0.15, avant), 0.03) << c.nom << " interval " << intervalle;
        const double temps = tempsJuste (y, tenue, cible);
        EXPECT_LT (temps, c.maximum) << c.nom << " interval " << intervalle;
        mesures += " " + std::to_string (int (std::lround (1000.0 * temps))) + " ms";
    }
    std::printf ("[ measured ] %s: +Third and +Octave on the new note after%s\n", c.nom, mesures.c_str());
}

// ------------------------------------------------------------------------------------------------
// The detector's octave guard: bounded runs against a higher octave, still enough for an ensemble.

struct Suivi
{
    int gardesMax = 0;      // longest run of guard replacements of a shorter candidate
    double bascule = -1.0;  // first time (s) from `depuis` on at which the period is near `periode`
    int horsOctave = 0;     // voiced analyses from `depuis` on more than 0.6 semitone off `periode`
};

Suivi suivre (const std::vector<float>& x, double depuis, double periode)
{
    Detecteur d;
    d.preparer (SR);
    Suivi s;
    for (size_t i = 0; i < x.size(); ++i)
    {
        if (! d.pousser (x[i]))
            continue;
        s.gardesMax = std::max (s.gardesMax, d.gardesSuccessives);
        const double t = double (i) / SR;
        if (t < depuis || ! d.voise)
            continue;
        const bool proche = std::abs (12.0 * std::log2 (d.periode / periode)) < 0.6;
        if (proche && s.bascule < 0.0)
            s.bascule = t - depuis;
        s.horsOctave += proche ? 0 : 1;
    }
    return s;
}

TEST (GardeOctave, CedeAUneOctaveChanteeAuDessus)
{
    // A leap up over a slow release (20 dB per 100 ms) and the sampled voice's own leaps.
    for (const double chute : { 20.0, 30.0 })
    {
        const auto x = essai::sautRefrappe (60, 72, 0.6, 0.5, SR, essai::voyelleA(), chute, 0.1);
        const auto s = suivre (x, 0.6, SR / signaux::hzDeMidi (72));
        EXPECT_LE (s.gardesMax, Detecteur::GARDE_MAX) << chute;
        EXPECT_GT (s.bascule, 0.0) << chute;
        EXPECT_LT (s.bascule, 0.15) << chute;
        std::printf ("[ measured ] C4-C5 over a %.0f dB/100 ms release: detector on C5 after %.0f ms (guard run %d)\n",
                     chute, 1000.0 * s.bascule, s.gardesMax);
    }
    auto rendu = signaux::voixEchantillonnee (SR, { { 64, 0.6, 0.3 }, { 76, 0.6, 0.3 } });
    if (! rendu.erreur.empty())
        ESSAI_ABSENT (rendu.erreur);
    const auto s = suivre (rendu.signal.x, 0.25 + 0.6, SR / signaux::hzDeMidi (76));
    EXPECT_LE (s.gardesMax, Detecteur::GARDE_MAX);
    EXPECT_LT (s.bascule, 0.15);
    std::printf ("[ measured ] Voice Oohs E4-E5: detector on E5 after %.0f ms (guard run %d)\n", 1000.0 * s.bascule, s.gardesMax);
}

TEST (GardeOctave, RetientLaDemiPeriodeDUnEnsemble)
{
    // Three voices 15 cents apart: now and then the half period looks better than the sung one, for
    // up to 18 analyses in a row. The guard keeps the sung octave all along.
    const auto x = essai::ensemble ({ { 69, 1.3 } }, SR, essai::voyelleA(), { -15.0, 0.0, 15.0 });
    const auto s = suivre (x, 0.1, SR / 440.0);
    EXPECT_GT (s.gardesMax, 5) << "the guard had work to do";
    EXPECT_EQ (s.horsOctave, 0);
}

INSTANTIATE_TEST_SUITE_P (Sauts, SautOctave, ::testing::ValuesIn (CAS_SAUT),
                          [] (const auto& cas) { return std::string (cas.param.nom); });

} // namespace
