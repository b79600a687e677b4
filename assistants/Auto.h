#pragma once
// Automatic key and scale: listens to the sung lead for a few seconds while the host plays, finds
// the key of the melody on a worker thread and sets "tonique" and "gamme" with host gestures,
// keeping the previous values for one undo. Every outcome is a French status text.

#include "processor/Relais.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_events/juce_events.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace brevane::autoreglage
{

using Valeurs = std::vector<std::pair<juce::String, float>>;

// What an analysis found: the values to apply in order and the success text, or a failure text.
struct Resultat
{
    Valeurs valeurs;
    juce::String message;
    juce::String erreur; // not empty: the analysis failed
};

class Auto : public juce::Timer
{
public:
    enum Etat { INACTIF, EN_ECOUTE, EN_CALCUL, APPLIQUE, ECHEC };

    Auto() = default;
    // Message thread: stops the timer, asks a running analysis to stop and joins it.
    ~Auto() override;
    Auto (const Auto&) = delete;
    Auto& operator= (const Auto&) = delete;

    // Host thread, never while a block runs: sizes the listening buffer for 6 s at `sampleRate`
    // (unchanged, so 0 gives an empty buffer) and 1..2 channels. A change stops a running recording.
    void preparer (double sampleRate, int nbCanaux);

    // Audio thread, every block: appends the block to the listening buffer while recording; blocks
    // whose peak is below 0.001 are skipped whole. No lock, no allocation.
    void ecouter (const juce::AudioBuffer<float>& bloc) noexcept;

    // Message thread: the AUTO button's actions, chosen by `etat`.
    void lancer();
    void arreter();
    void annuler();
    // Message thread: reports a failure ("Auto : " + message + ".") and stops listening.
    void echouer (const juce::String& message);
    // Message thread: sets each named parameter to its real value, one host gesture each.
    void poser (const Valeurs& valeurs);
    // Message thread, every 100 ms while listening or computing.
    void timerCallback() override;
    // Message thread: hands the first n recorded samples to a new worker thread.
    void lancerCalcul (int n);

    // Any thread: share of the listening buffer recorded so far (0 when it has no size).
    float progression() const noexcept;
    // Any thread: samples the listening buffer holds when full.
    int tailleCapture() const noexcept { return taille.load (std::memory_order_relaxed); }
    // Any thread except the audio thread: a copy of the status text, taken under `verrou`.
    juce::String lireTexte() const;

    // The analysis run on the worker thread (installed by the processor).
    std::function<Resultat (const juce::AudioBuffer<float>&, double)> calcul;
    mutable std::mutex verrou;
    juce::AudioBuffer<float> capture;
    juce::AudioBuffer<float> copie;
    double frequence = 0.0;
    double debut = 0.0;
    std::atomic<int32_t> enregistres { 0 };
    std::atomic<bool> enregistre { false };
    std::atomic<int32_t> etat { INACTIF };
    juce::AudioProcessorValueTreeState* apvts = nullptr;
    std::thread fil;
    // The worker's result, deposited by the worker thread and taken by the timer.
    virelane::BoiteResultat<Resultat> boite;
    // Message thread: the last result taken.
    Resultat resultat;
    Valeurs avant;
    juce::String texte;

    // Set when the owner goes away: a running analysis gives up at its next check.
    std::atomic<bool> abandon { false };
    // Message thread: the clock of the 25 s limit, JUCE's high-resolution millisecond counter
    // unless replaced (tests step it by hand).
    std::function<double()> horloge;

private:
    double maintenant() const;
    void ecrireTexte (const juce::String& t);
    void joindre();

    std::atomic<int32_t> taille { 0 };
};

// Worker thread: the key of a recorded voice, from the pitch detector's voiced analyses gathered in a
// pitch histogram; sets "tonique" and "gamme" when the key is found with a confidence of at least
// 0.55. Gives up early (with a failure) once `abandon` is set.
Resultat tonaliteDeLaVoix (const juce::AudioBuffer<float>& voix, double sampleRate,
                           const std::atomic<bool>* abandon = nullptr);

} // namespace brevane::autoreglage
