// Harmony voices measured on sung material: synthetic vowels and the sampled "Voice Oohs" go through
// the engine with the lead muted and one voice soloed, and the output is measured with estimators
// independent of the engine (pitch by the normalised squared difference, harmonic spectrum by DFT,
// delay by cross-correlation).

#include "engine/Moteur.h"
#include "engine/Theorie.h"
#include "support/AccesMoteur.h"
#include "support/CompteurAllocations.h"
#include "support/Signaux.h"
#include "support/SignauxVoix.h"
#include "support/Transport.h"
#include "support/VoixSeule.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace
{
using namespace virelane;
using essai::NoteChantee;

constexpr double SR = 48000.0;
constexpr int BLOC = 512;
constexpr int LATENCE = 720; // 15 ms at 48 kHz

// Output level of the octave voices against unison on the vowel below, as the grain gains 0.5^0.3
// (up) and 2^0.5 (down) make it; a change of either exponent by 0.2 moves it by 1.2 dB.
constexpr double NIVEAU_OCTAVE_HAUT = -0.3;
constexpr double NIVEAU_OCTAVE_BAS = -0.2;

size_t echantillons (double secondes) { return size_t (std::lround (secondes * SR)); }

// Interval indices.
enum { MOINS_OCTAVE, MOINS_SIXTE, MOINS_QUINTE, MOINS_QUARTE, MOINS_TIERCE, UNISSON,
       TIERCE, QUARTE, QUINTE, SIXTE, OCTAVE };

constexpr uint16_t accord (int type, int racine) { return static_cast<uint16_t> (2 + 12 * type + racine); }

// Trace rows of one run, one value per sample.
struct Releve
{
    std::vector<float> lignes[10];
};

// One prepared mono engine fed in 512-sample chunks.
struct Banc
{
    std::unique_ptr<Moteur> moteur = std::make_unique<Moteur>();

    Banc() { moteur->preparer (SR, 1); }

    std::vector<float> traiter (const std::vector<float>& entree, const Reglages& r, Position position = {},
                                Releve* releve = nullptr)
    {
        std::vector<float> sortie (entree);
        if (releve != nullptr)
            for (auto& l : releve->lignes)
                l.assign (sortie.size(), 0.0f);
        for (size_t i = 0; i < sortie.size(); i += BLOC)
        {
            const int n = int (std::min<size_t> (BLOC, sortie.size() - i));
            float* canaux[1] = { sortie.data() + i };
            Traces traces;
            if (releve != nullptr)
                for (int k = 0; k < 10; ++k)
                    traces.lignes[k] = releve->lignes[k].data() + i;
            moteur->traiter (canaux, 1, n, r, position, traces);
            if (position.enLecture)
                position.ppq += n * position.noiresParEchantillon;
        }
        return sortie;
    }
};

using essai::voixSeule;

// The sung material a case runs on.
enum class Matiere { Voyelle, Oohs };

std::string nomMatiere (Matiere m) { return m == Matiere::Voyelle ? "Voyelle" : "Oohs"; }

std::vector<float> chanter (Matiere m, const std::vector<NoteChantee>& notes)
{
    if (m == Matiere::Voyelle)
        return essai::voyelle (notes, SR, essai::voyelleA());
    std::string erreur;
    auto x = essai::chanter (essai::Matiere::Oohs, notes, SR, erreur);
    if (! erreur.empty())
        ADD_FAILURE() << erreur;
    return x;
}


// ------------------------------------------------------------------------------------------------
// Target notes on steady sung notes: Scale mode, Chords mode from the grid and from a held MIDI chord.

struct CasCible
{
    const char* nom;
    int mode;            // 0 Scale, 1 Chords
    int tonique, gamme;  // Scale mode key
    uint16_t grille;     // chord of the selected cell in Chords mode
    uint16_t midi;       // held MIDI chord, 0 = none
    int chantee;         // sung MIDI note
    int intervalle;
    float detune;        // cents
    int autreVoix;       // interval of another voice switched on but not soloed, -1 = none
    double attendue;     // expected sounding note
};

const CasCible CAS_CIBLES[] = {
    { "C major E4 +Third", 0, 0, 1, 0, 0, 64, TIERCE, 0, -1, 67 },
    { "C major E4 +Fifth", 0, 0, 1, 0, 0, 64, QUINTE, 0, -1, 71 },
    { "C major E4 -Third", 0, 0, 1, 0, 0, 64, MOINS_TIERCE, 0, -1, 60 },
    { "C major E4 -Sixth", 0, 0, 1, 0, 0, 64, MOINS_SIXTE, 0, -1, 55 },
    { "C major B3 +Third", 0, 0, 1, 0, 0, 59, TIERCE, 0, -1, 62 },
    { "C major A3 +Octave", 0, 0, 1, 0, 0, 57, OCTAVE, 0, -1, 69 },
    { "C major A3 -Octave", 0, 0, 1, 0, 0, 57, MOINS_OCTAVE, 0, -1, 45 },
    { "G major F#4 +Third", 0, 7, 1, 0, 0, 66, TIERCE, 0, -1, 69 },
    { "A minor C4 +Third", 0, 9, 2, 0, 0, 60, TIERCE, 0, -1, 64 },
    { "D Dorian F4 +Fifth", 0, 2, 4, 0, 0, 65, QUINTE, 0, -1, 72 },
    { "Chromatic E4 +Sixth", 0, 0, 0, 0, 0, 64, SIXTE, 0, -1, 73 },
    { "detune +50", 0, 0, 1, 0, 0, 64, TIERCE, 50, -1, 67.5 },
    { "detune -50", 0, 0, 1, 0, 0, 64, TIERCE, -50, -1, 66.5 },
    { "detune beyond 50 acts as 50", 0, 0, 1, 0, 0, 64, UNISSON, 80, -1, 64.5 },
    { "Chords C, C4 +Third", 1, 0, 1, accord (0, 0), 0, 60, TIERCE, 0, -1, 64 },
    { "Chords C, C4 +Fifth", 1, 0, 1, accord (0, 0), 0, 60, QUINTE, 0, -1, 67 },
    { "Chords C, E4 +Third", 1, 0, 1, accord (0, 0), 0, 64, TIERCE, 0, -1, 67 },
    { "Chords C, D4 +Third", 1, 0, 1, accord (0, 0), 0, 62, TIERCE, 0, -1, 67 },
    { "Chords Am, A4 -Third", 1, 0, 1, accord (1, 9), 0, 69, MOINS_TIERCE, 0, -1, 64 },
    { "Chords G7, B3 +Fourth", 1, 0, 1, accord (2, 7), 0, 59, QUARTE, 0, -1, 65 },
    { "Chords C, second +Third voice", 1, 0, 1, accord (0, 0), 0, 60, TIERCE, 0, TIERCE, 67 },
    { "Chords C, C#4 +Octave doubles", 1, 0, 1, accord (0, 0), 0, 61, OCTAVE, 0, -1, 73 },
    { "Scale mode, MIDI Am held", 0, 0, 1, 0, accord (1, 9), 64, TIERCE, 0, -1, 69 },
    { "Chords C grid, MIDI Am held", 1, 0, 1, accord (0, 0), accord (1, 9), 64, TIERCE, 0, -1, 69 },
    { "Chords Tacet grid, MIDI F held", 1, 0, 1, 1, accord (0, 5), 60, TIERCE, 0, -1, 65 },
};

class VoixCibles : public ::testing::TestWithParam<std::tuple<CasCible, Matiere>>
{
};

TEST_P (VoixCibles, PitchOfSteadyNoteOnTarget)
{
    const auto& [c, matiere] = GetParam();
    const auto entree = chanter (matiere, { { double (c.chantee), 1.3 } });
    if (entree.empty())
        return;

    // The soloed voice is voice 2, so that a voice before it can take part in the voicing.
    Reglages r = voixSeule (1, c.intervalle);
    r.mode = c.mode;
    r.tonique = c.tonique;
    r.gamme = c.gamme;
    r.accordMidi = c.midi;
    r.voix[1].detune = c.detune;
    if (c.autreVoix >= 0)
    {
        r.voix[0].on = true;
        r.voix[0].intervalle = c.autreVoix;
    }
    Banc banc;
    if (c.mode == 1)
    {
        // The default grid timing is a loop of four one-bar cells: the selected cell is one of them.
        banc.moteur->ecrireCase (2, c.grille);
        r.grille.caseChoisie = 2;
    }
    Releve releve;
    const auto y = banc.traiter (entree, r, {}, &releve);

    const double ecart = essai::ecartCents (y, 0.6, 0.5, SR, c.attendue);
    EXPECT_LT (std::abs (ecart), 5.0) << c.nom << " on " << nomMatiere (matiere) << ": " << ecart << " cents";
    // The published target of the voice agrees with what is heard.
    const double desaccord = std::clamp (double (c.detune), -50.0, 50.0) / 100.0;
    EXPECT_EQ (releve.lignes[6][echantillons (1.0)], float (c.attendue - desaccord)) << c.nom;
}

INSTANTIATE_TEST_SUITE_P (Cas, VoixCibles,
                          ::testing::Combine (::testing::ValuesIn (CAS_CIBLES),
                                              ::testing::Values (Matiere::Voyelle, Matiere::Oohs)),
                          [] (const auto& cas) {
                              std::string nom = nomMatiere (std::get<1> (cas.param)) + "_";
                              for (const char* p = std::get<0> (cas.param).nom; *p != 0; ++p)
                                  nom += std::isalnum (static_cast<unsigned char> (*p)) ? *p : '_';
                              return std::to_string (cas.index) + "_" + nom;
                          });

// ------------------------------------------------------------------------------------------------
// The singer's intonation: "Tune" removes the slow drift from the harmony, "Vibrato" keeps the fast one.

TEST (VoixIntonation, TuneKeepsOrRemovesTheSingersDrift)
{
    // Sung 30 cents sharp of E4: the follower holds E4 with a slow deviation of +0.3.
    const auto entree = essai::voyelle ({ { 64.3, 1.3 } }, SR, essai::voyelleA());
    struct Cas { float tune; double attendue; };
    for (const Cas c : { Cas { 100.0f, 67.0 }, Cas { 50.0f, 67.15 }, Cas { 0.0f, 67.3 } })
    {
        Reglages r = voixSeule (0, TIERCE);
        r.tune = c.tune;
        Banc banc;
        const auto y = banc.traiter (entree, r);
        EXPECT_LT (std::abs (essai::ecartCents (y, 0.6, 0.5, SR, c.attendue)), 3.0) << "tune " << c.tune;
    }
}

TEST (VoixIntonation, VibratoZeroFlattensVibratoFullKeepsIt)
{
    signaux::Timbre timbre;
    timbre.vibratoHz = 5.5;
    timbre.vibratoCents = 40.0;
    const auto entree = signaux::ton (SR, signaux::hzDeMidi (64.0), 1.6, 0.3, timbre).x;
    for (const float vibrato : { 0.0f, 100.0f })
    {
        Reglages r = voixSeule (0, TIERCE);
        r.vibrato = vibrato;
        Banc banc;
        const auto y = banc.traiter (entree, r);
        // Pitch every 10 ms over 40 ms windows across the steady part.
        double bas = 1e9, haut = -1e9, somme = 0.0;
        int nb = 0;
        for (double t = 0.5; t < 1.4; t += 0.01)
        {
            const double c = signaux::centsEntre (essai::hauteur (y, echantillons (t), echantillons (0.04), SR, 200.0, 800.0), signaux::hzDeMidi (67.0));
            bas = std::min (bas, c);
            haut = std::max (haut, c);
            somme += c;
            ++nb;
        }
        EXPECT_NEAR (somme / nb, 0.0, 5.0) << "vibrato " << vibrato;
        if (vibrato == 0.0f)
            EXPECT_LT (haut - bas, 6.0) << "flat harmony";
        else
            EXPECT_GT (haut - bas, 40.0) << "the singer's vibrato (80 cents peak to peak) carries over";
    }
}

// ------------------------------------------------------------------------------------------------
// Formant shift: the spectral envelope moves by the ratio while the pitch stays on target.

TEST (VoixFormant, EnvelopeMovesByTheRatioPitchStays)
{
    constexpr double NOTE = 48.0; // C3, dense harmonics under the envelope
    const auto entree = essai::voyelle ({ { NOTE, 1.4 } }, SR, essai::bosse (1200.0, 300.0));

    auto mesurer = [&] (float formant, double& centroide, double& ecart) {
        Reglages r = voixSeule (0, UNISSON);
        r.voix[0].formant = formant;
        Banc banc;
        const auto y = banc.traiter (entree, r);
        const size_t debut = echantillons (0.6), n = echantillons (0.6);
        ecart = essai::ecartCents (y, 0.6, 0.5, SR, NOTE);
        const double f0 = signaux::hzDeMidi (NOTE);
        centroide = essai::centroide (essai::harmoniques (y, debut, n, SR, f0, 60), f0);
    };

    const double f0 = signaux::hzDeMidi (NOTE);
    const double centreEntree = essai::centroide (essai::harmoniques (entree, echantillons (0.6), echantillons (0.6), SR, f0, 60), f0);

    double c0, e0, cHaut, eHaut, cBas, eBas, cTresBas, eTresBas;
    mesurer (0.0f, c0, e0);
    mesurer (12.0f, cHaut, eHaut);
    mesurer (-12.0f, cBas, eBas);
    mesurer (-24.0f, cTresBas, eTresBas);

    EXPECT_NEAR (c0 / centreEntree, 1.0, 0.05) << c0 << " vs input " << centreEntree;
    EXPECT_NEAR (cHaut / c0, 2.0, 0.1) << cHaut << " vs " << c0;
    EXPECT_NEAR (cBas / c0, 0.5, 0.025) << cBas << " vs " << c0;
    EXPECT_NEAR (cTresBas / cBas, 1.0, 0.01) << "below -12 acts as -12";
    for (double e : { e0, eHaut, eBas, eTresBas })
        EXPECT_LT (std::abs (e), 5.0) << e << " cents";
}

// ------------------------------------------------------------------------------------------------
// Unvoiced input: consonant grains, the delayed unshifted lead at the "consonnes" level.

struct CasConsonnes
{
    float consonnes;
    float delai;     // ms
    int retard;      // expected delay, samples
    double gain;     // expected level
};

class VoixConsonnes : public ::testing::TestWithParam<CasConsonnes>
{
};

TEST_P (VoixConsonnes, NoiseComesOutDelayedAtTheConsonantLevel)
{
    const auto& c = GetParam();
    const auto entree = signaux::bruitBlanc (SR, 1.0, 0.17, 1234).x;
    Reglages r = voixSeule (2, TIERCE);
    r.consonnes = c.consonnes;
    r.voix[2].delai = c.delai;
    Banc banc;
    const auto y = banc.traiter (entree, r);

    // After the fade-in of the voice (20 ms time constant, settled to 1e-6 within 0.28 s).
    const size_t debut = echantillons (0.35), n = echantillons (0.6);
    if (c.gain == 0.0)
    {
        EXPECT_EQ (essai::rms (y, debut, n), 0.0);
        return;
    }
    double correlation = 0.0;
    const int retard = essai::retardMesure (entree, y, debut, n, 3000, &correlation);
    EXPECT_EQ (retard, c.retard);
    EXPECT_GT (correlation, 0.9999);
    EXPECT_NEAR (essai::gainMesure (entree, y, debut, n, c.retard), c.gain, 1e-4);

    if (c.gain == 1.0)
    {
        // Unity consonants: the voice is the input delayed, sample for sample.
        float pire = 0.0f;
        for (size_t i = debut; i < debut + n; ++i)
            pire = std::max (pire, std::abs (y[i] - entree[i - size_t (c.retard)]));
        EXPECT_LT (pire, 1e-6f);
    }
}

INSTANTIATE_TEST_SUITE_P (Cas, VoixConsonnes,
                          ::testing::Values (CasConsonnes { 30.0f, 0.0f, LATENCE, 0.3 },
                                             CasConsonnes { 100.0f, 0.0f, LATENCE, 1.0 },
                                             CasConsonnes { 100.0f, 10.0f, LATENCE + 480, 1.0 },
                                             CasConsonnes { 100.0f, 25.5f, LATENCE + 1224, 1.0 },
                                             CasConsonnes { 100.0f, 40.0f, LATENCE + 1920, 1.0 },
                                             CasConsonnes { 100.0f, 75.0f, LATENCE + 1920, 1.0 },
                                             CasConsonnes { 150.0f, 5.0f, LATENCE + 240, 1.0 },
                                             CasConsonnes { 0.0f, 0.0f, LATENCE, 0.0 }));

// A voice switched on over silence, then a vowel: the voice is silent, then sings.
TEST (VoixConsonnesPhrase, UnvoicedPassageBetweenVowelsPlaysTheLead)
{
    auto entree = essai::voyelle ({ { 64.0, 0.6 } }, SR, essai::voyelleA());
    const auto souffle = signaux::bruitBlanc (SR, 0.4, 0.12, 99).x;
    entree.insert (entree.end(), souffle.begin(), souffle.end());
    const auto fin = essai::voyelle ({ { 64.0, 0.6 } }, SR, essai::voyelleA());
    entree.insert (entree.end(), fin.begin(), fin.end());

    Reglages r = voixSeule (0, TIERCE);
    r.consonnes = 50.0f;
    Banc banc;
    const auto y = banc.traiter (entree, r);

    // Sung: the third above; breath: the breath itself, delayed, at half level; sung again.
    EXPECT_LT (std::abs (essai::ecartCents (y, 0.3, 0.25, SR, 67.0)), 5.0);
    const size_t debut = echantillons (0.75), n = echantillons (0.2);
    EXPECT_EQ (essai::retardMesure (entree, y, debut, n, 2000), LATENCE);
    EXPECT_NEAR (essai::gainMesure (entree, y, debut, n, LATENCE), 0.5, 0.01);
    EXPECT_LT (std::abs (essai::ecartCents (y, 1.35, 0.25, SR, 67.0)), 5.0);
}

// ------------------------------------------------------------------------------------------------
// Chords mode on a Tacet cell: silent grains; switching the voice off fades it to exact silence.

TEST (VoixTacet, TacetCellSilencesTheVoiceAChordCellDoesNot)
{
    const auto entree = essai::voyelle ({ { 60.0, 1.0 } }, SR, essai::voyelleA());
    for (uint16_t code : { uint16_t (1), accord (0, 0) })
    {
        Reglages r = voixSeule (0, TIERCE);
        r.mode = 1;
        r.grille.caseChoisie = 3;
        Banc banc;
        banc.moteur->ecrireCase (3, code);
        const auto y = banc.traiter (entree, r);
        const double niveau = essai::rms (y, 0, y.size());
        if (code == 1)
            EXPECT_EQ (niveau, 0.0);
        else
            EXPECT_GT (niveau, 0.05);
    }
}

TEST (VoixTacet, LeavingTacetStartsOnTargetAndOffFadesToSilence)
{
    const auto entree = essai::voyelle ({ { 60.0, 2.0 } }, SR, essai::voyelleA());
    Reglages r = voixSeule (0, TIERCE);
    r.mode = 1;
    r.glide = 300.0f;
    r.grille.caseChoisie = 0;
    Banc banc;
    banc.moteur->ecrireCase (0, 1);
    banc.moteur->ecrireCase (1, accord (5, 0)); // Csus2: the third voice takes D
    std::vector<float> y;
    const size_t tiers = echantillons (0.5);
    auto traiterTranche = [&] (size_t debut, size_t n, const Reglages& rr) {
        std::vector<float> e (entree.begin() + long (debut), entree.begin() + long (debut + n));
        const auto s = banc.traiter (e, rr);
        y.insert (y.end(), s.begin(), s.end());
    };
    traiterTranche (0, tiers, r);
    r.grille.caseChoisie = 1;
    traiterTranche (tiers, tiers, r);
    r.voix[0].on = false;
    traiterTranche (2 * tiers, tiers, r);

    EXPECT_EQ (essai::rms (y, 0, tiers), 0.0);
    // No glide from the silence: already on D4 within the first 60 ms of the chord (plus latency).
    EXPECT_LT (std::abs (essai::ecartCents (y, 0.5 + 0.02 + 0.015, 0.04, SR, 62.0)), 5.0);
    // Off: fades with the 20 ms smoothing, then exact silence.
    EXPECT_GT (essai::rms (y, 2 * tiers, echantillons (0.01)), 0.01);
    EXPECT_EQ (essai::rms (y, 2 * tiers + echantillons (0.4), echantillons (0.1)), 0.0);
}

// ------------------------------------------------------------------------------------------------
// Glide: a raised cosine of exactly "Glide" ms (300 at most) between two targets of one sung passage.

double dureeTransition (const std::vector<float>& y, double debut, double fin, double de, double vers)
{
    // Pitch track every 2 ms over 20 ms windows; time from 10 % to 90 % of the way.
    const double pasS = 0.002, fenetre = 0.02;
    double t10 = -1.0, t90 = -1.0;
    for (double t = debut; t < fin; t += pasS)
    {
        const double f = essai::hauteur (y, echantillons (t), echantillons (fenetre), SR, 150.0, 700.0, false);
        if (f <= 0.0)
            continue;
        const double note = 69.0 + 12.0 * std::log2 (f / 440.0);
        const double x = (note - de) / (vers - de);
        if (t10 < 0.0 && x >= 0.1)
            t10 = t;
        if (t90 < 0.0 && x >= 0.9)
            t90 = t;
    }
    return t10 >= 0.0 && t90 >= 0.0 ? t90 - t10 : -1.0;
}

TEST (VoixGlide, TransitionFollowsTheGlideTime)
{
    // A3 then B3 sung as one passage (legato, 40 ms slide): the +Third voice moves from C4 to D4.
    const auto entree = essai::voyelle ({ { 57.0, 0.8 }, { 59.0, 0.8, 0.04 } }, SR, essai::voyelleA());
    struct Cas { float glide; double attendue; };
    // 10 % to 90 % of a raised cosine of duration T takes 0.59 T.
    for (const Cas c : { Cas { 0.0f, 0.0 }, Cas { 150.0f, 0.59 * 0.150 }, Cas { 300.0f, 0.59 * 0.300 },
                         Cas { 900.0f, 0.59 * 0.300 } })
    {
        Reglages r = voixSeule (0, TIERCE);
        r.glide = c.glide;
        Banc banc;
        const auto y = banc.traiter (entree, r);
        EXPECT_LT (std::abs (essai::ecartCents (y, 0.4, 0.3, SR, 60.0)), 5.0);
        EXPECT_LT (std::abs (essai::ecartCents (y, 1.25, 0.3, SR, 62.0)), 5.0) << c.glide;
        const double d = dureeTransition (y, 0.7, 1.3, 60.0, 62.0);
        ASSERT_GE (d, 0.0) << c.glide;
        if (c.glide == 0.0f)
            EXPECT_LT (d, 0.02) << "a jump";
        else
            EXPECT_NEAR (d, c.attendue, 0.015) << "glide " << c.glide;
    }
}

// ------------------------------------------------------------------------------------------------
// Humanize: a pitch and timing drift that repeats on every pass of the same song position.

std::vector<double> suiviCents (const std::vector<float>& y, size_t debut, size_t fin, double note)
{
    std::vector<double> s;
    for (size_t i = debut; i + echantillons (0.05) <= fin; i += echantillons (0.05))
        s.push_back (signaux::centsEntre (essai::hauteur (y, i, echantillons (0.05), SR), signaux::hzDeMidi (note)));
    return s;
}

TEST (VoixHumanize, PitchDriftRepeatsOnTheSameSongPosition)
{
    const auto chant = essai::voyelle ({ { 64.0, 3.0 } }, SR, essai::voyelleA());
    Reglages r = voixSeule (0, TIERCE);
    r.humanize = 100.0f;
    Position p;
    p.enLecture = true;
    p.ppq = 8.0;
    p.noiresParEchantillon = 2.0 / SR; // 120 bpm

    Banc banc;
    const auto premier = banc.traiter (chant, r, p);
    const auto second = banc.traiter (chant, r, p); // the loop comes round again
    p.ppq = 40.0;
    const auto ailleurs = banc.traiter (chant, r, p);

    const size_t debut = echantillons (0.3), fin = echantillons (2.9);
    const auto a = suiviCents (premier, debut, fin, 67.0);
    const auto b = suiviCents (second, debut, fin, 67.0);
    const auto c = suiviCents (ailleurs, debut, fin, 67.0);
    ASSERT_EQ (a.size(), b.size());
    double plusGrand = 0.0, difference = 0.0, autre = 0.0;
    for (size_t i = 0; i < a.size(); ++i)
    {
        plusGrand = std::max (plusGrand, std::abs (a[i]));
        difference = std::max (difference, std::abs (a[i] - b[i]));
        autre = std::max (autre, std::abs (a[i] - c[i]));
        EXPECT_LT (std::abs (a[i]), 12.5) << "at most 0.12 semitone";
    }
    EXPECT_GT (plusGrand, 2.0) << "the drift is there";
    EXPECT_LT (difference, 0.5) << "and the same on the second pass";
    EXPECT_GT (autre, 1.0) << "elsewhere in the song it differs";
}

TEST (VoixHumanize, TimingDriftRepeatsAndStaysWithinTwelveMs)
{
    const auto souffle = signaux::bruitBlanc (SR, 3.0, 0.17, 7).x;
    Reglages r = voixSeule (3, UNISSON);
    r.humanize = 100.0f;
    r.consonnes = 100.0f;
    r.voix[3].delai = 5.0f;
    Position p;
    p.enLecture = true;
    p.ppq = 0.0;
    p.noiresParEchantillon = 2.0 / SR;

    Banc banc;
    const auto premier = banc.traiter (souffle, r, p);
    const auto second = banc.traiter (souffle, r, p);

    const int base = LATENCE + 240;
    int bas = 1 << 30, haut = -1;
    for (size_t i = echantillons (0.1); i + echantillons (0.06) < souffle.size(); i += echantillons (0.1))
    {
        const int a = essai::retardMesure (souffle, premier, i, echantillons (0.03), 2000);
        const int b = essai::retardMesure (souffle, second, i, echantillons (0.03), 2000);
        EXPECT_NEAR (a, b, 1) << "at " << i;
        EXPECT_GE (a, base - 1);
        EXPECT_LE (a, base + 576 + 1) << "12 ms at most";
        bas = std::min (bas, a);
        haut = std::max (haut, a);
    }
    EXPECT_GT (haut - bas, 48) << "the delay moves by more than 1 ms over the phrase";
}

// While the transport is stopped the drift follows the time since preparation as song time at two
// quarter notes per second: the voice sings as with a host playing at 120 bpm from the start.
TEST (VoixHumanize, StoppedDriftFollowsTimeAsA120BpmSong)
{
    const auto chant = essai::voyelle ({ { 62.0, 0.8 }, { 65.0, 0.8, 0.03 } }, SR, essai::voyelleA());
    Reglages r = voixSeule (0, TIERCE);
    r.humanize = 100.0f;
    auto rendre = [&] (bool enLecture) {
        Banc banc;
        std::vector<float> sortie (chant);
        for (size_t i = 0; i < sortie.size(); ++i)
        {
            Position p;
            p.enLecture = enLecture;
            p.ppq = 2.0 * static_cast<double> (i) / SR;
            p.noiresParEchantillon = 2.0 / SR;
            float* canaux[1] = { sortie.data() + i };
            banc.moteur->traiter (canaux, 1, 1, r, p, {});
        }
        return sortie;
    };
    const auto arret = rendre (false);
    const auto lecture = rendre (true);
    double ecart = 0.0, crete = 0.0;
    for (size_t i = 0; i < arret.size(); ++i)
    {
        ecart = std::max (ecart, static_cast<double> (std::abs (arret[i] - lecture[i])));
        crete = std::max (crete, static_cast<double> (std::abs (lecture[i])));
    }
    EXPECT_GT (crete, 0.1);
    EXPECT_LT (ecart, 1e-6) << "stopped, the voice drifts as at 120 bpm from the start";
}

// Every grain path (voiced at ratios 2, 0.5 and between, consonant, silent) runs without allocating
// or locking.
TEST (VoixTempsReel, GrainsNeitherAllocateNorLock)
{
    auto chant = essai::voyelle ({ { 57.0, 0.5 }, { 64.0, 0.5, 0.03 } }, SR, essai::voyelleA());
    const auto souffle = signaux::bruitBlanc (SR, 0.3, 0.12, 5).x;
    chant.insert (chant.end(), souffle.begin(), souffle.end());

    Reglages r;
    r.humanize = 100.0f;
    r.glide = 300.0f;
    const int intervalles[4] = { OCTAVE, MOINS_OCTAVE, TIERCE, MOINS_SIXTE };
    const float formants[4] = { 12.0f, -12.0f, 5.3f, -30.0f };
    for (int v = 0; v < 4; ++v)
    {
        r.voix[v].on = true;
        r.voix[v].intervalle = intervalles[v];
        r.voix[v].formant = formants[v];
        r.voix[v].delai = 40.0f;
    }
    Banc banc;
    banc.moteur->ecrireCase (1, 1);
    std::vector<float> tampon (chant.size());
    auto passe = [&] (const Reglages& rr) {
        tampon = chant;
        for (size_t i = 0; i + BLOC <= tampon.size(); i += BLOC)
        {
            float* canaux[1] = { tampon.data() + i };
            banc.moteur->traiter (canaux, 1, BLOC, rr, {}, {});
        }
    };
    passe (r); // the first call builds the chord map

    compteur::Surveillance surveillance;
    passe (r);
    r.mode = 1;
    passe (r);
    r.grille.caseChoisie = 1; // Tacet
    passe (r);
    const auto bilan = surveillance.bilan();
    EXPECT_EQ (bilan.allocations, 0);
    EXPECT_EQ (bilan.liberations, 0);
    EXPECT_EQ (bilan.verrous, 0);
}

// Without humanize the delay is exactly latency + delay, whatever the position.
TEST (VoixRetard, RetardDeWithoutHumanizeIsLatencyPlusDelay)
{
    Banc banc;
    Reglages r = voixSeule (0, UNISSON);
    banc.traiter (std::vector<float> (4096, 0.0f), r);
    ReglagesVoix rv;
    for (const auto& [delai, attendu] : { std::pair { 0.0f, 720.0 }, { 8.0f, 1104.0 }, { 40.0f, 2640.0 },
                                          { 41.0f, 2640.0 }, { -3.0f, 720.0 } })
    {
        rv.delai = delai;
        EXPECT_DOUBLE_EQ (banc.moteur->retardDe (rv, 0, 3000.0), attendu) << delai;
    }
}
} // namespace

