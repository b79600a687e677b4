// Pitch-mark placement on real signals: one mark per period at the same point of the cycle, new
// segments after gaps, the roll-back of an onset caught at the wrong octave, causality of the marks
// the renderer is given, the cost of the forward search, bad input, and a sampled human voice.

#include "engine/Ecoute.h"
#include "support/CompteurAllocations.h"
#include "support/Signaux.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <map>
#include <string>
#include <vector>

using virelane::Ecoute;

namespace
{

constexpr uint16_t DO_MAJEUR = 0xAB5;

// Every mark placed over a signal, in order, with the marks a roll-back took away removed again.
struct Journal
{
    std::vector<Ecoute::Marque> marques;
    std::vector<int64_t> placees;    // listener sample count when each mark was added
    int32_t retraits = 0;            // roll-backs seen
    int32_t marquesRetirees = 0;
    int32_t nbAvant = 0;
    int32_t vu = 0;

    void apres (const Ecoute& e)
    {
        const int32_t nouvelles = e.numeroMarque - vu;
        int32_t retirees = 0;
        if (e.nbMarques > nouvelles)
        {
            const int32_t survivante = e.marques[(e.tete - 1 - nouvelles + 512) & 255].numero;
            while (! marques.empty() && marques.back().numero > survivante && marques.back().numero < vu)
            {
                marques.pop_back();
                placees.pop_back();
                ++retirees;
            }
        }
        else
        {
            for (int32_t k = 0; k < nbAvant && ! marques.empty(); ++k)
            {
                marques.pop_back();
                placees.pop_back();
                ++retirees;
            }
        }
        if (retirees > 0)
        {
            ++retraits;
            marquesRetirees += retirees;
        }
        for (int32_t k = nouvelles; k > 0; --k)
        {
            marques.push_back (e.marques[(e.tete - k + 512) & 255]);
            placees.push_back (e.compteur);
        }
        vu = e.numeroMarque;
        nbAvant = e.nbMarques;
    }
};

Journal ecouter (Ecoute& e, const signaux::Signal& s, uint16_t masque = DO_MAJEUR)
{
    Journal j;
    for (float x : s.x)
    {
        e.analyser (x, masque);
        j.apres (e);
    }
    return j;
}

double phaseA (const signaux::Signal& s, double t)
{
    const auto i = static_cast<size_t> (std::clamp (std::floor (t), 0.0, static_cast<double> (s.x.size() - 2)));
    const double f = t - static_cast<double> (i);
    return s.phase[i] + f * (s.phase[i + 1] - s.phase[i]);
}

} // namespace

