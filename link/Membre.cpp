#include "link/Membre.h"

namespace brevane::reseau
{

Membre::Membre (juce::String produitIn, juce::String roleIn, juce::String versionIn, juce::String instanceIn)
    : juce::Thread ("Tessaline link"),
      produit (std::move (produitIn)), role (std::move (roleIn)),
      version (std::move (versionIn)), instance (std::move (instanceIn))
{
}

Membre::~Membre()
{
    stopThread (3000);
}

void Membre::run()
{
    while (! threadShouldExit())
        wait (250);
}

void Membre::envoyer (const juce::var&)
{
    const std::lock_guard<std::mutex> garde (verrou);
    ++messagesEnvoyes;
}

void brancher (Membre&, juce::AudioProcessorValueTreeState&) {}

} // namespace brevane::reseau
