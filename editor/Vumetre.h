#pragma once
// Placeholder for the level meter: only what the main panel gives it and reads from it, with an empty look
// that lets clicks through. Replaced whole by the real widget.

#include "editor/PluginEditor.h"
#include <atomic>

class VirelaneEditor::Vumetre : public juce::Component
{
public:
    Vumetre (std::atomic<float>* s, juce::Colour c, bool e)
        : source (s), couleur (c), entree (e)
    {
        setInterceptsMouseClicks (false, false);
    }

    // Message thread, every panel tick: takes the published peak.
    void majEtat() { source->exchange (0.0f); }

    std::atomic<float>* source;
    juce::Colour couleur;
    bool entree;
};