// A sustained sung vowel: after the onset, one mark per period, each at the same point of the
// waveform cycle, so that successive marks lie one true period apart (within a sample).
TEST (Marquage, UneMarqueParPeriodeSurUneNoteTenue)
{
    struct Cas
    {
        double sr;
        double midi;
        signaux::Timbre timbre;
    };
    const Cas cas[] = {
        { 48000.0, 45.0, { 16, 1.5, 5.0, 40.0, 0.05 } },   // A2, vibrato, a little breath
        { 48000.0, 57.0, { 16, 1.5, 5.5, 30.0, 0.05 } },
        { 44100.0, 64.0, { 12, 2.0, 5.0, 50.0, 0.1 } },
        { 96000.0, 69.0, { 16, 1.5, 6.0, 30.0, 0.05 } },
        { 48000.0, 76.0, { 10, 2.0, 5.0, 30.0, 0.05 } },
        { 44100.0, 81.0, { 8, 2.0, 5.5, 25.0, 0.02 } },    // A5, 880 Hz
    };
    double pireEcart = 0.0;
    for (const auto& c : cas)
    {
        SCOPED_TRACE (std::to_string (c.sr) + " Hz, note " + std::to_string (c.midi));
        const auto s = signaux::phrase (c.sr, { { 0.0, 0.05 }, { c.midi, 1.0, 0.3 }, { 0.0, 0.1 } }, c.timbre);
        Ecoute e;
        e.preparer (c.sr, static_cast<int> (std::lround (0.015 * c.sr)));
        const auto j = ecouter (e, s);

        ASSERT_GT (j.marques.size(), 10u);
        EXPECT_EQ (j.retraits, 0);
        const int32_t seg = j.marques.front().segment;
        // The onset comes within 80 ms of the note and fills in earlier marks, up to 60 ms back.
        const double debutNote = 0.05 * c.sr;
        EXPECT_LT (static_cast<double> (j.placees.front()) - debutNote, 0.08 * c.sr);
        EXPECT_LE (static_cast<double> (j.placees.front()) - j.marques.front().temps, 0.06 * c.sr + 3.0 * (c.sr / signaux::hzDeMidi (c.midi)));
        // The onset's batch (every mark added at the onset's sample, the onset mark newest) reaches
        // back more than one period: earlier marks were filled in, no further than 60 ms.
        size_t lot = 0;
        while (lot < j.placees.size() && j.placees[lot] == j.placees.front())
            ++lot;
        const double periodeChantee = c.sr / signaux::hzDeMidi (c.midi);
        const double recul = j.marques[lot - 1].temps - j.marques.front().temps;
        EXPECT_GE (lot, 2u) << "no mark filled in before the onset";
        EXPECT_LT (recul, 0.06 * c.sr + 1.1 * periodeChantee);
        std::printf ("[ measured ] %.0f Hz: %zu marks at the onset, reaching back %.1f ms\n", c.sr / periodeChantee, lot,
                     1000.0 * recul / c.sr);

        double pire = 0.0;
        for (size_t k = 1; k < j.marques.size(); ++k)
        {
            const auto& a = j.marques[k - 1];
            const auto& b = j.marques[k];
            if (b.temps > (0.05 + 0.99) * c.sr) // the fade at the end of the note
                break;
            ASSERT_EQ (b.segment, seg) << "mark " << k;
            const double cycles = phaseA (s, b.temps) - phaseA (s, a.temps);
            const double vraiePeriode = c.sr / s.hz[static_cast<size_t> (b.temps)];
            pire = std::max (pire, std::abs (cycles - 1.0) * vraiePeriode);
            // The mark's period is the spacing it was found with.
            EXPECT_NEAR (b.periode, b.temps - a.temps, 0.01 * vraiePeriode);
        }
        EXPECT_LT (pire, 1.0) << "spacing error in samples";
        pireEcart = std::max (pireEcart, pire);
    }
    std::printf ("[ measured ] worst mark spacing error against the true period: %.3f samples\n", pireEcart);
}

// A vowel that swells by 9 dB every 12 ms is taken for a fresh onset still settling, so its marks
// start only once it stops growing, 100 ms in: they are then filled in backwards over the full
// 60 ms (the correlation of successive periods ignores their level), no further.
TEST (Marquage, DebutRempliSurSoixanteMillisecondes)
{
    const double sr = 48000.0;
    auto s = signaux::phrase (sr, { { 0.0, 0.05 }, { 57.0, 0.5, 0.3 } });
    const double debut = 0.05, crescendo = 0.1;
    for (size_t i = 0; i < s.x.size(); ++i)
    {
        const double t = static_cast<double> (i) / sr - debut - crescendo;
        if (t < 0.0)
            s.x[i] *= static_cast<float> (std::pow (10.0, 9.0 / 20.0 * t / 0.012));
    }
    Ecoute e;
    e.preparer (sr, 720);
    const auto j = ecouter (e, s);
    ASSERT_GT (j.marques.size(), 10u);
    size_t lot = 0;
    while (lot < j.placees.size() && j.placees[lot] == j.placees.front())
        ++lot;
    const double periode = sr / signaux::hzDeMidi (57.0);
    const double recul = (j.marques[lot - 1].temps - j.marques.front().temps) / sr;
    std::printf ("[ measured ] onset %.1f ms after the note began: %zu marks, reaching back %.1f ms\n",
                 1000.0 * (static_cast<double> (j.placees.front()) / sr - debut), lot, 1000.0 * recul);
    EXPECT_GE (recul, 0.06);
    EXPECT_LT (recul, 0.06 + periode / sr);
}

