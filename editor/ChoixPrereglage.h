#pragma once
// Placeholder for the factory preset chooser: only what the main panel gives it and reads from it, with an empty look
// that lets clicks through. Replaced whole by the real widget.

#include "editor/PluginEditor.h"
#include "processor/VirelaneProcessor.h"
class VirelaneEditor::ChoixPrereglage : public juce::Component, public juce::SettableTooltipClient
{
public:
    explicit ChoixPrereglage (VirelaneProcessor&) { setInterceptsMouseClicks (false, false); }

    void majEtat() {}
};
