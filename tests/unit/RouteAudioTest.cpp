// The audio block road through a real VirelaneProcessor: the lead's exact delay (processed and
// bypassed), independence from the host's block size, hostile input at the loudest settings, the
// played cell along a host transport, the meters and published values with their freshness, the
// host transport reading, the side chain, and the real-time rules (no allocation, no lock).

#include "processor/VirelaneProcessor.h"
#include "support/CompteurAllocations.h"
#include "support/Parametres.h"
#include "support/Signaux.h"
#include "support/SortieLimitee.h"
#include "support/Transport.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <chrono>
#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <thread>
#include <vector>

namespace
{
using essai::poserBrut;

using Canaux = std::vector<std::vector<float>>;
using signaux::voixChantee;

using TeteFactice = essai::TeteSimulee;

std::unique_ptr<VirelaneProcessor> creer (double sr, int nch, bool sideChain = false)
{
    auto p = std::make_unique<VirelaneProcessor>();
    juce::AudioProcessor::BusesLayout l;
    const auto canaux = nch == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
    l.inputBuses.add (canaux);
    l.inputBuses.add (sideChain ? juce::AudioChannelSet::stereo() : juce::AudioChannelSet::disabled());
    l.outputBuses.add (canaux);
    EXPECT_TRUE (p->setBusesLayout (l));
    p->setRateAndBufferSizeDetails (sr, 1024);
    p->prepareToPlay (sr, 1024);
    return p;
}

enum class Mode
{
    normal,
    contourne
};

// Runs whole signals through the processor in host blocks of the given sizes (cycled). With a play
// head whose `avancer` is set, the transport plays from ppq 0 at 120 bpm, moved on for every block.
Canaux traiter (VirelaneProcessor& p, Canaux signal, const std::vector<int>& blocs, Mode mode = Mode::normal,
                TeteFactice* tete = nullptr, int64_t premierEchantillon = 0)
{
    const int nch = static_cast<int> (signal.size());
    const auto n = static_cast<int64_t> (signal[0].size());
    const int total = std::max (nch, p.getTotalNumInputChannels());
    juce::MidiBuffer midi;
    const double npe = 2.0 / p.getSampleRate();

    size_t indice = 0;
    for (int64_t debut = 0; debut < n;)
    {
        const int c = static_cast<int> (std::min<int64_t> (blocs[indice++ % blocs.size()], n - debut));
        juce::AudioBuffer<float> tampon (total, c);
        tampon.clear();
        for (int j = 0; j < nch; ++j)
            tampon.copyFrom (j, 0, signal[static_cast<size_t> (j)].data() + debut, c);
        if (tete != nullptr)
            tete->jouer (static_cast<double> (premierEchantillon + debut) * npe, 120.0);
        if (mode == Mode::normal)
            p.processBlock (tampon, midi);
        else
            p.processBlockBypassed (tampon, midi);
        for (int j = 0; j < nch; ++j)
            std::memcpy (signal[static_cast<size_t> (j)].data() + debut, tampon.getReadPointer (j),
                         static_cast<size_t> (c) * sizeof (float));
        debut += c;
    }
    return signal;
}

size_t differencesRetard (const std::vector<float>& entree, const std::vector<float>& sortie, size_t retard,
                          size_t depuis = 0)
{
    size_t d = 0;
    for (size_t i = depuis; i < sortie.size(); ++i)
    {
        const float attendu = i < retard ? 0.0f : entree[i - retard];
        if (std::memcmp (&attendu, &sortie[i], sizeof (float)) != 0)
            ++d;
    }
    return d;
}

double maintenant() { return juce::Time::getMillisecondCounterHiRes(); }
} // namespace

// ------------------------------------------------------------------------------------------------
// The lead delayed by exactly the reported latency

struct CasRoute
{
    double sr;
    int canaux;
    int latence;
};

class RouteTransparence : public ::testing::TestWithParam<CasRoute>
{
};