// Silence or a breath ends the sequence; the next vowel starts a new segment, and no mark falls in
// the gap.
TEST (Marquage, NouveauSegmentApresUnSilence)
{
    const double sr = 48000.0;
    struct Cas
    {
        const char* nom;
        signaux::Signal coupure;
    };
    const Cas cas[] = {
        { "silence", signaux::silence (sr, 0.12) },
        { "breath", signaux::bruitBlanc (sr, 0.12, 0.02) },
    };
    for (const auto& c : cas)
    {
        SCOPED_TRACE (c.nom);
        const signaux::Timbre timbre { 16, 1.5, 5.0, 30.0, 0.03 };
        const auto s = signaux::suite ({ signaux::silence (sr, 0.05),
                                         signaux::phrase (sr, { { 60.0, 0.4 } }, timbre),
                                         c.coupure,
                                         signaux::phrase (sr, { { 62.0, 0.4 } }, timbre),
                                         signaux::silence (sr, 0.05) });
        Ecoute e;
        e.preparer (sr, 720);
        const auto j = ecouter (e, s);
        ASSERT_FALSE (j.marques.empty());
        const double debutCoupure = 0.45 * sr, finCoupure = 0.57 * sr;
        std::map<int32_t, std::pair<double, double>> segments;
        for (const auto& m : j.marques)
        {
            EXPECT_FALSE (m.temps > debutCoupure + 0.005 * sr && m.temps < finCoupure) << "mark in the gap at " << m.temps;
            auto [it, nouveau] = segments.try_emplace (m.segment, m.temps, m.temps);
            if (! nouveau)
                it->second.second = m.temps;
        }
        ASSERT_EQ (segments.size(), 2u);
        EXPECT_LT (segments.begin()->second.second, debutCoupure + 0.005 * sr);
        EXPECT_GT (std::next (segments.begin())->second.first, finCoupure);
        EXPECT_GT (std::next (segments.begin())->first, segments.begin()->first);
        // The notes of the two segments are those sung.
        for (const auto& m : j.marques)
            EXPECT_EQ (m.noteChromatique, m.temps < debutCoupure ? 60 : 62);
    }
}

