// The side-chain music queue: ring sizing per sample rate, the sizes of takes, the transport marks
// the writer decides on, the drop rules (whole blocks, counted), the channel mix with hostile
// samples, the real-time rules of the writer, and a producer and a consumer thread at once.

#include "assistants/Detection.h"
#include "assistants/FileMusique.h"
#include "processor/VirelaneProcessor.h"
#include "support/CompteurAllocations.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <string>
#include <thread>
#include <vector>

namespace
{
using virelane::FileMusique;
using virelane::Position;

constexpr double NOIRES_120_48K = 120.0 / (60.0 * 48000.0);

Position joue (double ppq, double noires = NOIRES_120_48K) { return { true, ppq, noires }; }
Position arret() { return {}; }

// A queue sized for 48 kHz and listening.
struct FilePrete
{
    FilePrete (double sr = 48000.0)
    {
        file.dimensionner (sr);
        file.actif.store (true);
        marques.reserve (FileMusique::NB_REPERES);
        prise.resize (FileMusique::TAILLE_PRISE);
    }

    // One mono block of `n` samples holding `valeur`.
    void bloc (int n, const Position& p, float valeur = 0.25f)
    {
        std::vector<float> x (static_cast<size_t> (std::max (n, 0)), valeur);
        const float* canaux[1] = { x.data() };
        file.pousser (canaux, 1, n, p);
    }

    int prendre (int maximum = FileMusique::TAILLE_PRISE) { return file.prendre (prise.data(), maximum, marques); }

    // Takes everything pending and returns every mark seen.
    std::vector<FileMusique::Repere> toutesLesMarques()
    {
        std::vector<FileMusique::Repere> toutes;
        while (prendre() > 0)
            toutes.insert (toutes.end(), marques.begin(), marques.end());
        return toutes;
    }

