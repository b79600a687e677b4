#pragma once
// Placeholder for the choice control with arrows and a popup list: only what the main panel gives it and reads from it, with an empty look
// that lets clicks through. Replaced whole by the real widget.

#include "editor/PluginEditor.h"
#include <functional>

class VirelaneEditor::Choix : public juce::Component, public juce::SettableTooltipClient
{
public:
    Choix (juce::RangedAudioParameter&, const char*, std::function<juce::String (int)>, juce::Colour)
    {
        setInterceptsMouseClicks (false, false);
    }

    bool estompe = false;
};

// Label functions of the KEY and SCALE choices.
inline juce::String libelleTonique (int i) { return juce::String (i); }
inline juce::String libelleGamme (int i) { return juce::String (i); }
