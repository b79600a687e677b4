#pragma once
// Placeholder for the segmented control: only what the main panel gives it and reads from it, with an empty look
// that lets clicks through. Replaced whole by the real widget.

#include "editor/PluginEditor.h"
class VirelaneEditor::Segments : public juce::Component, public juce::SettableTooltipClient
{
public:
    Segments (juce::RangedAudioParameter&, const char*, juce::StringArray, bool)
    {
        setInterceptsMouseClicks (false, false);
    }

    bool grise = false; // drawn at 35 % and deaf to clicks
};