    FileMusique file;
    std::vector<FileMusique::Repere> marques;
    std::vector<float> prise;
};

TEST (FileMusiqueTaille, CinqSecondesEnPuissanceDeDeux)
{
    const struct { double sr; int64_t longueur; } cas[] = {
        { -1.0, 65536 },   { 0.0, 65536 },     { 8000.0, 65536 },    { 13107.0, 65536 },
        { 13108.0, 131072 }, { 44100.0, 262144 }, { 48000.0, 262144 }, { 88200.0, 524288 },
        { 96000.0, 524288 }, { 176400.0, 1048576 }, { 192000.0, 1048576 },
    };
    for (const auto& c : cas)
    {
        FileMusique f;
        EXPECT_FALSE (f.dimensionnee());
        f.dimensionner (c.sr);
        EXPECT_EQ (f.longueur(), c.longueur) << c.sr << " Hz";
    }
}

TEST (FileMusiqueTaille, LaPreparationGardeLaFileAuMemeTaux)
{
    VirelaneProcessor p;
    auto& d = p.detection;
    d.preparer (48000.0);
    ASSERT_EQ (d.file.longueur(), 262144);
    d.file.actif.store (true);
    d.file.reinitialiser.store (false);
    d.preparer (48000.4); // within half a hertz: nothing changes
    EXPECT_TRUE (d.file.actif.load());
    EXPECT_FALSE (d.file.reinitialiser.load());
    EXPECT_EQ (d.frequencePreparee(), 48000.0);

    d.preparer (96000.0);
    EXPECT_FALSE (d.file.actif.load());
    EXPECT_TRUE (d.file.reinitialiser.load());
    EXPECT_EQ (d.file.longueur(), 524288);
    EXPECT_EQ (d.frequencePreparee(), 96000.0);

    d.preparer (0.0); // sized all the same, but the rate stays unusable
    EXPECT_EQ (d.file.longueur(), 65536);
    EXPECT_EQ (d.frequencePreparee(), 0.0);
}

TEST (FileMusiquePrise, TaillesDesPrises)
{
    const struct { const char* nom; int enAttente; int maximum; std::vector<int> prises; } cas[] = {
        { "vide", 0, 16384, { 0 } },
        { "40000_en_trois", 40000, 16384, { 16384, 16384, 7232, 0 } },
        { "maximum_respecte", 2500, 1000, { 1000, 1000, 500, 0 } },
        { "maximum_au_dela_de_16384", 20000, 50000, { 16384, 3616, 0 } },
        { "maximum_nul", 100, 0, { 0, 0 } },
        { "maximum_negatif", 100, -5, { 0 } },
    };
    for (const auto& c : cas)
    {
        FilePrete f;
        if (c.enAttente > 0)
            f.bloc (c.enAttente, joue (0.0));
        for (size_t i = 0; i < c.prises.size(); ++i)
        {
            EXPECT_EQ (f.prendre (c.maximum), c.prises[i]) << c.nom << " take " << i;
            if (c.prises[i] == 0)
            {
                EXPECT_TRUE (f.marques.empty()) << c.nom;
            }
        }
    }
}

TEST (FileMusiquePrise, ContenuIntactAutourDuBoutDeLAnneau)
{
    FilePrete f (8000.0); // 65536 samples
    float valeur = 0.0f;
    std::vector<float> lu;
    for (int bloc = 0; bloc < 40; ++bloc) // 40 x 4000 samples: the ring wraps twice
    {
        std::vector<float> x (4000);
        for (auto& v : x)
            v = valeur++;
        const float* canaux[1] = { x.data() };
        f.file.pousser (canaux, 1, 4000, joue (bloc * 4000.0 * NOIRES_120_48K));
        const int n = f.prendre (3000 + 137 * (bloc % 5));
        lu.insert (lu.end(), f.prise.begin(), f.prise.begin() + n);
    }
    while (const int n = f.prendre())
        lu.insert (lu.end(), f.prise.begin(), f.prise.begin() + n);
    ASSERT_EQ (lu.size(), 160000u);
    for (size_t i = 0; i < lu.size(); ++i)
        ASSERT_EQ (lu[i], static_cast<float> (i)) << i;
    EXPECT_EQ (f.file.blocsPerdus(), 0u);
}

// One step of a transport script: a block of n samples (n <= 0: an empty block), or a reset
// request, or the listening switched off for one block.
struct Pas
{
    int n;
    Position position;
    bool inactif = false;
    bool reinitialiser = false;
};

struct CasMarques
{
    const char* nom;
    std::vector<Pas> pas;
    std::vector<int64_t> marques; // running index of every mark
};

const double q = 512 * NOIRES_120_48K; // quarter notes per 512-sample block

const CasMarques CAS_MARQUES[] = {
    { "lecture_reguliere", { { 512, joue (0) }, { 512, joue (q) }, { 512, joue (2 * q) }, { 512, joue (3 * q) } }, { 0 } },
    { "derive_sous_le_seuil", { { 512, joue (0) }, { 512, joue (q + 0.0019) }, { 512, joue (2 * q - 0.0019) } }, { 0 } },
    { "derive_au_dela_du_seuil", { { 512, joue (0) }, { 512, joue (q + 0.0021) }, { 512, joue (2 * q + 0.0021) } }, { 0, 512 } },
    { "saut_de_boucle", { { 512, joue (15.9) }, { 512, joue (15.9 + q) }, { 512, joue (0) }, { 512, joue (q) } }, { 0, 1024 } },
    { "changement_de_tempo",
      { { 512, joue (0) }, { 512, joue (q) }, { 512, joue (2 * q, NOIRES_120_48K * 1.01) }, { 512, joue (2 * q + 1.01 * q, NOIRES_120_48K * 1.01) } },
      { 0, 1024 } },
    { "tempo_presque_egal", { { 512, joue (0) }, { 512, joue (q, NOIRES_120_48K * (1 + 5e-7)) } }, { 0 } },
    { "arret_puis_reprise",
      { { 512, joue (0) }, { 512, arret() }, { 512, arret() }, { 512, arret() }, { 512, joue (8) }, { 512, joue (8 + q) } },
      { 0, 512, 2048 } },
    { "bloc_vide", { { 512, joue (0) }, { 0, joue (q) }, { 512, joue (q) } }, { 0, 512 } },
    { "arret_puis_bloc_vide", { { 512, arret() }, { 512, arret() }, { 0, arret() }, { 512, arret() } }, { 0, 1024 } },
    { "bloc_inactif", { { 512, joue (0) }, { 512, joue (q), true }, { 512, joue (2 * q) } }, { 0, 512 } },
    { "reinitialisation", { { 512, joue (0) }, { 512, joue (q), false, true } }, { 0, 512 } },
};

class FileMusiqueMarques : public ::testing::TestWithParam<CasMarques> {};

TEST_P (FileMusiqueMarques, UneMarqueQuandLeTransportSurprend)
{
    const auto& c = GetParam();
    FilePrete f;
    for (const auto& pas : c.pas)
    {
        f.file.actif.store (! pas.inactif);
        if (pas.reinitialiser)
            f.file.reinitialiser.store (true);
        f.bloc (pas.n, pas.position);
    }
    const auto marques = f.toutesLesMarques();
    std::vector<int64_t> indices;
    for (const auto& m : marques)
        indices.push_back (m.echantillon);
    EXPECT_EQ (indices, c.marques);
    EXPECT_EQ (f.file.blocsPerdus(), 0u);
    for (const auto& m : marques)
    {
        if (! m.enLecture)
        {
            EXPECT_EQ (m.noiresParEchantillon, 0.0);
        }
    }
}

INSTANTIATE_TEST_SUITE_P (Scripts, FileMusiqueMarques, ::testing::ValuesIn (CAS_MARQUES),
                          [] (const auto& cas) { return std::string (cas.param.nom); });

TEST (FileMusiqueMarques, ChampsDesMarques)
{
    FilePrete f;
    f.bloc (512, joue (4.0));
    f.bloc (512, arret());
    const auto marques = f.toutesLesMarques();
    ASSERT_EQ (marques.size(), 2u);
    EXPECT_EQ (marques[0].echantillon, 0);
    EXPECT_EQ (marques[0].ppq, 4.0);
    EXPECT_EQ (marques[0].noiresParEchantillon, NOIRES_120_48K);
    EXPECT_TRUE (marques[0].enLecture);
    EXPECT_EQ (marques[1].echantillon, 512);
    EXPECT_FALSE (marques[1].enLecture);
    EXPECT_EQ (marques[1].noiresParEchantillon, 0.0);
}

TEST (FileMusiqueMarques, UneMarqueSurLePremierEchantillonApresLaPriseAttend)
{
    FilePrete f;
    f.bloc (1000, joue (0));
    f.bloc (1000, joue (7)); // a jump: mark at 1000
    ASSERT_EQ (f.prendre (1000), 1000);
    ASSERT_EQ (f.marques.size(), 1u);
    EXPECT_EQ (f.marques[0].echantillon, 0);
    ASSERT_EQ (f.prendre (1), 1);
    ASSERT_EQ (f.marques.size(), 1u);
    EXPECT_EQ (f.marques[0].echantillon, 1000);
    EXPECT_EQ (f.file.debutPrise(), 1000);
}

TEST (FileMusiqueAbandon, UnBlocQuiNeTientPasEstPerduEntierEtCompte)
{
    FilePrete f (8000.0); // 65536 samples
    f.bloc (60000, joue (0), 1.0f);
    f.bloc (6000, joue (60000 * NOIRES_120_48K), 2.0f); // 5536 free: dropped whole
    EXPECT_EQ (f.file.ecrits(), 60000u);
    EXPECT_EQ (f.file.blocsPerdus(), 1u);
    ASSERT_EQ (f.prendre(), 16384);
    f.bloc (6000, joue (66000 * NOIRES_120_48K), 3.0f); // fits now, and starts with a mark
    EXPECT_EQ (f.file.ecrits(), 66000u);
    EXPECT_EQ (f.file.blocsPerdus(), 1u);

    std::vector<float> tout (f.prise.begin(), f.prise.begin() + 16384);
    std::vector<FileMusique::Repere> marques;
    while (const int n = f.prendre())
    {
        tout.insert (tout.end(), f.prise.begin(), f.prise.begin() + n);
        marques.insert (marques.end(), f.marques.begin(), f.marques.end());
    }
    ASSERT_EQ (tout.size(), 66000u);
    EXPECT_EQ (tout[59999], 1.0f);
    EXPECT_EQ (tout[60000], 3.0f); // nothing of the dropped block
    ASSERT_EQ (marques.size(), 1u);
    EXPECT_EQ (marques[0].echantillon, 60000);
    EXPECT_EQ (marques[0].ppq, 66000 * NOIRES_120_48K);
}

TEST (FileMusiqueAbandon, AnneauDeMarquesPlein)
{
    FilePrete f (8000.0);
    for (int i = 0; i < FileMusique::NB_REPERES; ++i) // every block jumps: 4096 marks pending
        f.bloc (1, joue (i % 2 == 0 ? 0.0 : 5.0));
    ASSERT_EQ (f.file.reperesEcrits(), 4096u);
    EXPECT_EQ (f.file.blocsPerdus(), 0u);

    f.bloc (1, joue (0.0)); // would need a mark: dropped
    EXPECT_EQ (f.file.ecrits(), 4096u);
    EXPECT_EQ (f.file.blocsPerdus(), 1u);
    f.bloc (1, joue (0.0)); // still needs one, since the drop asks for a fresh mark
    EXPECT_EQ (f.file.blocsPerdus(), 2u);

    f.file.reinitialiser.store (false);
    FilePrete g (8000.0);
    for (int i = 0; i < FileMusique::NB_REPERES; ++i)
        g.bloc (1, joue (i % 2 == 0 ? 0.0 : 5.0));
    g.bloc (1, joue (5.0 + NOIRES_120_48K)); // continues the last mark: written without one
    EXPECT_EQ (g.file.ecrits(), 4097u);
    EXPECT_EQ (g.file.blocsPerdus(), 0u);

    ASSERT_EQ (f.prendre(), 4096); // the reader frees the mark ring
    EXPECT_EQ (f.marques.size(), 4096u);
    f.bloc (1, joue (0.0));
    EXPECT_EQ (f.file.ecrits(), 4097u);
    ASSERT_EQ (f.prendre(), 1);
    ASSERT_EQ (f.marques.size(), 1u);
    EXPECT_EQ (f.marques[0].echantillon, 4096);
}

TEST (FileMusiqueAbandon, InactiveOuNonDimensionneeNeGardeRien)
{
    FileMusique neuve;
    neuve.actif.store (true);
    const float x[4] = { 1, 1, 1, 1 };
    const float* canaux[1] = { x };
    neuve.pousser (canaux, 1, 4, joue (0)); // no ring yet
    EXPECT_EQ (neuve.ecrits(), 0u);
    std::vector<float> prise (FileMusique::TAILLE_PRISE);
    std::vector<FileMusique::Repere> marques;
    EXPECT_EQ (neuve.prendre (prise.data(), FileMusique::TAILLE_PRISE, marques), 0);

    FilePrete f;
    f.file.actif.store (false);
    f.bloc (512, joue (0));
    EXPECT_EQ (f.file.ecrits(), 0u);
    EXPECT_EQ (f.file.blocsPerdus(), 0u); // inactive is no overflow
}

TEST (FileMusiqueMelange, CanauxEtEchantillonsHostiles)
{
    constexpr float inf = std::numeric_limits<float>::infinity();
    constexpr float nan = std::numeric_limits<float>::quiet_NaN();
    constexpr float grand = 3.0e38f;
    const struct { const char* nom; int canaux; float a, b, c; float attendu; } cas[] = {
        { "mono", 1, 0.3f, 9.0f, 9.0f, 0.3f },
        { "stereo", 2, 0.3f, -0.1f, 9.0f, 0.1f },
        { "trois_canaux", 3, 0.3f, -0.1f, 9.0f, 0.1f },
        { "sans_side_chain", 0, 0.3f, -0.1f, 9.0f, 0.0f },
        { "nan_mono", 1, nan, 0.0f, 0.0f, 0.0f },
        { "infini_mono", 1, -inf, 0.0f, 0.0f, 0.0f },
        { "nan_a_gauche", 2, nan, 0.5f, 0.0f, 0.25f },
        { "infinis_opposes", 2, inf, -inf, 0.0f, 0.0f },
        { "deux_canaux_enormes", 2, grand, grand, 0.0f, grand },
    };
    for (const auto& c : cas)
    {
        FilePrete f;
        std::vector<float> a (64, c.a), b (64, c.b), d (64, c.c);
        const float* canaux[3] = { a.data(), b.data(), d.data() };
        f.file.pousser (canaux, c.canaux, 64, joue (0));
        ASSERT_EQ (f.prendre(), 64) << c.nom;
        EXPECT_EQ (f.marques.size(), 1u) << c.nom; // silence still counts, with its mark
        for (int i = 0; i < 64; ++i)
            ASSERT_FLOAT_EQ (f.prise[static_cast<size_t> (i)], c.attendu) << c.nom << " sample " << i;
    }
}

TEST (FileMusiqueTempsReel, NiAllocationNiVerrou)
{
    FilePrete f;
    f.prendre(); // the marks vector gets its room once
    std::vector<float> a (512, 0.1f), b (512, 0.2f);
    const float* canaux[2] = { a.data(), b.data() };
    compteur::Surveillance surveillance;
    for (int i = 0; i < 200; ++i)
    {
        f.file.pousser (canaux, 2, 512, joue (i % 50 == 0 ? 0.0 : i * q)); // with marks now and then
        if (i % 7 == 0)
            f.prendre();
    }
    f.file.pousser (canaux, 2, 300000, joue (0)); // dropped
    const auto bilan = surveillance.bilan();
    EXPECT_EQ (bilan.allocations, 0);
    EXPECT_EQ (bilan.verrous, 0);
}

// The audio road pushes the mean of the side chain's two channels while the detection listens, and
// silence when the plug-in has no side chain.
TEST (FileMusiqueRoute, LeProcesseurPousseLeSideChain)
{
    const double sr = 48000.0;
    for (const bool sideChain : { true, false })
    {
        VirelaneProcessor p;
        juce::AudioProcessor::BusesLayout l;
        l.inputBuses.add (juce::AudioChannelSet::stereo());
        l.inputBuses.add (sideChain ? juce::AudioChannelSet::stereo() : juce::AudioChannelSet::disabled());
        l.outputBuses.add (juce::AudioChannelSet::stereo());
        ASSERT_TRUE (p.setBusesLayout (l));
        p.setRateAndBufferSizeDetails (sr, 256);
        p.prepareToPlay (sr, 256);
        p.detection.file.actif.store (true);

        juce::AudioBuffer<float> b (p.getTotalNumInputChannels(), 256);
        b.clear();
        if (sideChain)
            for (int i = 0; i < 256; ++i)
            {
                b.setSample (2, i, 0.5f);
                b.setSample (3, i, i == 7 ? NAN : -0.25f);
            }
        juce::MidiBuffer midi;
        p.processBlock (b, midi);

        std::vector<float> prise (FileMusique::TAILLE_PRISE);
        std::vector<FileMusique::Repere> marques;
        ASSERT_EQ (p.detection.file.prendre (prise.data(), FileMusique::TAILLE_PRISE, marques), 256) << sideChain;
        ASSERT_EQ (marques.size(), 1u);
        EXPECT_FALSE (marques[0].enLecture); // no host transport
        for (int i = 0; i < 256; ++i)
            ASSERT_EQ (prise[static_cast<size_t> (i)], ! sideChain ? 0.0f : i == 7 ? 0.25f : 0.125f) << i;
        p.releaseResources();
    }
}

// A producer and a consumer thread at once (also the case run under the thread sanitizer): every
// sample arrives once and in order, every gap left by a dropped block is announced by a mark, and
// every mark names the position the writer gave for its block.
TEST (FileMusiqueFils, ProducteurEtConsommateur)
{
    FileMusique file;
    file.dimensionner (8000.0); // a small ring, so that the writer often finds it full
    file.actif.store (true);
    constexpr int BLOCS = 6000;
    constexpr int N = 97;
    std::atomic<bool> termine { false };

    std::thread producteur ([&file, &termine] {
        std::vector<float> x (N);
        const float* canaux[1] = { x.data() };
        for (int b = 0; b < BLOCS; ++b)
        {
            // Every sample holds its block number, and so does the position (one quarter note per
            // block), except that every 10th block jumps half a quarter, which forces a mark.
            for (auto& v : x)
                v = static_cast<float> (b);
            const Position p { true, b % 10 == 0 ? b + 0.5 : static_cast<double> (b), 1.0 / N };
            file.pousser (canaux, 1, N, p);
            if (b % 64 == 0)
                std::this_thread::yield();
        }
        termine.store (true);
    });

    std::vector<float> prise (FileMusique::TAILLE_PRISE);
    std::vector<FileMusique::Repere> marques;
    int64_t recus = 0, incoherences = 0, nbMarques = 0;
    float precedent = -1.0f;
    for (;;)
    {
        const bool dernierTour = termine.load();
        const int n = file.prendre (prise.data(), 1000 + static_cast<int> (recus % 3000), marques);
        for (const auto& m : marques)
        {
            const auto i = static_cast<size_t> (m.echantillon - file.debutPrise());
            const float bloc = prise[i];
            const double attendu = static_cast<int> (bloc) % 10 == 0 ? bloc + 0.5 : bloc;
            if (std::abs (m.ppq - attendu) > 1e-9 || (i > 0 && prise[i - 1] == bloc))
                ++incoherences;
        }
        nbMarques += static_cast<int64_t> (marques.size());
        for (int i = 0; i < n; ++i)
        {
            const float v = prise[static_cast<size_t> (i)];
            if (v < precedent)
                ++incoherences;
            const bool marque = std::any_of (marques.begin(), marques.end(), [&] (const auto& m) {
                return m.echantillon == file.debutPrise() + i;
            });
            if (v != precedent && v != precedent + 1.0f && ! marque) // a gap nobody announced
                ++incoherences;
            if (recus + i == 0 && ! marque)
                ++incoherences;
            precedent = v;
        }
        recus += n;
        if (n == 0)
        {
            if (dernierTour)
                break;
            std::this_thread::yield();
        }
    }
    producteur.join();

    EXPECT_EQ (incoherences, 0);
    EXPECT_EQ (static_cast<uint64_t> (recus), file.ecrits());
    EXPECT_EQ (file.ecrits() + file.blocsPerdus() * N, static_cast<uint64_t> (BLOCS) * N);
    EXPECT_GT (nbMarques, 0);
    EXPECT_GT (recus, 0);
}
} // namespace