TEST_P (RouteTransparence, MixZeroEtBypassDonnentLeLeadRetardeAuBitPres)
{
    const auto [sr, nch, latence] = GetParam();
    const auto L = static_cast<size_t> (latence);

    Canaux entree;
    for (int j = 0; j < nch; ++j)
        entree.push_back (voixChantee (sr, 1.5, 180.0 + 60.0 * j, 0.5f));

    // Processed, mix 0 and output 0 dB, the voices on.
    {
        auto p = creer (sr, nch);
        EXPECT_EQ (p->getLatencySamples(), latence);
        poserBrut (*p, "mix", 0.0f);
        poserBrut (*p, "sortie", 0.0f);
        const auto s = traiter (*p, entree, { 512, 1000, 37 });
        for (int j = 0; j < nch; ++j)
            EXPECT_EQ (differencesRetard (entree[static_cast<size_t> (j)], s[static_cast<size_t> (j)], L), 0u);
    }

    // Bypassed from the first block, with settings that the bypass must override.
    {
        auto p = creer (sr, nch);
        poserBrut (*p, "leadMuet", 1.0f);
        poserBrut (*p, "v1solo", 1.0f);
        poserBrut (*p, "sortie", -12.0f);
        poserBrut (*p, "lead", -30.0f);
        const auto s = traiter (*p, entree, { 512 }, Mode::contourne);
        for (int j = 0; j < nch; ++j)
            EXPECT_EQ (differencesRetard (entree[static_cast<size_t> (j)], s[static_cast<size_t> (j)], L), 0u);
    }

    // Bypassed after processing at full mix: exact again once the gains have settled.
    {
        auto p = creer (sr, nch);
        poserBrut (*p, "lead", -6.0f);
        const auto avant = traiter (*p, entree, { 512 });
        const auto s = traiter (*p, entree, { 512 }, Mode::contourne);
        const auto repos = static_cast<size_t> (0.5 * sr);
        for (int j = 0; j < nch; ++j)
        {
            // The input that feeds the first bypassed samples is the end of the previous run.
            std::vector<float> suite (entree[static_cast<size_t> (j)]);
            suite.insert (suite.begin(), entree[static_cast<size_t> (j)].end() - static_cast<long> (L),
                          entree[static_cast<size_t> (j)].end());
            std::vector<float> sortie (L, 0.0f);
            sortie.insert (sortie.end(), s[static_cast<size_t> (j)].begin(), s[static_cast<size_t> (j)].end());
            EXPECT_EQ (differencesRetard (suite, sortie, L, repos), 0u);
            EXPECT_GT (differencesRetard (suite, sortie, L, L), 0u); // it did fade from full mix
        }
    }
}

INSTANTIATE_TEST_SUITE_P (Frequences, RouteTransparence,
                          ::testing::Values (CasRoute { 44100.0, 1, 662 }, CasRoute { 44100.0, 2, 662 },
                                             CasRoute { 48000.0, 1, 720 }, CasRoute { 48000.0, 2, 720 },
                                             CasRoute { 96000.0, 1, 1440 }, CasRoute { 96000.0, 2, 1440 }));

// ------------------------------------------------------------------------------------------------
// The host's block size does not change the result

// Every rate class the engine accepts, from its 1 kHz floor up: the low rates are the ones whose
// rings are shortest against the largest chunk.
struct CasBlocs
{
    const char* nom;
    double sr;
};

static void PrintTo (const CasBlocs& c, std::ostream* os) { *os << c.nom; }

class RouteBlocs : public ::testing::TestWithParam<CasBlocs>
{
};

