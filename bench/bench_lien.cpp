// Cost of the link thread's work off the audio thread: the parameter list it builds and compares
// every 0.25 s while connected, the frame of a message, and the reading side's guard and parse of
// one "regler" payload. None of this runs on the audio thread; the figures say how much of a core
// the link takes (a few microseconds per pass is the target).

#include "compat/JuceCompat.h"
#include "link/Membre.h"
#include "processor/VirelaneProcessor.h"

#include <benchmark/benchmark.h>

#include <string>

namespace
{
void BM_ListeParametres (benchmark::State& etat)
{
    juce::ScopedJuceInitialiser_GUI juce;
    VirelaneProcessor p;
    for (auto _ : etat)
    {
        const auto texte = tessaline::compat::texteJson (p.membre.fournirParametres());
        benchmark::DoNotOptimize (texte.length());
    }
}
BENCHMARK (BM_ListeParametres)->Unit (benchmark::kMicrosecond);

void BM_TrameMesures (benchmark::State& etat)
{
    for (auto _ : etat)
    {
        const auto bloc = brevane::reseau::trame (brevane::reseau::messageMesures (0.5f, 57.0 * 14400, 14400, 14000));
        benchmark::DoNotOptimize (bloc.getSize());
    }
}
BENCHMARK (BM_TrameMesures)->Unit (benchmark::kMicrosecond);

void BM_LireRegler (benchmark::State& etat)
{
    const std::string charge = R"({"type": "regler", "parametre": "mix", "valeur": 0.5})";
    for (auto _ : etat)
    {
        const auto message = brevane::reseau::lireMessage (charge.data(), charge.size());
        benchmark::DoNotOptimize (message.isObject());
    }
}
BENCHMARK (BM_LireRegler)->Unit (benchmark::kMicrosecond);
} // namespace

BENCHMARK_MAIN();
