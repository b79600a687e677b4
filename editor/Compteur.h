#pragma once
// A minus / plus counter with vertical drag for one int parameter (START BAR). "−" and "+" step by
// one, a drag in the value area adds one per 6 pixels upward from the value at the press, a
// double-click on the value returns to 1; the range clamps. Each click, and each whole drag, is one
// complete host gesture (none when the value would not change). Greyed: drawn at 35 % and deaf to
// the mouse, still following its parameter. Message thread.

#include "editor/PluginEditor.h"

class VirelaneEditor::Compteur : public juce::Component, public juce::SettableTooltipClient
{
public:
    Compteur (juce::RangedAudioParameter& parametre, const char* titre);
    ~Compteur() override;

    void mouseDown (const juce::MouseEvent& e) override;
    void mouseDrag (const juce::MouseEvent& e) override;
    void mouseUp (const juce::MouseEvent& e) override;
    void mouseDoubleClick (const juce::MouseEvent& e) override;
    void paint (juce::Graphics& g) override;

    static constexpr int BANDEAU = 13, BOUTON = 22;
    // The zone at a local point: -1 none, 0 minus, 1 value, 2 plus.
    int zoneA (juce::Point<float> point) const noexcept;
    // The parameter's legal value nearest to v (step and range).
    int cale (int v) const;

    juce::RangedAudioParameter* parametre;
    juce::String titre;
    juce::ParameterAttachment attache;
    int valeur = 1;       // shown value
    int valeurDepart = 1; // value at the last press
    bool grise = false;   // drawn at 35 % and deaf to the mouse

private:
    void fermerGeste();

    bool glisse = false;    // the press was in the value area
    bool enGeste = false;   // this drag's host gesture is open

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Compteur)
};