// ------------------------------------------------------------------------------------------------
// Settings changed while the same note is held: the voice moves to the new target.

struct CasChangement
{
    const char* nom;
    double chantee;
    int intervalleAvant, intervalleApres;
    int toniqueAvant, toniqueApres;
    int gammeAvant, gammeApres;
    int modeAvant, modeApres;
    double avant, apres; // expected sounding notes
};

const CasChangement CAS_CHANGEMENTS[] = {
    { "+Third to +Fifth", 64, TIERCE, QUINTE, 0, 0, 1, 1, 0, 0, 67, 71 },
    { "key C major to A major", 64, TIERCE, TIERCE, 0, 9, 1, 1, 0, 0, 67, 68 },
    { "scale Major to Minor", 67, TIERCE, TIERCE, 0, 0, 1, 2, 0, 0, 71, 70 },
    { "Scale mode to Chords (A minor cell)", 64, TIERCE, TIERCE, 0, 0, 1, 1, 0, 1, 67, 69 },
};

class VoixChangement : public ::testing::TestWithParam<CasChangement>
{
};

TEST_P (VoixChangement, MemeNoteTenueNouvelleCible)
{
    const auto& c = GetParam();
    const auto entree = chanter (Matiere::Voyelle, { { c.chantee, 1.6 } });
    Reglages avant = voixSeule (0, c.intervalleAvant);
    avant.tonique = c.toniqueAvant;
    avant.gamme = c.gammeAvant;
    avant.mode = c.modeAvant;
    avant.grille.caseChoisie = 2;
    Reglages apres = voixSeule (0, c.intervalleApres);
    apres.tonique = c.toniqueApres;
    apres.gamme = c.gammeApres;
    apres.mode = c.modeApres;
    apres.grille.caseChoisie = 2;

    Banc banc;
    banc.moteur->ecrireCase (2, accord (1, 9)); // A minor in the selected cell
    const size_t milieu = echantillons (0.8);
    auto y = banc.traiter ({ entree.begin(), entree.begin() + static_cast<long> (milieu) }, avant);
    const auto y2 = banc.traiter ({ entree.begin() + static_cast<long> (milieu), entree.end() }, apres);
    y.insert (y.end(), y2.begin(), y2.end());

    EXPECT_LT (std::abs (essai::ecartCents (y, 0.45, 0.3, SR, c.avant)), 5.0) << c.nom << ": before the change";
    EXPECT_LT (std::abs (essai::ecartCents (y, 1.15, 0.35, SR, c.apres)), 5.0) << c.nom << ": after the change";
}

