// Cost of the voice assistants' analyses, both run once per use off the audio thread:
//   BM_TonaliteDeLaVoix:   Auto's key finding on a full 6 s listening buffer (the pitch detector over
//                          every sample, then the histogram key finder), sampled voice and synthetic
//                          voice, 44.1 and 48 kHz
//   BM_Suggerer:           the chord search over 256 sung cells (Song: one plain search) and over a
//                          loop of 256 cells (eight cyclic searches, one per start candidate), in a
//                          major key (7 candidates) and a minor key (8)
// Reported per call; the key finding also as a real-time factor.

#include "assistants/Auto.h"
#include "assistants/Suggestion.h"
#include "engine/Theorie.h"
#include "support/Signaux.h"
#include "support/SignauxVoix.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <random>
#include <vector>

namespace
{
// Six seconds of a melody in D minor at `sr`, sampled or synthetic, as Auto's buffer holds it.
juce::AudioBuffer<float> voix (double sr, bool echantillonnee)
{
    const int ecarts[] = { 3, 0, 7, 0, 8, 7, 5, 11, 12, 2, 3, 7, 0, 5, 3, 2, 11, 12 };
    std::vector<essai::NoteChantee> notes;
    for (int tour = 0; tour < 2; ++tour)
        for (int e : ecarts)
            notes.push_back ({ 50.0 + e, 0.36, 0.0 });
    std::vector<float> x;
    if (echantillonnee)
    {
        std::vector<signaux::Note> sequence;
        for (const auto& n : notes)
            sequence.push_back ({ n.note, n.secondes, 0.3 });
        auto rendu = signaux::voixEchantillonnee (sr, sequence);
        if (! rendu.erreur.empty())
            std::fprintf (stderr, "sampled voice unavailable: %s\n", rendu.erreur.c_str());
        x = rendu.signal.x;
    }
    else
        x = essai::melodieChantee (notes, sr);
    const int n = static_cast<int> (std::ceil (6.0 * sr));
    x.resize (static_cast<size_t> (n), 0.0f);
    juce::AudioBuffer<float> b (1, n);
    b.copyFrom (0, 0, x.data(), n);
    return b;
}

void BM_TonaliteDeLaVoix (benchmark::State& etat)
{
    const double sr = static_cast<double> (etat.range (0));
    const auto b = voix (sr, etat.range (1) != 0);
    for (auto _ : etat)
    {
        auto r = brevane::autoreglage::tonaliteDeLaVoix (b, sr);
        benchmark::DoNotOptimize (r);
    }
    etat.counters["temps_reel"] =
        benchmark::Counter (6.0 * static_cast<double> (etat.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK (BM_TonaliteDeLaVoix)
    ->ArgNames ({ "sr", "echantillonnee" })
    ->Args ({ 44100, 1 })
    ->Args ({ 48000, 1 })
    ->Args ({ 48000, 0 })
    ->Unit (benchmark::kMillisecond);

// 256 cells, each with a few sung pitch classes of a key and some stray ones.
std::vector<virelane::CaseChantee> cellules (int tonique, int gamme)
{
    std::mt19937 gen (42);
    std::uniform_real_distribution<double> poids (0.0, 0.4);
    const uint16_t masque = virelane::masqueGamme (tonique, gamme);
    std::vector<virelane::CaseChantee> c (256);
    for (auto& cellule : c)
    {
        for (int p = 0; p < 12; ++p)
            cellule.chroma[p] = (masque & (1u << p)) ? poids (gen) : 0.1 * poids (gen);
        cellule.secondes = 2.0;
    }
    return c;
}

void BM_Suggerer (benchmark::State& etat)
{
    const bool boucle = etat.range (0) != 0;
    const int gamme = static_cast<int> (etat.range (1));
    const auto c = cellules (9, gamme);
    for (auto _ : etat)
    {
        auto p = virelane::suggerer (c, 9, gamme, boucle);
        benchmark::DoNotOptimize (p);
    }
}
BENCHMARK (BM_Suggerer)
    ->ArgNames ({ "boucle", "gamme" })
    ->Args ({ 0, 1 })
    ->Args ({ 1, 1 })
    ->Args ({ 0, 2 })
    ->Args ({ 1, 2 })
    ->Unit (benchmark::kMicrosecond);
} // namespace

BENCHMARK_MAIN();
