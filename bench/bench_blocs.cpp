// Evenness of the audio road's cost at small blocks: VirelaneProcessor::processBlock on the 20 s sung
// phrase at 48 kHz in blocks of 64 samples, stereo, each block timed on its own. A block's time is the
// smallest it took over the passes (each pass on a freshly prepared processor does the same work), so
// that a preemption of the process is not taken for a costly block. Reported, in microseconds:
//   bloc_median_us   the median block
//   bloc_p99_us      the 99th percentile
//   bloc_max_us      the costliest block, at phrase time instant_max_s
//   max_sur_median   their ratio (the analysis runs every 2 ms, so most blocks hold one analysis step
//                    and some hold two, or an onset's backward fill of marks)
//   Defaut: the factory defaults; PireCas: four voices at +Octave, -Octave, +Third, -Third with
//   formants +12 / -12, humanize 100 % and 40 ms of delay, the lead muted.

#include "PhraseBanc.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <limits>
#include <memory>
#include <vector>

namespace
{
constexpr int BLOC = 64;

enum class Cas { Defaut, Pire };

void blocs (benchmark::State& etat, Cas cas)
{
    const auto& x = banc::phrase();
    const size_t nbBlocs = x.size() / BLOC;
    std::vector<double> temps (nbBlocs, std::numeric_limits<double>::max());
    juce::AudioBuffer<float> bloc (2, BLOC);
    juce::MidiBuffer midi;

    for (auto _ : etat)
    {
        etat.PauseTiming();
        auto p = std::make_unique<VirelaneProcessor>();
        p->setRateAndBufferSizeDetails (banc::SR, BLOC);
        p->prepareToPlay (banc::SR, BLOC);
        if (cas == Cas::Pire)
            banc::pireCas (*p);
        etat.ResumeTiming();

        for (size_t b = 0; b < nbBlocs; ++b)
        {
            bloc.copyFrom (0, 0, x.data() + b * BLOC, BLOC);
            bloc.copyFrom (1, 0, x.data() + b * BLOC, BLOC);
            const auto debut = std::chrono::steady_clock::now();
            p->processBlock (bloc, midi);
            const auto fin = std::chrono::steady_clock::now();
            temps[b] = std::min (temps[b], std::chrono::duration<double, std::micro> (fin - debut).count());
        }
        benchmark::DoNotOptimize (bloc.getReadPointer (0)[0]);

        etat.PauseTiming();
        p.reset();
        etat.ResumeTiming();
    }

    const auto plusCouteux = std::max_element (temps.begin(), temps.end());
    const double max = *plusCouteux;
    const double instantMax = static_cast<double> ((plusCouteux - temps.begin()) * BLOC) / banc::SR;
    std::vector<double> tries (temps);
    std::sort (tries.begin(), tries.end());
    const double median = tries[tries.size() / 2];
    const double p99 = tries[tries.size() * 99 / 100];
    etat.counters["bloc_median_us"] = median;
    etat.counters["bloc_p99_us"] = p99;
    etat.counters["bloc_max_us"] = max;
    etat.counters["instant_max_s"] = instantMax;
    etat.counters["max_sur_median"] = median > 0.0 ? max / median : 0.0;
}

void BM_Bloc64Defaut (benchmark::State& etat) { blocs (etat, Cas::Defaut); }
void BM_Bloc64PireCas (benchmark::State& etat) { blocs (etat, Cas::Pire); }

BENCHMARK (BM_Bloc64Defaut)->Unit (benchmark::kMillisecond)->Iterations (7);
BENCHMARK (BM_Bloc64PireCas)->Unit (benchmark::kMillisecond)->Iterations (7);
} // namespace

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juce;
    banc::phrase(); // render (or load) the sung phrase before timing
    benchmark::Initialize (&argc, argv);
    if (benchmark::ReportUnrecognizedArguments (argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
