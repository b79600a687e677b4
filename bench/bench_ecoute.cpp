// Cost of the lead-voice listener (filter, rings, pitch detector, pitch marks) per second of audio,
// on a steady sung phrase, on one full of pitch jumps and on digital silence, and of the pitch
// detector alone on the steady phrase and on silence.

#include "engine/Ecoute.h"
#include "support/Signaux.h"

#include <benchmark/benchmark.h>

#include <algorithm>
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

enum class Matiere { tenue, sautee, silence };

signaux::Signal matiere (Matiere m, double sr)
{
    switch (m)
    {
        case Matiere::tenue: return phraseTenue (sr);
        case Matiere::sautee: return phraseSautee (sr);
        case Matiere::silence: break;
    }
    return signaux::silence (sr, 2.0);
}

void ecoute (benchmark::State& state, Matiere m)
{
    const auto sr = static_cast<double> (state.range (0));
    const auto s = matiere (m, sr);
    virelane::Ecoute e;
    e.preparer (sr, static_cast<int> (std::lround (0.015 * sr)));
    parSeconde (state, s, [&e] (float x) { e.analyser (x, 0xAB5); });
    const auto secondes = static_cast<double> (state.iterations());
    state.counters["marques_par_s_audio"] = secondes > 0.0 ? e.numeroMarque / secondes : 0.0;
    state.counters["recherches_par_marque"] = e.numeroMarque > 0 ? static_cast<double> (e.recherches()) / e.numeroMarque : 0.0;
}

// The listener as the engine drives it: the filters of a 512-sample run stepped ahead, then the
// run's samples analysed one by one.
void ecouteParBlocs (benchmark::State& state, Matiere m)
{
    const auto sr = static_cast<double> (state.range (0));
    const auto s = matiere (m, sr);
    virelane::Ecoute e;
    e.preparer (sr, static_cast<int> (std::lround (0.015 * sr)));
    const auto parIteration = static_cast<size_t> (sr);
    std::vector<float> bloc (512);
    size_t i = 0;
    for (auto _ : state)
    {
        for (size_t fait = 0; fait < parIteration;)
        {
            const size_t n = std::min<size_t> (512, parIteration - fait);
            for (size_t k = 0; k < n; ++k)
            {
                bloc[k] = s.x[i];
                if (++i == s.x.size())
                    i = 0;
            }
            e.recevoirBloc (bloc.data(), static_cast<int> (n));
            for (int k = 0; k < static_cast<int> (n);)
                k = e.analyserJusqua (static_cast<int> (n), 0xAB5);
            fait += n;
        }
    }
    state.SetItemsProcessed (state.iterations() * static_cast<int64_t> (parIteration));
    state.counters["x_temps_reel"] = benchmark::Counter (static_cast<double> (state.iterations()), benchmark::Counter::kIsRate);
}

void BM_EcoutePhraseTenue (benchmark::State& state) { ecoute (state, Matiere::tenue); }
void BM_EcouteBlocsTenue (benchmark::State& state) { ecouteParBlocs (state, Matiere::tenue); }
void BM_EcouteBlocsSilence (benchmark::State& state) { ecouteParBlocs (state, Matiere::silence); }
void BM_EcoutePhraseSautee (benchmark::State& state) { ecoute (state, Matiere::sautee); }
void BM_EcouteSilence (benchmark::State& state) { ecoute (state, Matiere::silence); }

void detecteur (benchmark::State& state, Matiere m)
{
    const auto sr = static_cast<double> (state.range (0));
    const auto s = matiere (m, sr);
    virelane::Detecteur d;
    d.preparer (sr);
    parSeconde (state, s, [&d] (float x) { benchmark::DoNotOptimize (d.pousser (x)); });
}

void BM_DetecteurSeul (benchmark::State& state) { detecteur (state, Matiere::tenue); }
void BM_DetecteurSilence (benchmark::State& state) { detecteur (state, Matiere::silence); }

} // namespace

BENCHMARK (BM_EcoutePhraseTenue)->Arg (44100)->Arg (48000)->Arg (96000)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_EcoutePhraseSautee)->Arg (44100)->Arg (48000)->Arg (96000)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_EcouteSilence)->Arg (48000)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_EcouteBlocsTenue)->Arg (48000)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_EcouteBlocsSilence)->Arg (48000)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_DetecteurSeul)->Arg (48000)->Arg (96000)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_DetecteurSilence)->Arg (48000)->Unit (benchmark::kMillisecond);

BENCHMARK_MAIN();
