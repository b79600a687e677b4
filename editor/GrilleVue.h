#pragma once
// Placeholder for the chord grid view: only what the main panel gives it and reads from it, with an empty look
// that lets clicks through. Replaced whole by the real widget.

#include "editor/PluginEditor.h"
#include "processor/VirelaneProcessor.h"
#include <functional>

class VirelaneEditor::GrilleVue : public juce::Component, public juce::SettableTooltipClient
{
public:
    explicit GrilleVue (VirelaneProcessor&) { setInterceptsMouseClicks (false, false); }

    void majEtat() {}
    juce::Rectangle<float> zoneCase (int) const { return {}; }
    void montrerSiBesoin (int) {}
    void ouvrirMenu (int) {}

    std::function<void (int)> onClicCase;
    std::function<void()> onEdition;
    std::function<void()> onClicGamme;
};
