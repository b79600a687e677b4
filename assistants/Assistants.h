#pragma once
// The chord and key assistants and the MIDI keyboard input, as far as the processor, the audio road
// and the saved state call on them. Their behaviour (listening, analysis, undo, status texts,
// device handling) is not built yet: each class holds only the members those callers use.

#include "engine/Position.h"
#include "engine/Reglages.h"
#include "engine/Tonalite.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_events/juce_events.h>

#include <atomic>
#include <functional>

// Chord suggestion from the sung melody (incomplete: only the undo hook exists).
class SuggestionAccords
{
public:
    enum Etat { INACTIF, EN_ECOUTE, APPLIQUE, ECHEC };

    // Drops a pending undo of an applied suggestion and returns to idle.
    void oublier();

    Etat etat = INACTIF;
};

namespace virelane
{
// Side-chain music queue from the audio thread to the detection thread (incomplete: the audio side
// only, which writes nothing until chord detection listens).
class FileMusique
{
public:
    void preparer (double sampleRate);
    void pousser (const float* const* canaux, int nbCanaux, int n, const Position& position) noexcept;

    std::atomic<bool> active { false };
    double frequence = 0.0;
};
} // namespace virelane

// Chord detection from side-chain music (incomplete: preparation, the side-chain flag and the
// restore hooks only).
class DetectionAccords
{
public:
    enum Etat { INACTIF, EN_ECOUTE, EN_ANALYSE, APPLIQUE, ECHEC };

    void preparer (double sampleRate);
    void oublier();

    std::atomic<bool> sideChainPresent { false };
    virelane::FileMusique file;
    Etat etat = INACTIF;
    std::vector<int> aVerifier;
    int versionAVerifier = 0;
};

// MIDI keyboard input (incomplete: the held-key set, the switches and the chosen input; no device
// is opened yet).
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

namespace brevane::autoreglage
{
// Automatic key and scale (incomplete: the audio-side recorder hook and the analysis slot only).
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