INSTANTIATE_TEST_SUITE_P (Cas, VoixChangement, ::testing::ValuesIn (CAS_CHANGEMENTS), [] (const auto& cas) {
    std::string nom;
    for (const char* p = cas.param.nom; *p != 0; ++p)
        nom += std::isalnum (static_cast<unsigned char> (*p)) ? *p : '_';
    return nom;
});

// ------------------------------------------------------------------------------------------------
// A glide that starts while the voice carries the singer's drift starts from the pitch it sounds:
// no jump when the new note's drift differs from the old one's.

TEST (VoixGlide, DepartDeLaHauteurSonnante)
{
    // E4 sung 40 cents sharp, then a 40 ms slide to G4 sung 20 cents flat: the unison voice keeps
    // the whole slow drift ("Tune" 0), so it sounds 64.4, then glides over 300 ms to 66.8.
    const auto entree = essai::voyelle ({ { 64.4, 0.8 }, { 66.8, 0.8, 0.04 } }, SR, essai::voyelleA());
    Reglages r = voixSeule (0, UNISSON);
    r.tune = 0.0f;
    r.glide = 300.0f;
    Banc banc;
    Releve releve;
    const auto y = banc.traiter (entree, r, {}, &releve);

    // The first sample whose sounding grain carries the new target.
    size_t debut = 0;
    for (size_t i = echantillons (0.8); i < y.size(); ++i)
        if (releve.lignes[5][i] == 67.0f)
        {
            debut = i;
            break;
        }
    ASSERT_GT (debut, 0u) << "the target never changed";
    const size_t fenetre = echantillons (0.015);
    const double avant = essai::hauteur (y, debut - fenetre - echantillons (0.002), fenetre, SR, 200.0, 800.0);
    const double apres = essai::hauteur (y, debut + echantillons (0.002), fenetre, SR, 200.0, 800.0);
    ASSERT_GT (avant, 0.0);
    ASSERT_GT (apres, 0.0);
    const double saut = 1200.0 * std::log2 (apres / avant);
    std::printf ("[ measured ] pitch before the glide %.1f cents from 64, step at its start %.1f cents\n",
                 signaux::centsEntre (avant, signaux::hzDeMidi (64.0)), saut);
    EXPECT_NEAR (signaux::centsEntre (avant, signaux::hzDeMidi (64.0)), 40.0, 8.0);
    EXPECT_LT (std::abs (saut), 15.0);
    // The glide then ends on the new note with its own drift.
    EXPECT_LT (std::abs (essai::ecartCents (y, 1.3, 0.25, SR, 66.8)), 6.0);
}

