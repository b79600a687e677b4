#pragma once
// A two-state toggle for one bool parameter (MUTE, a voice's solo "S"). A click released inside
// the toggle flips the parameter as one complete host gesture; the shown state only ever comes
// back through the attachment, so host automation changes the look the same way. Message thread.

#include "editor/PluginEditor.h"

#include <functional>

class VirelaneEditor::Bascule : public juce::Component, public juce::SettableTooltipClient
{
public:
    // `couleur` gives the colour when on; it is asked at every paint.
    Bascule (juce::RangedAudioParameter& parametre, const char* titre, std::function<juce::Colour()> couleur);

    void mouseEnter (const juce::MouseEvent& e) override;
    void mouseExit (const juce::MouseEvent& e) override;
    void mouseUp (const juce::MouseEvent& e) override;
    void paint (juce::Graphics& g) override;

    // Message thread. The toggle's look in a w x h box at the origin, for other widgets that want
    // it without a parameter: filled in `couleur` when on, caption ink by the contrast rule.
    static void dessiner (juce::Graphics& g, int w, int h, const juce::String& titre, juce::Colour couleur, bool etat,
                          bool survol);

    std::function<void()> onChange; // after the shown state changed
    juce::String titre;
    std::function<juce::Colour()> couleur;
    bool etat = false;  // the parameter is on
    bool survol = false; // the mouse is over the toggle
    juce::ParameterAttachment attache;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Bascule)
};
