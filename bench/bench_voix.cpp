// Speed of the whole audio road with the harmony voices: VirelaneProcessor::processBlock on a 20 s
// sung phrase (the sampled "Voice Oohs" with breaths between the lines) at 48 kHz in blocks of 512,
// stereo, reported as a real-time factor (seconds of audio per second of processing, one core).
//   Defaut:     the factory defaults (two voices, +Third and +Fifth, humanize 20 %)
//   UneVoix:    voice 1 alone at +Third
//   Octaves:    four voices at +Octave with Formant +12 (the costliest grains)
//   PireCas:    four voices at +Octave, -Octave, +Third, -Third with formants +12 / -12, humanize
//               100 % and 40 ms of delay each, the lead muted
//   Mix0:       the factory defaults at Mix 0 (the voices still run for the meters)
//   Silence:    the factory defaults on digital silence
//   Analyse:    no voice switched on: the analysis and the frame alone
// Targets: default >= 50x real time, worst case >= 20x.

#include "PhraseBanc.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace
{
using banc::phrase;
using banc::pireCas;
using banc::regler;
using banc::SR;
constexpr int BLOC = 512;

enum class Cas { Defaut, UneVoix, Octaves, Pire, Mix0, Silence, Analyse };

void traiterPhrase (benchmark::State& etat, Cas cas)
{
    static const std::vector<float> silence (phrase().size(), 0.0f);
    const auto& x = cas == Cas::Silence ? silence : phrase();
    VirelaneProcessor p;
    p.prepareToPlay (SR, BLOC);
    switch (cas)
    {
        case Cas::Pire: pireCas (p); break;
        case Cas::UneVoix: regler (p, VirelaneProcessor::idVoix (1, "on"), 0.0f); break;
        case Cas::Octaves:
            for (int v = 0; v < 4; ++v)
            {
                regler (p, VirelaneProcessor::idVoix (v, "on"), 1.0f);
                regler (p, VirelaneProcessor::idVoix (v, "intervalle"), 10.0f);
                regler (p, VirelaneProcessor::idVoix (v, "formant"), 12.0f);
            }
            break;
        case Cas::Mix0: regler (p, "mix", 0.0f); break;
        case Cas::Analyse:
            for (int v = 0; v < 4; ++v)
                regler (p, VirelaneProcessor::idVoix (v, "on"), 0.0f);
            break;
        case Cas::Defaut:
        case Cas::Silence: break;
    }

    juce::AudioBuffer<float> bloc (2, BLOC);
    juce::MidiBuffer midi;
    for (auto _ : etat)
    {
        for (size_t i = 0; i + BLOC <= x.size(); i += BLOC)
        {
            bloc.copyFrom (0, 0, x.data() + i, BLOC);
            bloc.copyFrom (1, 0, x.data() + i, BLOC);
            p.processBlock (bloc, midi);
        }
        benchmark::DoNotOptimize (bloc.getReadPointer (0)[0]);
    }
    etat.counters["temps_reel_x"] = benchmark::Counter (static_cast<double> (x.size()) / SR * static_cast<double> (etat.iterations()),
                                                        benchmark::Counter::kIsRate);
}

void BM_VoixDefaut (benchmark::State& etat) { traiterPhrase (etat, Cas::Defaut); }
void BM_VoixUneVoix (benchmark::State& etat) { traiterPhrase (etat, Cas::UneVoix); }
void BM_VoixOctaves (benchmark::State& etat) { traiterPhrase (etat, Cas::Octaves); }
void BM_VoixPireCas (benchmark::State& etat) { traiterPhrase (etat, Cas::Pire); }
void BM_VoixMix0 (benchmark::State& etat) { traiterPhrase (etat, Cas::Mix0); }
void BM_VoixSilence (benchmark::State& etat) { traiterPhrase (etat, Cas::Silence); }
void BM_VoixAnalyse (benchmark::State& etat) { traiterPhrase (etat, Cas::Analyse); }

BENCHMARK (BM_VoixDefaut)->Unit (benchmark::kMillisecond)->MinTime (3.0);
BENCHMARK (BM_VoixUneVoix)->Unit (benchmark::kMillisecond)->MinTime (3.0);
BENCHMARK (BM_VoixOctaves)->Unit (benchmark::kMillisecond)->MinTime (3.0);
BENCHMARK (BM_VoixPireCas)->Unit (benchmark::kMillisecond)->MinTime (3.0);
BENCHMARK (BM_VoixMix0)->Unit (benchmark::kMillisecond)->MinTime (3.0);
BENCHMARK (BM_VoixSilence)->Unit (benchmark::kMillisecond)->MinTime (3.0);
BENCHMARK (BM_VoixAnalyse)->Unit (benchmark::kMillisecond)->MinTime (3.0);
} // namespace

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juce;
    phrase(); // render (or load) the sung phrase before timing
    benchmark::Initialize (&argc, argv);
    if (benchmark::ReportUnrecognizedArguments (argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
