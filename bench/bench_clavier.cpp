// Cost of the MIDI keyboard on its real-time paths: one MIDI message through
// ClavierMidi::handleIncomingMidiMessage (the MIDI input thread), the settings snapshot with a
// four-note chord held (the chord recognition it adds to every audio block), and the live recorder
// VirelaneProcessor::capturerAccord for one block while a chord is held across cells.

#include "processor/VirelaneProcessor.h"

#include <benchmark/benchmark.h>

namespace
{
void BM_ClavierMessage (benchmark::State& etat)
{
    VirelaneProcessor p;
    p.clavier.allume = true;
    const juce::MidiMessage messages[] = { juce::MidiMessage::noteOn (1, 60, (juce::uint8) 90),
                                           juce::MidiMessage::noteOn (1, 64, (juce::uint8) 90),
                                           juce::MidiMessage::noteOff (1, 60),
                                           juce::MidiMessage (0x90, 64, 0) };
    size_t i = 0;
    for (auto _ : etat)
    {
        p.clavier.handleIncomingMidiMessage (nullptr, messages[i++ & 3]);
        benchmark::ClobberMemory();
    }
}
BENCHMARK (BM_ClavierMessage);

void BM_InstantaneAccordTenu (benchmark::State& etat)
{
    VirelaneProcessor p;
    p.clavier.allume = true;
    for (int t : { 43, 59, 62, 65 }) // G7 in inversion, keys in three words
        p.clavier.tenir (t, true);
    for (auto _ : etat)
        benchmark::DoNotOptimize (p.reglagesActuels());
}
BENCHMARK (BM_InstantaneAccordTenu);

void BM_InstantaneSansClavier (benchmark::State& etat)
{
    VirelaneProcessor p;
    for (auto _ : etat)
        benchmark::DoNotOptimize (p.reglagesActuels());
}
BENCHMARK (BM_InstantaneSansClavier);

void BM_CapturerAccord (benchmark::State& etat)
{
    VirelaneProcessor p;
    p.setRateAndBufferSizeDetails (48000.0, 512);
    p.clavier.allume = true;
    p.clavier.arme = true;
    for (int t : { 60, 64, 67 })
        p.clavier.tenir (t, true);
    const auto r = p.reglagesActuels();
    virelane::Position position { true, 0.0, 2.0 / 48000.0 };
    for (auto _ : etat)
    {
        p.capturerAccord (r, position);
        position.ppq += 512 * position.noiresParEchantillon;
    }
}
BENCHMARK (BM_CapturerAccord);
} // namespace

BENCHMARK_MAIN();