// ------------------------------------------------------------------------------------------------
// Grain gains: a voice an octave up overlaps two grains per sung period, each scaled by 0.5^0.3; an
// octave down spaces one grain every two periods, scaled by 2^0.5. Measured as output level against
// the unison voice on the same vowel.

TEST (VoixGain, NiveauDesOctavesContreLUnisson)
{
    const auto entree = chanter (Matiere::Voyelle, { { 57.0, 1.2 } });
    const auto niveau = [&] (int intervalle) {
        Banc banc;
        const auto y = banc.traiter (entree, voixSeule (0, intervalle));
        return 20.0 * std::log10 (essai::rms (y, echantillons (0.4), echantillons (0.6)));
    };
    const double unisson = niveau (UNISSON);
    const double haut = niveau (OCTAVE) - unisson;
    const double bas = niveau (MOINS_OCTAVE) - unisson;
    std::printf ("[ measured ] level against unison: +Octave %+.2f dB, -Octave %+.2f dB\n", haut, bas);
    EXPECT_NEAR (haut, NIVEAU_OCTAVE_HAUT, 0.5);
    EXPECT_NEAR (bas, NIVEAU_OCTAVE_BAS, 0.5);
}

// ------------------------------------------------------------------------------------------------
// Grain slots: with all 32 in use, a new grain takes the slot of the oldest one (smallest centre)
// other than the last scheduled, never the newest.

