#pragma once
// MIDI keyboard input (incomplete: the held-key set, the switches and the chosen input; no device
// is opened yet).

#include <juce_events/juce_events.h>

#include <atomic>
#include <cstdint>

class ClavierMidi : private juce::AsyncUpdater
{
public:
    ClavierMidi() = default;
    ~ClavierMidi() override { cancelPendingUpdate(); }

    // Chooses the input by identifier and display name; an empty identifier means all inputs.
    void choisirEntree (const juce::String& identifiant, const juce::String& nom);
    juce::String lireEntree() const;
    juce::String lireNomEntree() const;

    // Asks the message thread to open or close inputs to match `allume` and the chosen input.
    void demanderMiseAJour() { triggerAsyncUpdate(); }

    // Marks a key held or released (MIDI input thread).
    void tenir (int note, bool tenue) noexcept;
    void relacherTout() noexcept;

    std::atomic<bool> allume { false };
    std::atomic<bool> arme { false };
    std::atomic<uint32_t> notes[4] {};

    juce::CriticalSection verrou;
    juce::String entree;
    juce::String nomEntree;

private:
    void handleAsyncUpdate() override {}
};