// An onset caught at the wrong octave is taken back within 80 ms: a note whose odd harmonics (the
// fundamental among them) start 20 dB down is first heard, and marked, an octave high; once its
// tone fills in, the detector confirms the lower octave, the onset's marks leave the ring and the
// sequence restarts at the true period. The counters stay consistent throughout; when the segment
// taken back is the only one, the ring ends up empty, never below.
TEST (Marquage, RetourEnArriereSurUneErreurDOctave)
{
    const double sr = 48000.0;
    struct Cas
    {
        const char* nom;
        double hz;
        bool precedee; // an earlier phrase whose marks must survive
    };
    const Cas cas[] = {
        { "first note, 98 Hz", 98.0, false },
        { "first note, 130 Hz", 130.0, false },
        { "after a phrase, 110 Hz", 110.0, true },
        { "after a phrase, 150 Hz", 150.0, true },
    };
    for (const auto& c : cas)
    {
        SCOPED_TRACE (c.nom);
        std::vector<signaux::Signal> morceaux;
        morceaux.push_back (signaux::silence (sr, 0.02));
        if (c.precedee)
        {
            morceaux.push_back (signaux::phrase (sr, { { 64.0, 0.3 } }, { 16, 1.5, 5.0, 20.0, 0.02 }));
            morceaux.push_back (signaux::silence (sr, 0.1));
        }
        const double debut = c.precedee ? 0.42 : 0.02;
        morceaux.push_back (signaux::tonQuiSOuvre (sr, c.hz, 0.5, 0.3, 0.1, 0.07, 0.04));
        morceaux.push_back (signaux::silence (sr, 0.05));
        const auto s = signaux::suite (morceaux);

        Ecoute e;
        e.preparer (sr, 720);
        Journal j;
        int32_t marquesAvant = 0;
        int32_t minimumApresRetrait = 1000;
        for (size_t i = 0; i < s.x.size(); ++i)
        {
            const int32_t retraits = j.retraits;
            const int32_t vu = j.vu;
            e.analyser (s.x[i], DO_MAJEUR);
            j.apres (e);
            ASSERT_GE (e.nbMarques, 0);
            ASSERT_LE (e.nbMarques, 256);
            ASSERT_EQ (static_cast<size_t> (e.nbMarques), std::min<size_t> (j.marques.size(), 256));
            if (e.nbMarques > 0)
            {
                ASSERT_EQ (e.marques[(e.tete + 255) & 255].numero, j.marques.back().numero);
                ASSERT_GT (e.numeroMarque, j.marques.back().numero);
            }
            if (j.retraits > retraits)
                minimumApresRetrait = std::min (minimumApresRetrait, e.nbMarques - (e.numeroMarque - vu));
            if (static_cast<double> (i) < debut * sr)
                marquesAvant = e.nbMarques;
        }
        EXPECT_EQ (j.retraits, 1);
        EXPECT_GT (j.marquesRetirees, 0);
        // Everything before the note survives; the first note of all leaves an empty ring.
        EXPECT_EQ (minimumApresRetrait, c.precedee ? marquesAvant : 0);
        if (c.precedee)
        {
            EXPECT_GT (marquesAvant, 50);
        }

        // After the roll-back every mark of the note is one true period from the previous one.
        const double p = sr / c.hz;
        int dans = 0;
        for (size_t k = 1; k < j.marques.size(); ++k)
        {
            const auto& a = j.marques[k - 1];
            const auto& b = j.marques[k];
            if (a.temps < (debut + 0.03) * sr || b.temps > (debut + 0.48) * sr || a.segment != b.segment)
                continue;
            ++dans;
            EXPECT_NEAR (b.temps - a.temps, p, 1.0) << "at " << b.temps;
        }
        EXPECT_GT (dans, static_cast<int> (0.35 * c.hz));
    }
}

namespace
{

// The renderer's use of trouver, at every probed sample: a grain centred at ts, delayed by D, read
// at ratio rho, with the causality limit the renderer computes. Returns the violations found.
struct Causalite
{
    int64_t demandes = 0;
    int64_t accordees = 0;
    int64_t horsLimite = 0;
    int64_t lecturesFutures = 0;
    int64_t lecturesEcrasees = 0;

    void sonder (const Ecoute& e, double D)
    {
        const double maintenant = static_cast<double> (e.compteur - 1);
        for (double avance : { 0.0, 37.3, 150.7 })
            for (double rho : { 0.5, 1.0, 2.0 })
            {
                const double ts = maintenant + avance;
                double m = 0.0, p = 0.0;
                if (! e.trouver (ts - D, std::numeric_limits<double>::infinity(), m, p))
                    continue;
                const double ps = p / rho;
                const double attaque = std::min (ts - std::max (maintenant, ts - ps), ps);
                if (attaque <= 0.0)
                    continue;
                const double lambda = ts - std::max (0.0, rho - 1.0) * ps - std::max (0.0, 1.0 - rho) * attaque - 10.0 * std::max (rho, 1.0);
                ++demandes;
                double marque = 0.0, periode = 0.0;
                if (! e.trouver (ts - D, lambda, marque, periode))
                    continue;
                ++accordees;
                if (! (marque <= lambda) || ! std::isfinite (periode) || periode < 2.0)
                    ++horsLimite;
                // The grain's span, read from the ring while it sounds.
                const double avant = std::min (periode / rho, attaque);
                const double apres = periode / rho;
                const double k = rho == 1.0 ? 8.0 : std::ceil (8.0 * std::max (rho, 1.0));
                for (double age : { -avant, apres })
                {
                    const double instant = ts + age;
                    const double x = marque + age * rho;
                    if (std::floor (x) + k > instant)
                        ++lecturesFutures;
                    if (std::floor (x) - k + 1.0 <= instant - static_cast<double> (e.taille))
                        ++lecturesEcrasees;
                }
            }
    }
};

} // namespace