TEST_P (RouteBlocs, TaillesDeBlocIndifferentes)
{
    const double sr = GetParam().sr;
    // One sung line (the analysis hears the channels' mean), low enough to be voiced at 1 kHz too,
    // long enough for every ring to wrap.
    const auto x = voixChantee (sr, 2.5, 110.0, 0.5f);
    const Canaux entree { x, voixChantee (sr, 2.5, 110.0, 0.3f, 0.5) };

    struct Cas
    {
        const char* nom;
        std::vector<int> blocs;
    };
    const Cas cas[] = {
        { "1", { 1 } },
        { "17", { 17 } },
        { "61", { 61 } },
        { "1024", { 1024 } },
        { "1025", { 1025 } },
        { "4096", { 4096 } },
        { "4097", { 4097 } },
        { "varying", { 1, 1023, 2500, 64, 4097, 17, 512, 3000 } },
    };

    for (bool joue : { false, true })
    {
        SCOPED_TRACE (joue ? "playing" : "stopped");
        // Each kind of grain reading: fixed taps (voice 1), half speed (2), any ratio (3) and double
        // speed at the longest delay (4), with the widest humanize drift.
        auto preparerProcesseur = [&] (TeteFactice& tete) {
            auto p = creer (sr, 2);
            poserBrut (*p, "v2formant", -12.0f);
            poserBrut (*p, "v3on", 1.0f);
            poserBrut (*p, "v3formant", 5.0f);
            poserBrut (*p, "v4on", 1.0f);
            poserBrut (*p, "v4formant", 12.0f);
            poserBrut (*p, "v4delai", 40.0f);
            poserBrut (*p, "humanize", 100.0f);
            poserBrut (*p, "mode", joue ? 1.0f : 0.0f);
            if (joue)
                p->setPlayHead (&tete);
            return p;
        };

        TeteFactice teteReference;
        auto reference = preparerProcesseur (teteReference);
        const auto attendu = traiter (*reference, entree, { static_cast<int> (x.size()) }, Mode::normal,
                                      joue ? &teteReference : nullptr);
        // The voices did sing from pitch marks (not only consonant grains).
        EXPECT_GT (reference->moteur.ecoute.numeroMarque, 20);

        for (const auto& c : cas)
        {
            SCOPED_TRACE (c.nom);
            TeteFactice tete;
            auto p = preparerProcesseur (tete);
            const auto s = traiter (*p, entree, c.blocs, Mode::normal, joue ? &tete : nullptr);
            size_t differents = 0;
            for (size_t j = 0; j < 2; ++j)
                differents += differencesRetard (attendu[j], s[j], 0);
            EXPECT_EQ (differents, 0u);
        }
    }
}

INSTANTIATE_TEST_SUITE_P (Frequences, RouteBlocs,
                          ::testing::Values (CasBlocs { "1k", 1000.0 }, CasBlocs { "2k", 2000.0 }, CasBlocs { "4k", 4000.0 },
                                             CasBlocs { "6k", 6000.0 }, CasBlocs { "8k", 8000.0 },
                                             CasBlocs { "22k05", 22050.0 }, CasBlocs { "44k1", 44100.0 },
                                             CasBlocs { "48k", 48000.0 }, CasBlocs { "96k", 96000.0 },
                                             CasBlocs { "192k", 192000.0 }),
                          [] (const auto& info) { return std::string (info.param.nom); });

// ------------------------------------------------------------------------------------------------
// Hostile input at the loudest settings

