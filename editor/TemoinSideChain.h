#pragma once
// Placeholder for the side-chain level indicator: only what the main panel gives it and reads from it, with an empty look
// that lets clicks through. Replaced whole by the real widget.

#include "editor/PluginEditor.h"
#include <atomic>

class VirelaneEditor::TemoinSideChain : public juce::Component, public juce::SettableTooltipClient
{
public:
    explicit TemoinSideChain (std::atomic<float>* s) : source (s) { setInterceptsMouseClicks (false, false); }

    std::atomic<float>* source;
    float niveau = -60.0f; // dB, moved by the panel's refresh
};
