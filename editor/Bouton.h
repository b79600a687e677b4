#pragma once
// Placeholder for the rotary knob: only what the main panel gives it and reads from it, with an empty look
// that lets clicks through. Replaced whole by the real widget.

#include "editor/PluginEditor.h"
#include <functional>

class VirelaneEditor::Bouton : public juce::Component, public juce::SettableTooltipClient
{
public:
    Bouton (juce::AudioProcessorValueTreeState&, const juce::String&, const char*, float, juce::Colour,
            std::function<juce::String (double)>, const char*)
    {
        setInterceptsMouseClicks (false, false);
    }

    bool estompe = false; // dims caption, arc, pointer and value text
};

// Value formats of the editor's knobs.
inline juce::String formatPourcent (double v) { return juce::String (v); }
inline juce::String formatLead (double v) { return juce::String (v); }
inline juce::String formatMs (double v) { return juce::String (v); }
inline juce::String formatSortie (double v) { return juce::String (v); }