// Over whole phrases (jumps, vibrato, gaps, breath, a sampled voice) no mark handed to a grain
// would make it read input that has not arrived, or input the ring has already overwritten.
TEST (Marquage, TrouverNeLitJamaisLAvenir)
{
    const double sr = 48000.0;
    const signaux::Timbre timbre { 16, 1.5, 5.5, 35.0, 0.05 };
    std::vector<std::pair<std::string, signaux::Signal>> phrases;
    phrases.emplace_back ("leaps and gaps", signaux::phrase (sr, { { 0.0, 0.05 }, { 57.0, 0.4 }, { 64.0, 0.3 }, { 69.0, 0.2 }, { 0.0, 0.08 },
                                                                    { 60.0, 0.25 }, { 72.0, 0.25 }, { 48.0, 0.3 }, { 0.0, 0.05 }, { 76.0, 0.3 }, { 0.0, 0.1 } }, timbre));
    phrases.emplace_back ("breath between notes", signaux::suite ({ signaux::phrase (sr, { { 62.0, 0.3 } }, timbre), signaux::bruitBlanc (sr, 0.06, 0.02),
                                                                    signaux::phrase (sr, { { 55.0, 0.3 }, { 67.0, 0.2 } }, timbre), signaux::silence (sr, 0.05) }));
    const auto voix = signaux::voixEchantillonnee (sr, { { 60.0, 0.4 }, { 64.0, 0.4 }, { 67.0, 0.4 }, { 0.0, 0.15 }, { 72.0, 0.5 }, { 55.0, 0.6 } });
    ASSERT_TRUE (voix.erreur.empty()) << voix.erreur;
    phrases.emplace_back ("sampled voice", voix.signal);

    for (const auto& [nom, s] : phrases)
    {
        SCOPED_TRACE (nom);
        Ecoute e;
        const int latence = 720;
        e.preparer (sr, latence);
        Causalite c;
        for (size_t i = 0; i < s.x.size(); ++i)
        {
            e.analyser (s.x[i], DO_MAJEUR);
            if (i % 3 == 0)
            {
                c.sonder (e, latence);
                c.sonder (e, latence + 0.03 * sr);
            }
        }
        std::printf ("[ measured ] %s: %lld grain requests, %lld granted\n", nom.c_str(), static_cast<long long> (c.demandes), static_cast<long long> (c.accordees));
        EXPECT_GT (c.accordees, c.demandes / 2);
        EXPECT_EQ (c.horsLimite, 0);
        EXPECT_EQ (c.lecturesFutures, 0);
        EXPECT_EQ (c.lecturesEcrasees, 0);
    }
}

