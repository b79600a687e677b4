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

#include "processor/VirelaneProcessor.h"
#include "support/Signaux.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <vector>

namespace
{
constexpr double SR = 48000.0;
constexpr int BLOC = 512;

// Twenty seconds of singing: four phrases of eight notes around A3..E5 with a breath after each.
const std::vector<float>& phrase()
{
    static const std::vector<float> x = [] {
        const double melodie[] = { 57, 60, 64, 62, 60, 59, 57, 64, 65, 64, 62, 60, 62, 64, 67, 69,
                                   69, 67, 65, 64, 62, 64, 60, 59, 57, 59, 60, 62, 64, 62, 60, 57 };
        std::vector<signaux::Note> notes;
        for (int i = 0; i < 32; ++i)
        {
            notes.push_back ({ melodie[i], 0.55, 0.3 });
            if (i % 8 == 7)
                notes.push_back ({ 0.0, 0.6, 0.0 });
        }
        auto rendu = signaux::voixEchantillonnee (SR, notes);
        if (! rendu.erreur.empty())
            std::fprintf (stderr, "sung phrase unavailable: %s\n", rendu.erreur.c_str());
        auto s = rendu.signal.x;
        s.resize (static_cast<size_t> (20.0 * SR), 0.0f);
        return s;
    }();
    return x;
}

void regler (VirelaneProcessor& p, const juce::String& id, float valeur)
{
    auto* param = p.etatParametres.getParameter (id);
    if (param != nullptr)
        param->setValueNotifyingHost (param->convertTo0to1 (valeur));
}

void pireCas (VirelaneProcessor& p)
{
    regler (p, "humanize", 100.0f);
    regler (p, "leadMuet", 1.0f);
    const float intervalles[4] = { 10.0f, 0.0f, 6.0f, 4.0f }; // +Octave, -Octave, +Third, -Third
    const float formants[4] = { 12.0f, -12.0f, 12.0f, -12.0f };
    for (int v = 0; v < 4; ++v)
    {
        regler (p, VirelaneProcessor::idVoix (v, "on"), 1.0f);
        regler (p, VirelaneProcessor::idVoix (v, "intervalle"), intervalles[v]);
        regler (p, VirelaneProcessor::idVoix (v, "formant"), formants[v]);
        regler (p, VirelaneProcessor::idVoix (v, "delai"), 40.0f);
        regler (p, VirelaneProcessor::idVoix (v, "niveau"), -6.0f);
    }
}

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