TEST (RouteLimiteur, RienDeNonFiniNeSortJamais)
{
    const double sr = 48000.0;
    for (int nch : { 1, 2 })
    {
        SCOPED_TRACE (nch);
        auto p = creer (sr, nch);
        for (const char* id : { "lead", "sortie", "mix", "consonnes", "humanize", "vibrato" })
            poserBrut (*p, id, 1.0e9f); // each clamps to its maximum
        for (int v = 0; v < 4; ++v)
        {
            poserBrut (*p, VirelaneProcessor::idVoix (v, "on"), 1.0f);
            poserBrut (*p, VirelaneProcessor::idVoix (v, "niveau"), 1.0e9f);
            poserBrut (*p, VirelaneProcessor::idVoix (v, "detune"), 1.0e9f);
            poserBrut (*p, VirelaneProcessor::idVoix (v, "formant"), v % 2 == 0 ? 1.0e9f : -1.0e9f);
        }
        const auto r = p->reglagesActuels();
        const float gl = static_cast<float> (std::pow (10.0, std::min (6.0f, r.lead) / 20.0))
                         * static_cast<float> (std::pow (10.0, std::min (12.0f, r.sortie) / 20.0));

        Canaux e (static_cast<size_t> (nch), voixChantee (sr, 5.0, 190.0, 0.8f));
        essai::salir (e, { 6000, 4, 0.001f, 0.005f, static_cast<uint32_t> (nch) });

        const auto s = traiter (*p, e, { 512, 4096, 3 });
        const auto bilan = essai::bilanSortie (s, e, static_cast<size_t> (p->getLatencySamples()), gl);
        EXPECT_EQ (bilan.nonFinis, 0u);
        EXPECT_EQ (bilan.depassements, 0u);

        // Meters and published values stay finite too.
        for (auto* pic : { &p->pointeEntree, &p->pointeSortieGauche, &p->pointeSortieDroite, &p->mesurePointe })
            EXPECT_TRUE (std::isfinite (pic->exchange (0.0f)));
        for (auto& v : p->niveauxVoix)
            EXPECT_TRUE (std::isfinite (v.exchange (0.0f)));
        EXPECT_TRUE (std::isfinite (p->mesureSommeNotes.load()));
    }
}

// ------------------------------------------------------------------------------------------------
// The played cell along the transport

TEST (RouteTransport, CaseJoueeQuandOnJoueBoucleSauteEtSArrete)
{
    const double sr = 48000.0;
    auto p = creer (sr, 1);
    TeteFactice tete;
    p->setPlayHead (&tete);
    poserBrut (*p, "dureeCase", 0.0f); // one beat per cell
    poserBrut (*p, "longueur", 0.0f);  // a loop of 4 beats
    p->caseChoisie.store (6);
    juce::MidiBuffer midi;
    const double npe = 2.0 / sr;
    const int L = p->getLatencySamples();

    auto bloc = [&] (int n) {
        juce::AudioBuffer<float> b (1, n);
        b.clear();
        p->processBlock (b, midi);
    };

    struct Etape
    {
        const char* nom;
        bool joue;
        double ppq;    // at the block's first sample
        int n;
        int attendu;   // caseJouee after the block
        bool lecture;  // lectureEnCours after the block
    };
    // Cells last 24000 samples at 120 bpm; the published cell is the one a latency before the block end.
    const Etape etapes[] = {
        { "before the ring holds a sample", true, 0.0, L - 1, -1, true },
        { "first cell", true, (L - 1) * npe, 1000, 0, true },
        { "second beat", true, 25000 * npe, 1024, 1, true },
        { "fourth beat", true, 3.5, 1024, 3, true },
        { "loop wraps", true, 4.0 + 2000 * npe, 1024, 0, true },
        { "jump: still the old cell", true, 2.5, L - 100, 0, true },
        { "jump: then the new one", true, 2.5 + (L - 100) * npe, 1024, 2, true },
        { "stopped: the selected cell", false, 0.0, 2048, 6, false },
    };
    for (const auto& e : etapes)
    {
        SCOPED_TRACE (e.nom);
        if (e.joue)
            tete.jouer (e.ppq, 120.0);
        else
            tete.arreter();
        bloc (e.n);
        EXPECT_EQ (p->caseJouee.load(), e.attendu);
        EXPECT_EQ (p->lectureEnCours.load(), e.lecture);
    }
    p->setPlayHead (nullptr);
}

// ------------------------------------------------------------------------------------------------
// Meters, published values and measurement sums

