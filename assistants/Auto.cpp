#include "assistants/Auto.h"

namespace brevane::autoreglage
{
void Auto::preparer (double sampleRate, int nbCanaux)
{
    frequence = sampleRate;
    canaux = nbCanaux;
}

void Auto::ecouter (const juce::AudioBuffer<float>&) noexcept {}

virelane::Tonalite tonaliteDeLaVoix (const juce::AudioBuffer<float>&, double)
{
    return {};
}
} // namespace brevane::autoreglage
