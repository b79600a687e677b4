#pragma once
// The strip of one harmony voice on the main panel: a header (status dot, "VOICE n", solo toggle
// "S", ON/OFF badge) that switches the voice on or off when clicked, the interval choice, five knobs
// (level, pan, formant, detune, delay) and the voice's level meter. The controls dim while the voice
// is off, or silenced by another voice's solo. Message thread.

#include "editor/Bascule.h"
#include "editor/Bouton.h"
#include "editor/Choix.h"
#include "editor/PluginEditor.h"
#include "editor/Vumetre.h"

#include <functional>
#include <memory>

class VirelaneEditor::TrancheVoix : public juce::Component
{
public:
    // The header's click zone: a release inside it calls onClick.
    class ZoneClic : public juce::Component, public juce::SettableTooltipClient
    {
    public:
        void mouseUp (const juce::MouseEvent& e) override;
        std::function<void()> onClick;
    };

    // Message thread, after the processor's parameter state exists. `index` 0..3.
    TrancheVoix (VirelaneProcessor& processeur, int index);

    // Message thread. Recomputes the dimming of the strip's controls (off, or silenced by a solo
    // elsewhere) and repaints the strip.
    void majAllumee();
    // Lit and silenced by another voice's solo: dot without halo, name at half strength.
    bool reduite() const noexcept;

    void paint (juce::Graphics& g) override;
    void resized() override;

    int index;
    juce::Colour couleur;
    Vumetre vumetre;
    std::unique_ptr<Choix> intervalle;
    std::unique_ptr<Bouton> niveau, pan, formant, detune, delai;
    bool allumee = false;   // the voice's "on" parameter
    bool soloActif = false; // some switched-on voice is soloed; written by the panel's timer
    ZoneClic zone;
    juce::ParameterAttachment attache; // "on"
    std::unique_ptr<Bascule> solo;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TrancheVoix)
};