TEST (RouteMesures, CompteursEtValeursPubliees)
{
    const double sr = 48000.0;
    auto p = creer (sr, 2);
    juce::MidiBuffer midi;

    // The measurement thread drains these sums every 0.3 s; stopped, the test reads them whole
    // however slowly the machine (or a sanitizer build) runs the second of audio below.
    p->filMesures->stopThread (2000);

    const auto gauche = voixChantee (sr, 1.0, 220.0, 0.5f); // A3, 57
    Canaux e { gauche, gauche };
    for (auto& s : e[1])
        s *= 0.5f;
    float picEntree = 0.0f;
    for (float s : gauche)
        picEntree = std::max (picEntree, std::abs (s));

    p->mesureEchantillons.store (0);
    const auto s = traiter (*p, e, { 1000 });

    // The input meter takes the largest sample; a second read in the same block period reads 0.
    EXPECT_FLOAT_EQ (p->pointeEntree.exchange (0.0f), picEntree);
    EXPECT_EQ (p->pointeEntree.exchange (0.0f), 0.0f);
    EXPECT_FLOAT_EQ (p->mesurePointe.exchange (0.0f), picEntree);

    // Output meters: first and last processed channel.
    float picG = 0.0f, picD = 0.0f;
    for (size_t i = 0; i < s[0].size(); ++i)
    {
        picG = std::max (picG, std::abs (s[0][i]));
        picD = std::max (picD, std::abs (s[1][i]));
    }
    EXPECT_FLOAT_EQ (p->pointeSortieGauche.exchange (0.0f), picG);
    EXPECT_FLOAT_EQ (p->pointeSortieDroite.exchange (0.0f), picD);
    EXPECT_NE (picG, picD);

    // The voices sound and sing a third and a fifth above the sung A in C major.
    EXPECT_GT (p->niveauxVoix[0].exchange (0.0f), 0.01f);
    EXPECT_GT (p->niveauxVoix[1].exchange (0.0f), 0.01f);
    EXPECT_EQ (p->niveauxVoix[2].exchange (0.0f), 0.0f);
    EXPECT_NEAR (p->noteChantee.load(), 57.0f, 0.3f);
    EXPECT_EQ (p->notesVoix[0].load(), 60.0f);
    EXPECT_EQ (p->notesVoix[1].load(), 64.0f);
    EXPECT_EQ (p->notesVoix[2].load(), 0.0f);
    EXPECT_FALSE (p->lectureEnCours.load());
    EXPECT_EQ (p->caseJouee.load(), 0); // stopped: the selected cell

    // Measurement sums: every sample counted, the mean sung note over the voiced ones.
    EXPECT_EQ (p->mesureEchantillons.load(), static_cast<int64_t> (gauche.size()));
    const auto voises = p->mesureVoises.load();
    EXPECT_GT (voises, static_cast<int64_t> (gauche.size() / 2));
    EXPECT_NEAR (p->mesureSommeNotes.load() / static_cast<double> (voises), 57.0, 0.3);

    // The engine's last call is stamped on the high-resolution millisecond clock that readers age
    // published values by: inside the span of the block that ran, and by blocks only.
    const auto premier = p->instantMoteur.load();
    std::this_thread::sleep_for (std::chrono::milliseconds (5));
    EXPECT_EQ (p->instantMoteur.load(), premier);
    const auto avant = maintenant();
    traiter (*p, e, { 256 });
    const auto apres = maintenant();
    EXPECT_GE (p->instantMoteur.load(), avant);
    EXPECT_LE (p->instantMoteur.load(), apres);
}

