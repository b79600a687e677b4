#pragma once
// Link to the sibling analyser over a local socket (incomplete: the thread, the lock, the track
// name and the host description exist; no connection is made and nothing is sent yet).

#include <juce_audio_processors/juce_audio_processors.h>

#include <mutex>

namespace brevane::reseau
{

class Membre : public juce::Thread
{
public:
    Membre (juce::String produit, juce::String role, juce::String version, juce::String instance);
    ~Membre() override;

    void run() override;

    // Sends one message while connected; does nothing otherwise.
    void envoyer (const juce::var& message);

    std::mutex verrou;
    juce::String piste;
    juce::String logiciel;
    const juce::String produit, role, version, instance;
    int messagesEnvoyes = 0; // messages handed to envoyer(), for the track-name rule
};

// Binds the link to the parameter state (parameter list, setters).
void brancher (Membre& membre, juce::AudioProcessorValueTreeState& etat);

} // namespace brevane::reseau
