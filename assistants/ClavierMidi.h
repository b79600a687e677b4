#pragma once
// MIDI keyboard input, opened by the plug-in itself (the host's MIDI buffer is never read): the
// 128-key set of held keys that the settings snapshot turns into a chord, the on and armed
// switches, the chosen input with its opening and closing, and the step recording of played chords
// into the grid while the transport is stopped. The live recording while playing is the
// processor's capturerAccord.

#include "compat/JuceCompat.h"
#include "processor/Relais.h"

#include <juce_audio_devices/juce_audio_devices.h>
#include <juce_events/juce_events.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

class VirelaneProcessor;
struct AccesClavier;

class ClavierMidi : public juce::MidiInputCallback, public juce::AsyncUpdater, public juce::Timer
{
public:
    explicit ClavierMidi (VirelaneProcessor& proprietaire);
    ~ClavierMidi() override;

    // Message thread. Switches the keyboard on or off. Off disarms and releases every key at once;
    // on from off starts from an empty key set, so a key marked while the keyboard was off (a note
    // racing the switch) never sounds.
    void allumer (bool on);
    // Message thread. Arms or disarms the recording into the grid. Arming switches the keyboard on;
    // the first arming also asks for Chords mode at the next update.
    void armer (bool on);
    // Message thread (also the host's thread on restore). Chooses one input by identifier with its
    // display name; an empty identifier selects every input and clears the name.
    void choisirEntree (const juce::String& identifiant, const juce::String& nom);

    // Any thread. The chosen input's identifier and name, read under verrou.
    juce::String lireEntree() const;
    juce::String lireNomEntree() const;

    // Message thread. The system's MIDI inputs now, in the platform's order: the list the keyboard
    // opens from, for the input menu.
    juce::Array<juce::MidiDeviceInfo> entreesDisponibles() const { return suiviAppareils.lister(); }

    // Any thread. Asks the message thread to open or close inputs to match `allume` and the choice.
    void demanderMiseAJour() { triggerAsyncUpdate(); }

    // MIDI input thread. Note on, note off and controllers 120 and 123 change the held-key set; every
    // other message is ignored, and so is everything while the keyboard is off. No lock, no
    // allocation: one atomic read-modify-write per note.
    void handleIncomingMidiMessage (juce::MidiInput* source, const juce::MidiMessage& message) override;

    // Any thread. Marks one key held or released, whatever the switch (a raw set operation).
    void tenir (int note, bool tenue) noexcept;
    // Any thread. Releases every key.
    void relacherTout() noexcept;

    // Message thread. Reopens the inputs when the wanted selection changed, follows the device list
    // and runs the timer while on, and applies a pending switch to Chords mode.
    void handleAsyncUpdate() override;

    // Message thread, every 30 ms while on: the step recorder at the high-resolution clock's time,
    // and about once a second a look at the system's device list.
    void timerCallback() override;

    // Message thread. One step of the step recorder at time `maintenant` (ms, the clock of
    // VirelaneProcessor::instantMoteur): writes the held chord into the selected cell and moves on.
    void enregistrerPas (double maintenant);

    // Audio thread bumps it after each live grid write; the timer then drops the assistants' undo.
    std::atomic<int32_t> compteurRec { 0 };

    // The held keys: marked by the MIDI input threads, read by the settings snapshot and the editor.
    virelane::TouchesTenues notes;
    std::atomic<bool> allume { false };
    std::atomic<bool> arme { false };
    std::atomic<bool> basculerAccords { false };
    std::atomic<int32_t> nbEntreesOuvertes { 0 };

    // Guards entree and nomEntree: the state save reads them from the host's thread.
    juce::CriticalSection verrou;
    juce::String entree;
    juce::String nomEntree;

private:
    friend struct AccesClavier;

    // Selection code of the open inputs: "*" all, an identifier, empty for none, "?" once the device
    // list changed.
    static juce::String selection (bool on, const juce::String& choisie);
    void fermerEntrees();
    void ouvrirEntrees (const juce::String& choisie);
    void passerEnAccords();
    void ecrirePas (int cellule, uint16_t accord);

    VirelaneProcessor& processeur;

    std::vector<std::unique_ptr<juce::MidiInput>> entreesOuvertes;
    juce::String ouverture;
    tessaline::compat::SuiviEntreesMidi suiviAppareils;
    bool suiviActif = false;
    int tictacs = 0;

    bool pasEnCours = false;
    uint16_t accordPas = 0;
    int32_t casePas = -1;
    double instantPas = 0.0;
    int32_t compteurRecVu = 0;

    JUCE_DECLARE_NON_COPYABLE (ClavierMidi)
};