TEST (RouteMesures, SeuilDuSignalEtEntreesNonFinies)
{
    const double sr = 48000.0;
    auto p = creer (sr, 1);
    juce::MidiBuffer midi;

    struct Cas
    {
        float pic;
        bool signal;
    };
    for (const auto& c : { Cas { 0.001f, false }, Cas { 0.0011f, true } })
    {
        SCOPED_TRACE (c.pic);
        p->instantSignal.store (0.0);
        p->pointeEntree.store (0.0f);
        juce::AudioBuffer<float> b (1, 256);
        b.clear();
        b.setSample (0, 100, -c.pic);
        p->processBlock (b, midi);
        EXPECT_EQ (p->instantSignal.load() > 0.0, c.signal);
        EXPECT_EQ (p->pointeEntree.load(), c.pic); // the input meter moves in both cases
    }

    // Non-finite samples carry no level: they never reach a meter.
    p->pointeEntree.store (0.0f);
    juce::AudioBuffer<float> b (1, 256);
    b.clear();
    b.setSample (0, 3, NAN);
    b.setSample (0, 4, INFINITY);
    b.setSample (0, 5, 0.25f);
    p->processBlock (b, midi);
    EXPECT_EQ (p->pointeEntree.load(), 0.25f);
    EXPECT_TRUE (std::isfinite (p->pointeSortieGauche.load()));
}

TEST (RouteMesures, MonoLesDeuxCompteursDeSortieLisentLeCanalZero)
{
    auto p = creer (48000.0, 1);
    const auto x = voixChantee (48000.0, 0.3, 300.0, 0.7f);
    traiter (*p, { x }, { 512 });
    const float g = p->pointeSortieGauche.load();
    EXPECT_GT (g, 0.1f);
    EXPECT_EQ (p->pointeSortieDroite.load(), g);
}

TEST (RouteMesures, BlocVideOuCanauxManquantsNeChangentRien)
{
    auto p = creer (48000.0, 2);
    juce::MidiBuffer midi;
    const double avantInstant = p->instantMoteur.load();

    juce::AudioBuffer<float> vide (2, 0);
    p->processBlock (vide, midi);
    p->processBlockBypassed (vide, midi);

    juce::AudioBuffer<float> unCanal (1, 256);
    unCanal.clear();
    unCanal.setSample (0, 0, 0.9f);
    p->processBlock (unCanal, midi);
    p->processBlockBypassed (unCanal, midi);

    EXPECT_EQ (unCanal.getSample (0, 0), 0.9f);
    EXPECT_EQ (p->pointeEntree.load(), 0.0f);
    EXPECT_EQ (p->mesureEchantillons.load(), 0);
    EXPECT_EQ (p->instantMoteur.load(), avantInstant);
}

TEST (RouteMesures, LeBypassFigeLesCompteursDEntreeEtDeSortie)
{
    auto p = creer (48000.0, 2, true);
    const auto x = voixChantee (48000.0, 0.5, 220.0, 0.5f);
    juce::MidiBuffer midi;

    juce::AudioBuffer<float> b (4, 1024);
    for (int debut = 0; debut + 1024 <= static_cast<int> (x.size()); debut += 1024)
    {
        for (int j = 0; j < 4; ++j)
            b.copyFrom (j, 0, x.data() + debut, 1024);
        p->processBlockBypassed (b, midi);
    }
    EXPECT_EQ (p->pointeEntree.load(), 0.0f);
    EXPECT_EQ (p->pointeSortieGauche.load(), 0.0f);
    EXPECT_EQ (p->instantSignal.load(), 0.0);
    EXPECT_GT (p->pointeSideChain.load(), 0.1f); // the side chain keeps moving
    EXPECT_GT (p->niveauxVoix[0].load(), 0.0f);  // so do the voices
    EXPECT_GT (p->mesureEchantillons.load(), 0);
}

// ------------------------------------------------------------------------------------------------
// Host transport

// Some hosts (and harnesses) call prepareToPlay without announcing the rate first: the transport
// must still advance at the rate the audio runs at, not thousands of times too fast.
TEST (RouteTransport, VitesseJusteQuandLHoteNAnnoncePasSaFrequence)
{
    for (const double sr : { 44100.0, 96000.0 })
    {
        SCOPED_TRACE (sr);
        auto p = std::make_unique<VirelaneProcessor>();
        p->prepareToPlay (sr, 512);
        ASSERT_EQ (p->getSampleRate(), 0.0);
        TeteFactice tete;
        p->setPlayHead (&tete);
        tete.info = {};
        tete.info.setIsPlaying (true);
        tete.info.setBpm (120.0);
        tete.info.setTimeInSamples (static_cast<int64_t> (sr)); // one second in: two beats at 120 bpm
        const auto pos = p->lirePosition();
        EXPECT_TRUE (pos.enLecture);
        EXPECT_NEAR (pos.ppq, 2.0, 1e-9);
        EXPECT_NEAR (pos.noiresParEchantillon * sr, 2.0, 1e-9);
        p->setPlayHead (nullptr);
    }
}

