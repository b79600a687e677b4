#include "processor/ServicesHote.h"

#include "processor/VirelaneProcessor.h"

#include <algorithm>
#include <cmath>

namespace virelane
{
double horlogeMs() noexcept { return juce::Time::getMillisecondCounterHiRes(); }

juce::String utf8 (const char* texte) { return juce::String::fromUTF8 (texte); }

bool moteurFrais (const VirelaneProcessor& p, double maintenant) noexcept
{
    return maintenant - p.instantMoteur.load() < FRAICHEUR_MS;
}

bool lectureFraiche (const VirelaneProcessor& p, double maintenant) noexcept
{
    return p.lectureEnCours.load() && moteurFrais (p, maintenant);
}

void VeilleLecture::commencerVeille (double maintenant) noexcept
{
    aJoue = false;
    derniereLecture = maintenant;
}

void VeilleLecture::regarder (bool joue, double maintenant) noexcept
{
    if (! joue)
        return;
    aJoue = true;
    derniereLecture = maintenant;
}

bool VeilleLecture::arretApresLecture (double maintenant) const noexcept
{
    return aJoue && maintenant - derniereLecture > ARRET_MS;
}

bool VeilleLecture::sansLecture (double maintenant) const noexcept
{
    return maintenant - derniereLecture > SANS_LECTURE_MS;
}

bool reglerParGeste (juce::RangedAudioParameter* parametre, float valeur, Geste regle)
{
    if (parametre == nullptr)
        return false;
    if (regle == Geste::siChange && std::abs (parametre->getValue() - valeur) < 1.0e-6f)
        return false;
    if (regle == Geste::siEteint && parametre->getValue() >= 0.5f)
        return false;
    parametre->beginChangeGesture();
    parametre->setValueNotifyingHost (valeur);
    parametre->endChangeGesture();
    return true;
}

bool reglerBrutParGeste (juce::AudioProcessorValueTreeState& etat, const juce::String& id, float brut, Geste regle)
{
    auto* parametre = etat.getParameter (id);
    if (parametre == nullptr)
        return false;
    const auto& plage = parametre->getNormalisableRange();
    return reglerParGeste (parametre, parametre->convertTo0to1 (std::clamp (brut, plage.start, plage.end)), regle);
}

float piqueFinie (const juce::AudioBuffer<float>& bloc, int premier, int nb, int n) noexcept
{
    float pic = 0.0f;
    for (int j = 0; j < nb; ++j)
    {
        const float* x = bloc.getReadPointer (premier + j);
        for (int i = 0; i < n; ++i)
        {
            const float a = std::abs (x[i]);
            if (a > pic && a <= 3.4028235e38f)
                pic = a;
        }
    }
    return pic;
}
} // namespace virelane
