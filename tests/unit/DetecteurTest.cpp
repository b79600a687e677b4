// Pitch detector on real signals: rate-dependent set-up, the moment of the first analysis, period
// accuracy on steady tones across the sung range, voicing decisions, and the octave guard.

#include "engine/Detecteur.h"
#include "support/AccesDetecteur.h"
#include "support/Signaux.h"
#include "support/SignauxVoix.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

using virelane::Detecteur;

namespace
{

// A 220 Hz sine under noise kept below the analysis cut-off (white noise through an 8-sample moving
// average), the noise's RMS relative to the sine's moving linearly from `de` to `vers`: the clarity
// moves smoothly down or up.
std::vector<float> sinusVoile (double sr, double secondes, double de, double vers)
{
    const auto ton = signaux::sinus (sr, 220.0, secondes, 0.3);
    const auto blanc = signaux::bruitBlanc (sr, secondes, 1.0, 11);
    std::vector<float> bruit (blanc.x.size(), 0.0f);
    double energie = 0.0;
    for (size_t i = 8; i < bruit.size(); ++i)
    {
        float somme = 0.0f;
        for (size_t k = 0; k < 8; ++k)
            somme += blanc.x[i - k];
        bruit[i] = somme / 8.0f;
        energie += static_cast<double> (bruit[i]) * bruit[i];
    }
    const double echelle = 0.3 / std::sqrt (2.0) / std::sqrt (energie / static_cast<double> (bruit.size()));
    std::vector<float> x (ton.x.size());
    for (size_t i = 0; i < x.size(); ++i)
    {
        const double rapport = de + (vers - de) * static_cast<double> (i) / static_cast<double> (x.size());
        x[i] = ton.x[i] + static_cast<float> (bruit[i] * echelle * rapport);
    }
    return x;
}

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
        const double gain = essai::rmsDb (reduit, reduit.size() / 2, reduit.size() - reduit.size() / 2)
                            - essai::rmsDb (sine.x, sine.x.size() / 2, sine.x.size() - sine.x.size() / 2);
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

// A note after a gap longer than the raw ring (silence or noise, during which nothing is refined):
// the refinement reads the new note's samples, not what the ring held before the gap, so every
// voiced analysis of the new note has its period, from the first one on.
TEST (Detecteur, NoteApresUnLongSilence)
{
    struct Cas
    {
        const char* nom;
        signaux::Signal (*trou) (double sr);
    };
    const Cas cas[] = {
        { "silence", [] (double sr) { return signaux::silence (sr, 0.3); } },
        { "noise", [] (double sr) { return signaux::bruitBlanc (sr, 0.3, 0.05); } },
    };
    for (double sr : { 44100.0, 48000.0, 96000.0 })
        for (const Cas& c : cas)
        {
            SCOPED_TRACE (testing::Message() << c.nom << " at " << sr);
            Detecteur d;
            d.preparer (sr);
            const auto avant = signaux::sinus (sr, 220.0, 0.3, 0.5);
            const auto trou = c.trou (sr);
            ASSERT_GT (trou.x.size(), d.anneauBrut.size()) << "the gap must outlast the raw ring";
            const auto a = analyser (d, signaux::suite ({ avant, trou, signaux::sinus (sr, 330.0, 0.3, 0.5) }));
            const auto debutNote = static_cast<int64_t> (avant.x.size() + trou.x.size());
            int voisees = 0;
            for (const auto& r : a)
                if (r.echantillon > debutNote && r.voise)
                {
                    ++voisees;
                    EXPECT_NEAR (r.periode, sr / 330.0, 0.02) << "analysis at " << r.echantillon - debutNote;
                }
            EXPECT_GT (voisees, 50);
        }
}

// The state at rest holds nothing of what the detector heard: brought back to it after a note (cut
// just after its first analysis, whose hop sums a new start would meet again at the same counts; or
// after a long voiced run, whose raw samples the refinement has converted), it analyses a new note
// exactly as a freshly prepared detector does.
TEST (Detecteur, ARienDuPasseApresLaRemiseAZero)
{
    for (double sr : { 8000.0, 48000.0 })
        for (double secondes : { 0.0, 0.5 })
        {
            SCOPED_TRACE (testing::Message() << sr << " Hz, after " << secondes << " s");
            Detecteur frais;
            frais.preparer (sr);
            Detecteur remis;
            remis.preparer (sr);
            const auto avant = signaux::sinus (sr, 150.0, 1.0, 0.6).x;
            size_t i = 0;
            while (i < avant.size() && ! (remis.pousser (avant[i++]) && static_cast<double> (i) >= secondes * sr))
            {
            }
            virelane::AccesDetecteur::remettreAZero (remis);

            const auto note = signaux::sinus (sr, 233.0, 0.4, 0.5);
            const auto attendu = analyser (frais, note);
            const auto obtenu = analyser (remis, note);
            ASSERT_EQ (obtenu.size(), attendu.size());
            int voisees = 0;
            for (size_t k = 0; k < attendu.size(); ++k)
            {
                EXPECT_EQ (obtenu[k].echantillon, attendu[k].echantillon);
                EXPECT_EQ (obtenu[k].voise, attendu[k].voise);
                EXPECT_EQ (obtenu[k].periode, attendu[k].periode) << "analysis " << k;
                EXPECT_EQ (obtenu[k].clarte, attendu[k].clarte) << "analysis " << k;
                voisees += attendu[k].voise ? 1 : 0;
            }
            EXPECT_GT (voisees, 10);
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

// Digital silence between two notes: once the analysed frame holds nothing but the silence, every
// analysis is unvoiced with clarity 0 and no period, and the next note is voiced as soon as a frame
// lies inside it, at its exact period: nothing of the first note or of the silence lingers.
TEST (Detecteur, SilenceNumeriqueEntreDeuxNotes)
{
    for (double sr : { 44100.0, 48000.0, 96000.0 })
    {
        SCOPED_TRACE (sr);
        const double hz = 330.0;
        const auto s = signaux::suite ({ signaux::sinus (sr, 220.0, 0.4, 0.3), signaux::silence (sr, 0.3),
                                         signaux::sinus (sr, hz, 0.4, 0.3) });
        Detecteur d;
        d.preparer (sr);
        const auto a = analyser (d, s);
        const auto trame = static_cast<int64_t> (d.retardMax + d.fenetre) * d.decimation;
        const auto debutSilence = static_cast<int64_t> (0.4 * sr) + trame + static_cast<int64_t> (0.02 * sr); // filter tail
        const auto debutNote = static_cast<int64_t> (0.7 * sr);
        int silencieuses = 0;
        int64_t premiereVoisee = -1;
        for (const auto& r : a)
        {
            if (r.echantillon > debutSilence && r.echantillon <= debutNote)
            {
                ++silencieuses;
                EXPECT_FALSE (r.voise);
                EXPECT_EQ (r.clarte, 0.0f);
                EXPECT_EQ (r.periode, 0.0);
                EXPECT_EQ (r.suite, 0);
            }
            if (r.echantillon > debutNote && r.voise && premiereVoisee < 0)
                premiereVoisee = r.echantillon;
            if (r.echantillon > debutNote + trame + static_cast<int64_t> (0.02 * sr)
                && r.echantillon < static_cast<int64_t> (s.x.size()) - static_cast<int64_t> (0.02 * sr))
            {
                EXPECT_TRUE (r.voise);
                EXPECT_NEAR (r.periode, sr / hz, 0.02);
            }
        }
        EXPECT_GT (silencieuses, 50);
        ASSERT_GE (premiereVoisee, 0);
        const int64_t pasBrut = static_cast<int64_t> (d.pas) * d.decimation;
        EXPECT_LE (premiereVoisee, debutNote + trame + 3 * pasBrut);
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

// Periods within 3 % of the median of the last three are replaced by it: on a vibrato the smoothed
// period then trails the full-rate one (refined around it over the newest samples, it finds the
// current period) by one analysis more than the decimated window's own lag of about 1.3 analyses.
// A leap beyond 3 % is followed at once: on a fifth the smoothed period reaches the new note in the
// very analysis the refined one does.
TEST (DetecteurLissage, MedianeSousTroisPourCent)
{
    const double sr = 48000.0;
    signaux::Timbre vibrato;
    vibrato.vibratoHz = 6.0;
    vibrato.vibratoCents = 50.0;
    const auto s = signaux::ton (sr, 220.0, 1.0, 0.3, vibrato);
    Detecteur d;
    d.preparer (sr);
    double precedente = 0.0, croise = 0.0, carres = 0.0;
    for (size_t i = 0; i < s.x.size(); ++i)
        if (d.pousser (s.x[i]) && i > static_cast<size_t> (0.2 * sr) && i < static_cast<size_t> (0.95 * sr))
        {
            ASSERT_TRUE (d.voise);
            if (precedente > 0.0)
            {
                // Regression of the smoothed period's shortfall on the per-analysis change.
                const double pente = d.periode - precedente;
                croise += (d.periode - d.periodeLissee) * pente;
                carres += pente * pente;
            }
            precedente = d.periode;
        }
    const double retard = croise / carres;

    const auto saut = signaux::voixPulseeSautee (sr, 64.0, 57.0, 0.6, 0.3);
    const double nouvelle = sr / signaux::hzDeMidi (57.0);
    Detecteur e;
    e.preparer (sr);
    int analyses = 0, raffinee = -1, lissee = -1, suivisDeSuite = 0;
    for (size_t i = 0; i < saut.x.size(); ++i)
        if (e.pousser (saut.x[i]) && i > static_cast<size_t> (0.3 * sr))
        {
            ++analyses;
            if (raffinee < 0 && e.voise && std::abs (e.periode - nouvelle) < 3.0)
                raffinee = analyses;
            if (lissee < 0 && e.voise && std::abs (e.periodeLissee - nouvelle) < 3.0)
                lissee = analyses;
            // The unsmoothed reading of this analysis is the newest of the last three: where it lies
            // more than 3 % from their median it is taken as it is.
            if (e.voise && e.nbHistorique == 3)
            {
                const double brute = e.historique[2];
                const double mediane = std::max (std::min (e.historique[0], e.historique[1]),
                                                 std::min (std::max (e.historique[0], e.historique[1]), e.historique[2]));
                if (std::abs (std::log (mediane / brute)) > 0.03)
                {
                    ++suivisDeSuite;
                    EXPECT_EQ (e.periodeLissee, brute) << "analysis " << analyses;
                }
            }
        }
    EXPECT_GE (suivisDeSuite, 1) << "the leap never showed in one analysis";
    std::printf ("[ measured ] vibrato: the smoothed period trails by %.2f analyses; fifth: refined after %d "
                 "analyses, smoothed after %d\n", retard, raffinee, lissee);
    EXPECT_NEAR (retard, 2.2, 0.45);
    ASSERT_GT (raffinee, 0);
    EXPECT_EQ (lissee, raffinee);
}

// Voicing needs a clarity of 0.75 to start and 0.6 to go on. As noise rises over a sine the voice
// stays voiced below 0.75 and stops under 0.6; as it falls, analyses between 0.6 and 0.75 stay
// unvoiced and voicing starts at 0.75.
TEST (DetecteurLissage, HystereseDeClarte)
{
    const double sr = 48000.0;
    struct Analyse { bool voise; float clarte; };
    const auto analyser = [&] (const std::vector<float>& x) {
        Detecteur d;
        d.preparer (sr);
        std::vector<Analyse> a;
        for (size_t i = 0; i < x.size(); ++i)
            if (d.pousser (x[i]) && i > static_cast<size_t> (0.05 * sr))
                a.push_back ({ d.voise, d.clarte });
        return a;
    };
    // Rising noise: voiced down to 0.6, including analyses below 0.75; stops under 0.6.
    const auto montee = analyser (sinusVoile (sr, 1.5, 0.0, 1.6));
    int voiseesSousDebut = 0;
    float minVoisee = 1.0f;
    size_t arret = montee.size();
    for (size_t k = 0; k < montee.size() && arret == montee.size(); ++k)
    {
        if (! montee[k].voise)
            arret = k;
        else
        {
            minVoisee = std::min (minVoisee, montee[k].clarte);
            voiseesSousDebut += montee[k].clarte < 0.75f ? 1 : 0;
        }
    }
    ASSERT_LT (arret, montee.size()) << "the noise never stopped the voicing";
    // Falling noise: clarities between 0.6 and 0.75 before the first voiced analysis stay unvoiced.
    const auto descente = analyser (sinusVoile (sr, 1.5, 1.6, 0.0));
    int sourdesEntreDeux = 0;
    float premiereVoisee = -1.0f;
    for (const auto& a : descente)
    {
        if (a.voise)
        {
            premiereVoisee = a.clarte;
            break;
        }
        sourdesEntreDeux += a.clarte >= 0.6f && a.clarte < 0.75f ? 1 : 0;
    }
    std::printf ("[ measured ] rising noise: %d voiced analyses below 0.75 (lowest %.3f), stopped at %.3f; falling noise: "
                 "%d unvoiced analyses in 0.6..0.75, started at %.3f\n",
                 voiseesSousDebut, minVoisee, montee[arret].clarte, sourdesEntreDeux, premiereVoisee);
    EXPECT_GT (voiseesSousDebut, 10);
    EXPECT_GE (minVoisee, 0.6f);
    EXPECT_LT (montee[arret].clarte, 0.6f);
    EXPECT_GT (sourdesEntreDeux, 10);
    EXPECT_GE (premiereVoisee, 0.75f);
}

// The normalisation's denominators, taken as runs of lags side by side, stay within a few units in
// the last place of the plain running sum: over every lag range the detector uses (up to 317 lags),
// on the energy changes of real frames (a sung vowel, noise) and on changes that drive the running
// energy below zero, where it is held at 0.
TEST (Detecteur, DenominateursCommeLaSommeCourante)
{
    std::mt19937 alea (25);
    std::normal_distribution<double> bruit (0.0, 1.0);
    const auto voyelle = essai::voyelle ({ { 57, 0.1 } }, 48000.0, essai::voyelleA());
    for (int32_t retardMax : { 1, 2, 3, 4, 5, 7, 12, 63, 174, 175, 176, 177, 317 })
        for (int genre = 0; genre < 3; ++genre)
        {
            std::vector<double> pas (static_cast<size_t> (retardMax) + 2, 0.0);
            double ampleur = 1.0;
            for (int32_t tau = 1; tau <= retardMax; ++tau)
            {
                const double a = genre == 0 ? voyelle[static_cast<size_t> (1000 + tau)] : bruit (alea);
                const double b = genre == 0 ? voyelle[static_cast<size_t> (1000 + tau + retardMax)] : bruit (alea);
                pas[static_cast<size_t> (tau)] = genre == 2 ? -std::abs (a * a) : a * a - b * b;
                ampleur += std::abs (pas[static_cast<size_t> (tau)]);
            }
            const double v = genre == 2 ? 0.25 * ampleur : 0.5;
            std::vector<double> attendu (pas), obtenu (pas);
            double e = v;
            for (int32_t tau = 1; tau <= retardMax; ++tau)
            {
                e += attendu[static_cast<size_t> (tau)];
                attendu[static_cast<size_t> (tau)] = std::max (e, 0.0) + v;
            }
            virelane::massesDesRetards (obtenu.data(), retardMax, v);
            for (int32_t tau = 1; tau <= retardMax; ++tau)
                ASSERT_NEAR (obtenu[static_cast<size_t> (tau)], attendu[static_cast<size_t> (tau)], 1e-14 * (ampleur + v))
                    << "lag " << tau << " of " << retardMax << ", signal " << genre;
            EXPECT_EQ (obtenu[0], pas[0]);
            EXPECT_EQ (obtenu[static_cast<size_t> (retardMax) + 1], pas[static_cast<size_t> (retardMax) + 1]);
        }
}

// The raw window's energy behind the voicing decision, summed hop by hop and kept from analysis to
// analysis, is the plain sum of the squares of the newest raw samples: on a sung line with a gap of
// digital silence longer than the window (after which every stored hop is stale), at four rates.
TEST (Detecteur, EnergieBruteCommeLaSommeDesCarres)
{
    for (double sr : { 22050.0, 44100.0, 48000.0, 96000.0 })
    {
        SCOPED_TRACE (sr);
        auto x = essai::melodieChantee ({ { 57, 0.4 }, { 62, 0.3 } }, sr);
        const auto note = x;
        x.insert (x.end(), static_cast<size_t> (0.2 * sr), 0.0f);
        x.insert (x.end(), note.begin(), note.end());
        Detecteur d;
        d.preparer (sr);
        const auto etendue = static_cast<size_t> (d.decimation) * static_cast<size_t> (d.fenetre);
        int comparees = 0;
        for (size_t i = 0; i < x.size(); ++i)
        {
            d.energieBrute = -1.0;
            if (! d.pousser (x[i]) || d.energieBrute < 0.0)
                continue; // no analysis, or one of digital silence, which does not measure it
            double attendu = 0.0;
            for (size_t k = i + 1 - etendue; k <= i; ++k)
                attendu += static_cast<double> (x[k]) * x[k];
            ASSERT_NEAR (d.energieBrute, attendu, 1e-12 * attendu) << "at sample " << i;
            ++comparees;
        }
        EXPECT_GT (comparees, static_cast<int> (1.0 * sr / (d.decimation * d.pas)));
    }
}