TEST (RouteTransport, LectureDeLaPositionDeLHote)
{
    const double sr = 48000.0;
    auto p = creer (sr, 1);
    TeteFactice tete;

    // Without a play head: stopped, tempo and signature unchanged.
    auto pos = p->lirePosition();
    EXPECT_FALSE (pos.enLecture);
    EXPECT_EQ (p->tempoHote, 120.0f);

    p->setPlayHead (&tete);

    struct CasTempo
    {
        double bpm;
        double attendu;
    };
    for (const auto& c : { CasTempo { 0.0, 120.0 }, CasTempo { -5.0, 120.0 }, CasTempo { 2000.0, 120.0 },
                           CasTempo { NAN, 120.0 }, CasTempo { INFINITY, 120.0 }, CasTempo { 1.0, 120.0 },
                           CasTempo { 1999.9, 1999.9 }, CasTempo { 90.0, 90.0 } })
    {
        SCOPED_TRACE (c.bpm);
        tete.jouer (8.0, c.bpm);
        pos = p->lirePosition();
        EXPECT_EQ (p->tempoHote, static_cast<float> (c.attendu));
        EXPECT_TRUE (pos.enLecture);
        EXPECT_EQ (pos.ppq, 8.0);
        EXPECT_NEAR (pos.noiresParEchantillon, c.attendu / (60.0 * sr), 1e-12);
    }

    // Time signature: 7/8 is taken, 0/4 keeps the last valid one.
    tete.jouer (0.0, 120.0);
    tete.info.setTimeSignature (juce::AudioPlayHead::TimeSignature { 7, 8 });
    p->lirePosition();
    EXPECT_EQ (p->numerateur, 7);
    EXPECT_EQ (p->denominateur, 8);
    tete.info.setTimeSignature (juce::AudioPlayHead::TimeSignature { 0, 4 });
    p->lirePosition();
    EXPECT_EQ (p->numerateur, 7);
    EXPECT_EQ (p->denominateur, 8);
    EXPECT_EQ (p->reglagesActuels().grille.numerateur, 7);

    // A position in samples only.
    tete.info = {};
    tete.info.setIsPlaying (true);
    tete.info.setBpm (90.0);
    tete.info.setTimeInSamples (96000);
    pos = p->lirePosition();
    EXPECT_TRUE (pos.enLecture);
    EXPECT_DOUBLE_EQ (pos.ppq, 96000.0 / sr * 90.0 / 60.0);

    // Recording counts as playing; neither, or a position that is not finite, is stopped.
    tete.info.setIsPlaying (false);
    tete.info.setIsRecording (true);
    EXPECT_TRUE (p->lirePosition().enLecture);
    tete.info.setIsRecording (false);
    pos = p->lirePosition();
    EXPECT_FALSE (pos.enLecture);
    EXPECT_EQ (pos.ppq, 0.0);
    EXPECT_EQ (pos.noiresParEchantillon, 0.0);
    tete.info.setIsPlaying (true);
    tete.info.setPpqPosition (NAN);
    EXPECT_FALSE (p->lirePosition().enLecture);

    // No position at all; no quarter notes and no samples.
    tete.donne = false;
    EXPECT_FALSE (p->lirePosition().enLecture);
    tete.donne = true;
    tete.info = {};
    tete.info.setIsPlaying (true);
    EXPECT_FALSE (p->lirePosition().enLecture);
    p->setPlayHead (nullptr);
}

