#pragma once
// Placeholder for the two-state toggle: only what the main panel gives it and reads from it, with an empty look
// that lets clicks through. Replaced whole by the real widget.

#include "editor/PluginEditor.h"
#include <functional>

class VirelaneEditor::Bascule : public juce::Component, public juce::SettableTooltipClient
{
public:
    Bascule (juce::RangedAudioParameter&, const char*, std::function<juce::Colour()>)
    {
        setInterceptsMouseClicks (false, false);
    }

    std::function<void()> onChange;
};