// When the detector's period jumps while the waveform the marks follow does not, the forward step
// retries with the old spacing; the retry needs more input than the first search, and while it
// waits the first result is kept: exactly two correlation searches per mark, however long the wait.
// Here the detector hears a 110 Hz tone lose its odd harmonics (so it reports 220 Hz with full
// clarity), while the band-limited ring the marks are searched in keeps the full tone.
TEST (MarquageCout, UneSeuleRecherchePendantLAttenteDuNouvelEssai)
{
    const double sr = 48000.0;
    const double hz = 110.0;
    const auto entendu = signaux::tonQuiSOuvre (sr, hz, 1.0, 0.3, 1.0, 0.4, 0.04, 0.0);
    const auto suivi = signaux::tonQuiSOuvre (sr, hz, 1.0, 0.3, 1.0, 0.4, 0.04, 1.0);
    Ecoute e;
    e.preparer (sr, 720);
    Journal j;
    bool octaveEntendue = false;
    int64_t recherchesDebut = -1, recherchesFin = -1;
    size_t marquesDebut = 0, marquesFin = 0;
    int64_t attente = 0;
    const double p = sr / hz;
    for (size_t i = 0; i < entendu.x.size() - static_cast<size_t> (0.02 * sr); ++i)
    {
        const size_t avant = j.marques.size();
        e.analyser (entendu.x[i], DO_MAJEUR);
        e.anneauFiltre[static_cast<size_t> ((e.compteur - 1) & e.masque)] = suivi.x[i];
        j.apres (e);
        octaveEntendue = octaveEntendue || (e.detecteur.voise && std::abs (e.detecteur.periode - p / 2.0) < 0.05 * p);
        if (octaveEntendue && e.enSuivi() && j.marques.size() > avant)
        {
            // Counted from one mark to another, so that both searches of each mark are inside.
            if (recherchesDebut < 0)
            {
                recherchesDebut = e.recherches();
                marquesDebut = j.marques.size();
            }
            recherchesFin = e.recherches();
            marquesFin = j.marques.size();
        }
        if (recherchesDebut >= 0 && e.enSuivi() && ! j.marques.empty())
        {
            // Samples at which the search with the detector's period could already run but no mark
            // was placed yet: the wait for the retry.
            const double l = j.marques.back().temps;
            const double pret = static_cast<double> (std::lround (l)) + std::ceil (1.06 * p / 2.0) + static_cast<double> (std::lround (p / 4.0)) + 2.0;
            if (static_cast<double> (e.compteur) > pret + 1.0)
                ++attente;
        }
    }
    ASSERT_GE (recherchesDebut, 0) << "the detector never heard the octave";
    EXPECT_TRUE (e.enSuivi());
    const auto nouvelles = static_cast<int64_t> (marquesFin - marquesDebut);
    EXPECT_GT (nouvelles, 40);
    EXPECT_EQ (recherchesFin - recherchesDebut, 2 * nouvelles);
    for (size_t k = marquesDebut; k < j.marques.size(); ++k)
        EXPECT_NEAR (j.marques[k].temps - j.marques[k - 1].temps, p, 1.0);
    EXPECT_GT (attente, 100 * nouvelles);
    std::printf ("[ measured ] %lld marks placed after a retry, %lld searches, %lld samples spent waiting for the retry\n",
                 static_cast<long long> (nouvelles), static_cast<long long> (recherchesFin - recherchesDebut), static_cast<long long> (attente));
}