// ------------------------------------------------------------------------------------------------
// Side chain

TEST (RouteSideChain, CreteDuSideChainSansJamaisLeMelanger)
{
    const double sr = 48000.0;
    auto p = creer (sr, 2, true);
    ASSERT_EQ (p->getTotalNumInputChannels(), 4);
    juce::MidiBuffer midi;
    const auto x = voixChantee (sr, 0.2, 200.0, 0.4f);
    poserBrut (*p, "mix", 0.0f);

    juce::AudioBuffer<float> b (4, static_cast<int> (x.size()));
    b.clear();
    b.copyFrom (0, 0, x.data(), b.getNumSamples());
    b.copyFrom (1, 0, x.data(), b.getNumSamples());
    b.setSample (2, 10, 0.3f);
    b.setSample (3, 20, -0.6f);
    p->processBlock (b, midi);
    EXPECT_TRUE (p->detection.sideChainPresent.load());
    EXPECT_EQ (p->pointeSideChain.exchange (0.0f), 0.6f);
    // Output channels 0 and 1: the lead only, delayed; the side chain never reaches them.
    for (int i = 0; i < b.getNumSamples(); ++i)
    {
        const float attendu = i < p->getLatencySamples() ? 0.0f : x[static_cast<size_t> (i - p->getLatencySamples())];
        ASSERT_EQ (b.getSample (0, i), attendu);
        ASSERT_EQ (b.getSample (1, i), attendu);
    }

    // A side chain peak that is not finite does not reach the meter.
    b.clear();
    b.setSample (2, 5, 0.2f);
    b.setSample (3, 7, INFINITY);
    p->processBlock (b, midi);
    EXPECT_EQ (p->pointeSideChain.load(), 0.0f);

    // Without the side-chain bus: nothing present.
    auto q = creer (sr, 2, false);
    juce::AudioBuffer<float> c (2, 128);
    c.clear();
    q->processBlock (c, midi);
    EXPECT_FALSE (q->detection.sideChainPresent.load());
}

// ------------------------------------------------------------------------------------------------
// Real time: no allocation, no lock

TEST (RouteTempsReel, ProcessBlockNAlloueRienEtNeVerrouilleRien)
{
    const double sr = 48000.0;
    auto p = creer (sr, 2, true);
    TeteFactice tete;
    p->setPlayHead (&tete);
    poserBrut (*p, "mode", 1.0f);
    for (int v = 0; v < 4; ++v)
        poserBrut (*p, VirelaneProcessor::idVoix (v, "on"), 1.0f);
    poserBrut (*p, "v2formant", 6.0f);
    const auto x = voixChantee (sr, 2.0, 200.0, 0.5f);
    juce::MidiBuffer midi;
    p->moteur.ouvrirEcouteSuggestion();

    juce::AudioBuffer<float> b (4, 2500);
    auto blocs = [&] (Mode mode, int premier, int nb) {
        for (int k = 0; k < nb; ++k)
        {
            const int debut = ((premier + k) * 2500) % (static_cast<int> (x.size()) - 2500);
            for (int j = 0; j < 4; ++j)
                b.copyFrom (j, 0, x.data() + debut, 2500);
            tete.jouer ((premier + k) * 2500 * 2.0 / sr, 120.0);
            if (mode == Mode::normal)
                p->processBlock (b, midi);
            else
                p->processBlockBypassed (b, midi);
        }
    };
    blocs (Mode::normal, 0, 1); // first block outside the watch

    compteur::Surveillance surveillance;
    blocs (Mode::normal, 1, 30);
    blocs (Mode::contourne, 31, 10);
    blocs (Mode::normal, 41, 10);
    const auto bilan = surveillance.bilan();
    EXPECT_EQ (bilan.allocations, 0);
    EXPECT_EQ (bilan.liberations, 0);
    EXPECT_EQ (bilan.verrous, 0);
    p->setPlayHead (nullptr);
}
