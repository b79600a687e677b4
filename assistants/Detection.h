#pragma once
// Chord detection from side-chain music: a low-priority thread listens to the music on the side
// chain while the host plays, decides when it has heard enough (a host loop covered, two equal
// passes of the grid's loop) and builds the result; a 100 ms timer on the message thread watches the
// transport, asks for a conclusion, and applies the result with host gestures and an undo, or
// reports the failure in French.

#include "assistants/Calage.h"
#include "assistants/EcouteMusique.h"
#include "assistants/FileMusique.h"
#include "processor/Relais.h"
#include "processor/ServicesHote.h"

#include <juce_core/juce_core.h>
#include <juce_events/juce_events.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

class VirelaneProcessor;

// The listening's transport watch (VeilleLecture: aJoue, derniereLecture) is part of the assistant:
// the editor reads whether the host played from it.
class DetectionAccords : public juce::Timer, public juce::Thread, public virelane::VeilleLecture
{
public:
    enum Etat { INACTIF, EN_ECOUTE, EN_ANALYSE, APPLIQUE, ECHEC };

    explicit DetectionAccords (VirelaneProcessor& proprietaire);
    // Message thread: stops the timer and the thread (which answers within one costly step) and
    // frees any result.
    ~DetectionAccords() override;
    DetectionAccords (const DetectionAccords&) = delete;
    DetectionAccords& operator= (const DetectionAccords&) = delete;

    // Message thread: the DETECT CHORDS button's actions, chosen by `etat`.
    void lancer();
    void demanderConclusion();
    void annuler();
    // Message thread: stops listening and the thread; true when it ended by itself (no forced kill).
    bool arreterFil();
    // Message thread: drops a pending undo (grid edits, the other assistants, MIDI recording, state
    // restore); the message and the cells to check stay.
    void oublier();
    // Host thread, from prepareToPlay: sizes the queue for the rate; a new rate stops a running
    // detection, which the timer then reports. Never touches a result.
    void preparer (double sampleRate);
    // Message thread: "Detect chords : " + texte + "."; `sideChain` says the side chain is to blame.
    void echouer (const juce::String& texte, bool sideChain);
    // Message thread: sets a parameter to a plain value inside one host gesture, when it changes.
    void regler (const char* id, float valeur);

    // Message thread, every 100 ms while listening or analysing.
    void timerCallback() override;
    // Detection thread: one listening, then the result.
    void run() override;

    // Message thread: the status text, and whether a failure asks for the side-chain help card.
    const juce::String& message() const noexcept { return messageActuel; }
    bool echecSideChain() const noexcept { return aideSideChain; }
    // Message thread: the user closed the side-chain help card.
    void fermerAideSideChain() noexcept { aideSideChain = false; }
    // Message thread: an undo is offered (the grid and settings before the applied result are kept).
    bool annulable() const noexcept { return ! casesAvant.empty(); }
    // Any thread: the rate the queue was last sized for, 0 before the first preparation.
    double frequencePreparee() const noexcept { return frequence; }

    VirelaneProcessor& processeur;
    // The side-chain queue: the audio thread pushes, the detection thread takes.
    virelane::FileMusique file;

    // Audio thread: the host feeds the side chain. Message thread: asks the detection thread to
    // conclude now.
    std::atomic<bool> sideChainPresent { false };
    std::atomic<bool> conclure { false };

    // The listening's progress: written by the detection thread (reset by lancer() and set from an
    // applied result on the message thread), read by the timer and the editor. Each value stands
    // alone.
    struct Avancement
    {
        std::atomic<bool> toursDifferents { false }; // the loop's passes differed: heard as a song
        std::atomic<float> progression { 0.0f };
        std::atomic<float> mesuresEntendues { 0.0f };
        std::atomic<float> secondesMusique { 0.0f };
        std::atomic<float> secondesEcoutees { 0.0f };
        std::atomic<float> secondesSignal { 0.0f }; // side-chain seconds louder than 5e-4 RMS, while playing
    };
    Avancement avancement;

    // Message thread.
    Etat etat = INACTIF;
    std::vector<uint16_t> aVerifier; // 256 once a result was applied: the chord still to verify, 0 = none
    int versionAVerifier = 0;

    // Message thread: the clock of the listening's time rules, JUCE's high-resolution millisecond
    // counter (the clock of the processor's published instantMoteur) unless replaced.
    std::function<double()> horloge;

    // The result handed from the detection thread to the message thread, which alone frees it.
    virelane::BoiteResultat<virelane::Calage> resultat;

private:
    virelane::EcouteMusique ecoute; // detection thread
    double frequence = 0.0;         // the rate the queue was sized for

    // Message thread.
    juce::String messageActuel;
    bool aideSideChain = false;
    std::vector<uint16_t> casesAvant;
    std::vector<std::pair<juce::String, float>> reglagesAvant;

    double maintenant() const;
    // Detection thread: the steps of run().
    bool ecouter (float* prise, std::vector<virelane::FileMusique::Repere>& reperes);
    bool surveiller();
    void publierCompteurs();
    void publierMesures (const virelane::Mesure& m);
    void viderFile (float* prise, std::vector<virelane::FileMusique::Repere>& reperes);
    void appliquer (const virelane::Calage& c);
    juce::String resume (const virelane::Calage& c, bool cleNommee) const;
};