// A MIDI chord held and released during a breath, before the lead sings again, is never read by a
// grain (they read the lead as it was sung, after the chord): the voice sings exactly as if no chord
// had been played, although the chord is still in the engine's history when the singing resumes.
TEST (VoixGrains, ChordReleasedInABreathLeavesNoTrace)
{
    auto chant = chanter (Matiere::Oohs, { { 60.0, 0.4 }, { 64.0, 0.3, 0.03 } });
    const size_t souffle = chant.size();
    chant.resize (souffle + echantillons (0.06), 0.0f);
    const auto reprise = chanter (Matiere::Oohs, { { 62.0, 0.3 }, { 65.0, 0.3, 0.03 } });
    chant.insert (chant.end(), reprise.begin(), reprise.end());
    Reglages r = voixSeule (0, TIERCE);
    r.humanize = 0.0f;
    auto rendre = [&] (bool accord) {
        Banc banc;
        std::vector<float> sortie (chant);
        for (size_t i = 0; i < sortie.size(); i += 64)
        {
            Reglages ici = r;
            const bool pendantSouffle = i >= souffle + echantillons (0.01) && i + 64 <= souffle + echantillons (0.03);
            ici.accordMidi = accord && pendantSouffle ? uint16_t { 2 } : uint16_t { 0 }; // C major
            const int n = static_cast<int> (std::min<size_t> (64, sortie.size() - i));
            float* canaux[1] = { sortie.data() + i };
            banc.moteur->traiter (canaux, 1, n, ici, {}, {});
        }
        return sortie;
    };
    const auto sans = rendre (false);
    const auto avec = rendre (true);
    double crete = 0.0;
    for (size_t i = 0; i < sans.size(); ++i)
    {
        ASSERT_EQ (avec[i], sans[i]) << "at sample " << i;
        crete = std::max (crete, static_cast<double> (std::abs (sans[i])));
    }
    EXPECT_GT (crete, 0.1);
}

