#pragma once
// A choice control for one choice parameter (KEY, SCALE, a voice's interval): previous and next
// arrows that wrap around, and a popup list on the middle. Every pick is one complete host gesture;
// the shown choice comes back through the attachment. Message thread.

#include "editor/PluginEditor.h"

#include <functional>

class VirelaneEditor::Choix : public juce::Component, public juce::SettableTooltipClient
{
public:
    // `titre` may be empty: then there is no title band above the control row.
    Choix (juce::RangedAudioParameter& parametre, const char* titre, std::function<juce::String (int)> libelle,
           juce::Colour couleur);

    void mouseMove (const juce::MouseEvent& e) override;
    void mouseExit (const juce::MouseEvent& e) override;
    void mouseDown (const juce::MouseEvent& e) override;
    void paint (juce::Graphics& g) override;

    int bandeau() const noexcept { return titre.isEmpty() ? 0 : 17; }
    int nombreChoix() const noexcept;
    // The zone at a local point: -1 none, 0 left arrow, 1 middle, 2 right arrow.
    int zoneA (juce::Point<float> point) const noexcept;
    // The popup list: one item per choice (ID = index + 1), the current one ticked.
    juce::PopupMenu menu() const;
    // Message thread. The popup's result: sets the choice r - 1 when the control still exists and
    // r > 0; a dismissed list (r = 0) changes nothing.
    static void surMenu (juce::Component::SafePointer<Choix> choix, int r);

    juce::RangedAudioParameter& parametre;
    juce::String titre;
    std::function<juce::String (int)> libelle;
    juce::Colour couleur;
    juce::ParameterAttachment attache;
    int index = 0;         // current choice
    int zoneSurvolee = -1; // -1 none, 0 left arrow, 1 middle, 2 right arrow
    bool estompe = false;  // the value is drawn at 45 %

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Choix)
};

// Label functions: the choice index is clamped into the table first. The interval labels use the
// minus sign U+2212 ("−Octave" .. "+Octave").
juce::String libelleTonique (int i);
juce::String libelleGamme (int i);
juce::String libelleIntervalle (int i);
