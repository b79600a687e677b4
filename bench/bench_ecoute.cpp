// Cost of the lead-voice listener (filter, rings, pitch detector, pitch marks) per second of audio,
// on a steady sung phrase and on one full of pitch jumps, and of the pitch detector alone.

#include "engine/Ecoute.h"
#include "support/Signaux.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

namespace
{

signaux::Signal phraseTenue (double sr)
{
    // Long notes moving by steps, with vibrato and a little breath noise.
    std::vector<signaux::Note> notes;
    const double melodie[] = { 57, 59, 60, 62, 64, 62, 60, 59 };
    for (double n : melodie)
        notes.push_back ({ n, 1.0, 0.3 });
    return signaux::phrase (sr, notes, { 16, 1.5, 5.5, 30.0, 0.05 });
}

signaux::Signal phraseSautee (double sr)
{
    // A note every 80 ms, leaping by fifths, octaves and more, with a few short gaps.
    std::vector<signaux::Note> notes;
    const double sauts[] = { 57, 69, 60, 72, 64, 52, 67, 55, 71, 59, 0, 62, 74, 50, 65, 0, 48, 67, 79, 58 };
    for (int r = 0; r < 5; ++r)
        for (double n : sauts)
            notes.push_back ({ n, 0.08, 0.3 });
    return signaux::phrase (sr, notes, { 16, 1.5, 5.5, 20.0, 0.03 });
}

template <typename Traiter>
void parSeconde (benchmark::State& state, const signaux::Signal& s, Traiter&& traiter)
{
    // One iteration is one second of audio, taken round the phrase.
    const auto parIteration = static_cast<size_t> (s.frequence);
    size_t i = 0;
    for (auto _ : state)
    {
        for (size_t k = 0; k < parIteration; ++k)
        {
            traiter (s.x[i]);
            if (++i == s.x.size())
                i = 0;
        }
    }
    state.SetItemsProcessed (state.iterations() * static_cast<int64_t> (parIteration));
    state.counters["x_temps_reel"] = benchmark::Counter (static_cast<double> (state.iterations()), benchmark::Counter::kIsRate);
}

void ecoute (benchmark::State& state, bool sauts)
{
    const auto sr = static_cast<double> (state.range (0));
    const auto s = sauts ? phraseSautee (sr) : phraseTenue (sr);
    virelane::Ecoute e;
    e.preparer (sr, static_cast<int> (std::lround (0.015 * sr)));
    parSeconde (state, s, [&e] (float x) { e.analyser (x, 0xAB5); });
    const auto secondes = static_cast<double> (state.iterations());
    state.counters["marques_par_s_audio"] = secondes > 0.0 ? e.numeroMarque / secondes : 0.0;
    state.counters["recherches_par_marque"] = e.numeroMarque > 0 ? static_cast<double> (e.recherches()) / e.numeroMarque : 0.0;
}

void BM_EcoutePhraseTenue (benchmark::State& state) { ecoute (state, false); }
void BM_EcoutePhraseSautee (benchmark::State& state) { ecoute (state, true); }

void BM_DetecteurSeul (benchmark::State& state)
{
    const auto sr = static_cast<double> (state.range (0));
    const auto s = phraseTenue (sr);
    virelane::Detecteur d;
    d.preparer (sr);
    parSeconde (state, s, [&d] (float x) { benchmark::DoNotOptimize (d.pousser (x)); });
}

} // namespace

BENCHMARK (BM_EcoutePhraseTenue)->Arg (44100)->Arg (48000)->Arg (96000)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_EcoutePhraseSautee)->Arg (44100)->Arg (48000)->Arg (96000)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_DetecteurSeul)->Arg (48000)->Arg (96000)->Unit (benchmark::kMillisecond);

BENCHMARK_MAIN();