TEST (VoixGrains, TousLesEmplacementsPrisLePlusAncienCede)
{
    Moteur m;
    m.preparer (SR, 1);
    auto& voix = m.voix[0];
    for (int i = 0; i < 32; ++i)
    {
        voix.grains[i].actif = true;
        voix.grains[i].centre = 1000.0 + 37.0 * ((i * 13) % 32); // scrambled ages
    }
    // The last scheduled grain is the oldest of all: it must stay.
    voix.dernier = 5;
    voix.grains[5].centre = 10.0;
    int plusAncien = -1, plusRecent = -1;
    for (int i = 0; i < 32; ++i)
    {
        if (i == 5)
            continue;
        if (plusAncien < 0 || voix.grains[i].centre < voix.grains[plusAncien].centre)
            plusAncien = i;
        if (plusRecent < 0 || voix.grains[i].centre > voix.grains[plusRecent].centre)
            plusRecent = i;
    }
    Moteur::Grain nouveau;
    nouveau.actif = true;
    nouveau.centre = 9000.0;
    AccesMoteur::rangerGrain (m, 0, nouveau);
    EXPECT_EQ (voix.dernier, plusAncien);
    EXPECT_EQ (voix.grains[plusAncien].centre, 9000.0);
    EXPECT_EQ (voix.grains[5].centre, 10.0);
    EXPECT_NE (voix.grains[plusRecent].centre, 9000.0);

    // With a free slot, the first free one other than the last scheduled is taken.
    voix.grains[20].actif = false;
    nouveau.centre = 9500.0;
    AccesMoteur::rangerGrain (m, 0, nouveau);
    EXPECT_EQ (voix.dernier, 20);
}
