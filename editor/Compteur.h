#pragma once
// Placeholder for the START BAR counter: only what the main panel gives it and reads from it, with an empty look
// that lets clicks through. Replaced whole by the real widget.

#include "editor/PluginEditor.h"
class VirelaneEditor::Compteur : public juce::Component, public juce::SettableTooltipClient
{
public:
    Compteur (juce::RangedAudioParameter&, const char*)
    {
        setInterceptsMouseClicks (false, false);
    }

    bool grise = false;
};