// Bad input (NaN, infinities, huge values, denormals) is taken as silence or clamped: every output
// stays finite, the clock keeps running, and after preparation nothing allocates or locks.
TEST (Marquage, EntreesInvalides)
{
    const double sr = 48000.0;
    Ecoute e;
    e.preparer (sr, 720);
    const auto* brut = e.anneauBrut.data();
    const auto* filtre = e.anneauFiltre.data();
    const auto* correlations = e.correlations.data();
    const auto* echantillons = e.echantillons.data();
    const auto* anneau = e.detecteur.anneau.data();
    const auto* affinage = e.detecteur.affinage.data();
    const auto tailleBrut = e.anneauBrut.capacity();

    const auto chant = signaux::phrase (sr, { { 60.0, 0.4 }, { 67.0, 0.3 } }, { 16, 1.5, 5.0, 30.0, 0.05 });
    const float bizarres[] = { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                               -std::numeric_limits<float>::infinity(), 3.0e38f, -1.0e9f, 1.0e-42f };
    int64_t n = 0;
    compteur::Bilan bilan;
    {
        compteur::Surveillance surveillance;
        for (int tour = 0; tour < 3; ++tour)
            for (size_t i = 0; i < chant.x.size(); ++i, ++n)
            {
                float x = chant.x[i];
                if (tour == 1 && i % 97 == 0)
                    x = bizarres[(i / 97) % 6];
                if (tour == 2 && i > chant.x.size() / 2)
                    x = bizarres[i % 6];
                e.analyser (x, DO_MAJEUR);
                ASSERT_EQ (e.compteur, n + 1);
                ASSERT_TRUE (std::isfinite (e.detecteur.periode));
                ASSERT_TRUE (std::isfinite (e.detecteur.clarte));
                ASSERT_TRUE (std::isfinite (e.espacementMarques()));
                ASSERT_TRUE (std::isfinite (e.filtre.s1) && std::isfinite (e.filtre.s2));
                if (e.nbMarques > 0)
                {
                    const auto& m = e.marques[(e.tete + 255) & 255];
                    ASSERT_TRUE (std::isfinite (m.temps) && std::isfinite (m.periode) && std::isfinite (m.note));
                    ASSERT_TRUE (std::isfinite (m.lentEchelle) && std::isfinite (m.rapideEchelle));
                }
                double marque = 0.0, periode = 0.0;
                e.trouver (static_cast<double> (n) - 720.0, std::numeric_limits<double>::infinity(), marque, periode);
                ASSERT_TRUE (std::isfinite (marque) && std::isfinite (periode));
            }
        bilan = surveillance.bilan();
    }
    EXPECT_EQ (bilan.allocations, 0);
    EXPECT_EQ (bilan.liberations, 0);
    EXPECT_EQ (bilan.verrous, 0);
    EXPECT_GT (e.numeroMarque, 100);
    EXPECT_EQ (brut, e.anneauBrut.data());
    EXPECT_EQ (filtre, e.anneauFiltre.data());
    EXPECT_EQ (correlations, e.correlations.data());
    EXPECT_EQ (echantillons, e.echantillons.data());
    EXPECT_EQ (anneau, e.detecteur.anneau.data());
    EXPECT_EQ (affinage, e.detecteur.affinage.data());
    EXPECT_EQ (tailleBrut, e.anneauBrut.capacity());

    // Absurd preparation values are clamped to something usable; an unprepared listener only
    // keeps time.
    Ecoute f;
    f.analyser (0.5f, DO_MAJEUR);
    EXPECT_EQ (f.compteur, 1);
    EXPECT_EQ (f.nbMarques, 0);
    for (double sr2 : { 0.0, -44100.0, std::nan (""), 1e12 })
    {
        f.preparer (sr2, -5);
        EXPECT_TRUE (f.frequence >= 1000.0 && f.frequence <= 768000.0);
        EXPECT_GT (f.taille, 0);
        for (int i = 0; i < 2000; ++i)
            f.analyser (0.1f * static_cast<float> (std::sin (i * 0.05)), DO_MAJEUR);
    }
}

// A sampled human voice: over the held part of each note (after the attack, whose first 250 ms
// can be heard an octave low: the sample's onset is not periodic at the sung period), the detected
// pitch follows the played note within a few cents and the marks come one per sung period.
TEST (Marquage, VoixEchantillonnee)
{
    for (double sr : { 48000.0, 44100.0 })
    {
        SCOPED_TRACE (sr);
        const std::vector<signaux::Note> notes = { { 48.0, 0.8 }, { 52.0, 0.8 }, { 55.0, 0.8 }, { 0.0, 0.2 }, { 60.0, 0.8 }, { 67.0, 0.8 }, { 64.0, 0.8 }, { 57.0, 0.8 } };
        const auto voix = signaux::voixEchantillonnee (sr, notes);
        ASSERT_TRUE (voix.erreur.empty()) << voix.erreur;
        const auto& s = voix.signal;

        Ecoute e;
        e.preparer (sr, static_cast<int> (std::lround (0.015 * sr)));
        Journal j;
        std::vector<std::pair<int64_t, double>> periodes;
        for (float x : s.x)
        {
            const int64_t avant = e.detecteur.compteurBrut;
            e.analyser (x, DO_MAJEUR);
            j.apres (e);
            if (e.detecteur.attente == 0 && e.detecteur.phase == 0 && e.detecteur.compteurBrut != avant && e.detecteur.voise)
                periodes.emplace_back (e.compteur, e.detecteur.periode);
        }

        int nbNotes = 0;
        for (size_t i = 0; i < s.hz.size();)
        {
            if (s.hz[i] == 0.0)
            {
                ++i;
                continue;
            }
            size_t fin = i;
            while (fin < s.hz.size() && s.hz[fin] == s.hz[i])
                ++fin;
            const double hz = s.hz[i];
            SCOPED_TRACE (hz);
            ++nbNotes;
            const auto a = static_cast<int64_t> (i) + static_cast<int64_t> (0.3 * sr);
            const auto b = static_cast<int64_t> (fin) - static_cast<int64_t> (0.05 * sr);
            std::vector<double> cents;
            for (const auto& [t, p] : periodes)
                if (t >= a && t <= b)
                    cents.push_back (signaux::centsEntre (sr / p, hz));
            // An analysis every 2 ms over the 450 ms held part: all of them voiced.
            EXPECT_GE (cents.size(), static_cast<size_t> (0.44 / 0.002));
            std::sort (cents.begin(), cents.end());
            ASSERT_FALSE (cents.empty());
            const double mediane = cents[cents.size() / 2];
            EXPECT_LT (std::abs (mediane), 5.0);
            // The sample's own vibrato stays within about 15 cents.
            EXPECT_GT (cents.front(), -25.0);
            EXPECT_LT (cents.back(), 25.0);

            // Marks of the held part: one per period, none skipped or doubled.
            const double periode = sr / hz;
            int espacements = 0;
            double somme = 0.0;
            for (size_t k = 1; k < j.marques.size(); ++k)
            {
                const auto& m0 = j.marques[k - 1];
                const auto& m1 = j.marques[k];
                if (m0.temps < static_cast<double> (a) || m1.temps > static_cast<double> (b) - 0.03 * sr)
                    continue;
                ASSERT_EQ (m0.segment, m1.segment);
                EXPECT_NEAR ((m1.temps - m0.temps) / periode, 1.0, 0.03) << "at " << m1.temps;
                somme += m1.temps - m0.temps;
                ++espacements;
            }
            EXPECT_GE (espacements, static_cast<int> (0.35 * hz));
            std::printf ("[ measured ] %.0f Hz voice, %.1f Hz note: median %+.2f cents (%+.1f .. %+.1f), mean mark spacing %+.2f cents off\n",
                         sr, hz, mediane, cents.front(), cents.back(), signaux::centsEntre (sr / (somme / espacements), hz));
            i = fin;
        }
        EXPECT_EQ (nbNotes, 7);
    }
}

