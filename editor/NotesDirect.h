#pragma once
// The live notes strip: what the lead sings and what each of the four harmony voices sings, with a
// C2-C7 mini keyboard on which those notes (coloured by voice) and the keys held on the MIDI keyboard
// light up. It carries three controls: the LEAD cell (mutes or unmutes the lead, one host gesture per
// click), the MIDI button (MIDI keyboard on or off, with a menu choosing the input) and REC (arms the
// recording of played chords into the grid). Message thread only; the panel refreshes it every 33 ms.

#include "editor/PluginEditor.h"

#include <juce_audio_devices/juce_audio_devices.h>

#include <array>
#include <cstdint>

class VirelaneProcessor;

class VirelaneEditor::NotesDirect : public juce::Component, public juce::TooltipClient
{
public:
    // Message thread, from the panel.
    explicit NotesDirect (VirelaneProcessor& p);

    // What the strip shows, compared and copied as a whole by majEtat.
    struct Cache
    {
        int chantee = 0;                 // the sung note as a whole MIDI number, 0 = nothing
        std::array<int, 4> notes {};     // each harmony voice's target note, 0 = nothing
        std::array<bool, 4> actives {};  // voice switched on
        bool leadAudible = false;
        std::array<bool, 4> sonnent {};  // voice heard
        bool midiAllume = false;
        bool recArme = false;
        bool leadMuetVu = false;
        int nbEntrees = 0;               // MIDI inputs open
        uint16_t accordMidiVu = 0;       // chord code from the held keys
        std::array<uint32_t, 4> touches {}; // the 128 held MIDI keys, bit per key

        bool operator== (const Cache&) const = default;
    };

    // The strip's zones, in its own coordinates for a strip of height H.
    enum Zone { rien, lead, voix1, voix2, voix3, voix4, menuMidi, midi, rec, clavier };
    Zone zoneA (juce::Point<float> point) const noexcept;

    // The input menu for a device list, the chosen input (identifier and saved name) and the switch.
    static juce::PopupMenu menuEntrees (const juce::Array<juce::MidiDeviceInfo>& appareils, const juce::String& entree,
                                        const juce::String& nomEntree, bool allume);
    // The menu's result callback, with the device list the menu was built from: nothing when the
    // strip is gone or the menu was dismissed; indices beyond the list are ignored.
    static void surMenuEntrees (juce::Component::SafePointer<NotesDirect> bande,
                                const juce::Array<juce::MidiDeviceInfo>& appareils, int r);

    // Note name with its octave: 60 is "C4", a negative octave gets a leading "-".
    static juce::String nomNote (int note);

    // Message thread, every 33 ms: refreshes the cache; repaints when it changed.
    void majEtat();
    // Message thread. The tooltip of the zone under the mouse.
    juce::String getTooltip() override;
    // Message thread. Shows the input menu asynchronously under the MIDI button.
    void ouvrirMenuEntrees();

    void mouseMove (const juce::MouseEvent& e) override;
    void mouseExit (const juce::MouseEvent& e) override;
    void mouseUp (const juce::MouseEvent& e) override;
    void paint (juce::Graphics& g) override;

    bool survolLead = false;
    VirelaneProcessor& processeur;
    Cache etat;

private:
    void peindreCellule (juce::Graphics& g, int k);
    void peindreMidi (juce::Graphics& g);
    void peindreRec (juce::Graphics& g);
    void peindreClavier (juce::Graphics& g);
    float hauteurCellules() const noexcept { return (float) getHeight() - 18.0f; }

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (NotesDirect)
};
