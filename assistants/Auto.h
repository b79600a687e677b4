#pragma once
// Automatic key and scale (incomplete: the audio-side recorder hook and the analysis slot only).

#include "engine/Tonalite.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <atomic>
#include <functional>

namespace brevane::autoreglage
{
class Auto
{
public:
    enum Etat { INACTIF, EN_ECOUTE, EN_CALCUL, APPLIQUE, ECHEC };

    void preparer (double sampleRate, int canaux);
    // Audio thread: records the lead while listening; does nothing otherwise.
    void ecouter (const juce::AudioBuffer<float>& bloc) noexcept;

    std::function<virelane::Tonalite (const juce::AudioBuffer<float>&, double)> calcul;
    std::atomic<bool> enregistre { false };
    std::atomic<int> etat { INACTIF };
    double frequence = 0.0;
    int canaux = 0;
};

// Key of a recorded voice (incomplete: finds nothing yet).
virelane::Tonalite tonaliteDeLaVoix (const juce::AudioBuffer<float>& voix, double sampleRate);
} // namespace brevane::autoreglage