// A sung leap of a fifth or more while following. Down a fifth the detector's first reading at the
// new period is clear (0.86): the marks, whose correlation stays at 0.5 or above, continue in the
// same segment and their spacing jumps to the new period at once. Up a fifth the first new reading
// is hazier (0.76): the sequence ends and a new segment starts on the new pitch.
TEST (Marquage, SautDeQuinteSuiviOuNouveauSegmentSelonLaClarte)
{
    const double sr = 48000.0;
    struct Cas
    {
        const char* nom;
        double de, vers;
        bool continue_;
    };
    const Cas cas[] = { { "fifth down: continues", 64.0, 57.0, true }, { "fifth up: a new segment", 57.0, 64.0, false } };
    for (const auto& c : cas)
    {
        SCOPED_TRACE (c.nom);
        const auto s = signaux::voixPulseeSautee (sr, c.de, c.vers, 0.9, 0.45);
        Ecoute e;
        e.preparer (sr, 720);
        const auto j = ecouter (e, s);
        const double instant = 0.45 * sr;
        const double apres = sr / signaux::hzDeMidi (c.vers);
        int32_t segmentAvant = -1, segmentApres = -1;
        int ensuite = 0;
        for (size_t k = 1; k < j.marques.size(); ++k)
        {
            const auto& a = j.marques[k - 1];
            const auto& b = j.marques[k];
            if (b.temps < instant - 0.1 * sr || b.temps > instant + 0.3 * sr)
                continue;
            if (b.temps < instant)
                segmentAvant = b.segment;
            else if (a.temps > instant + 0.03 * sr && a.segment == b.segment)
            {
                segmentApres = b.segment;
                ++ensuite;
                EXPECT_NEAR (b.temps - a.temps, apres, 1.0) << "at " << b.temps / sr << " s";
            }
        }
        EXPECT_GT (ensuite, 10);
        if (c.continue_)
            EXPECT_EQ (segmentApres, segmentAvant);
        else
            EXPECT_EQ (segmentApres, segmentAvant + 1);
        EXPECT_EQ (j.retraits, 0);
    }
}
